// The host run-time library's routines the plug-in and the stand-ins call, imported from
// rtl140.bpl at load by their mangled export names. The names are fixed once, here and in
// standin/rtl140/rtl140.imports.def (local alias == mangled name); standin/rtl140/rtl140.def
// exports the same names. Code calls the Rtl_ names; never GetProcAddress these by hand.
//
// All are register convention (at most three parameters, none on the stack, so HOST_REGISTER
// matches) unless noted. "var S" parameters take the address of the string variable.
#pragma once

#include "delphi/HostCall.h"

#include <cstdint>

extern "C" {
// ---- Memory manager ----------------------------------------------------------------------------
// "@System@@GetMem$qqri", "@System@@FreeMem$qqrpv", "@System@@ReallocMem$qqrrpvi"
HOST_REGISTER void* Rtl_GetMem(int Size);
HOST_REGISTER int Rtl_FreeMem(void* P);
HOST_REGISTER void* Rtl_ReallocMem(void** P, int NewSize);

// ---- UnicodeString (payload pointer; nil is the empty string) ----------------------------------
// "@System@@NewUnicodeString$qqri": a new string of Length units, reference count 1, terminated.
HOST_REGISTER wchar_t* Rtl_NewUnicodeString(int Length);
// "@System@@UStrClr$qqrpv": releases *S and sets it to nil.
HOST_REGISTER void Rtl_UStrClr(wchar_t** S);
// "@System@@UStrAsg$qqrr20System@UnicodeStringx20System@UnicodeString": *Dest := Source (counted).
HOST_REGISTER void Rtl_UStrAsg(wchar_t** Dest, const wchar_t* Source);
// "@System@@UStrLAsg$qqrr20System@UnicodeStringx20System@UnicodeString": the same, for locals.
HOST_REGISTER void Rtl_UStrLAsg(wchar_t** Dest, const wchar_t* Source);
// "@System@@UStrFromPWCharLen$qqrr20System@UnicodeStringpbi": *Dest := copy of Length units.
HOST_REGISTER void Rtl_UStrFromPWCharLen(wchar_t** Dest, const wchar_t* Chars, int Length);
// "@System@@UStrCat$qqrr20System@UnicodeStringx20System@UnicodeString": *Dest := *Dest + Source.
HOST_REGISTER void Rtl_UStrCat(wchar_t** Dest, const wchar_t* Source);
// "@System@@UStrCat3$qqrr20System@UnicodeStringx20System@UnicodeStringx20System@UnicodeString"
HOST_REGISTER void Rtl_UStrCat3(wchar_t** Dest, const wchar_t* A, const wchar_t* B);
// "@System@@UStrAddRef$qqrpv": raises the reference count (constants, -1, stay as they are).
HOST_REGISTER void Rtl_UStrAddRef(const wchar_t* S);
// "@System@@UStrSetLength$qqrr20System@UnicodeStringi": makes *S unique with NewLength units.
HOST_REGISTER void Rtl_UStrSetLength(wchar_t** S, int NewLength);

// ---- AnsiString (payload pointer; header carries the code page) ---------------------------------
// "@System@@NewAnsiString$qqrius": Length bytes, reference count 1, the given code page.
HOST_REGISTER char* Rtl_NewAnsiString(int Length, uint16_t CodePage);
// "@System@@LStrClr$qqrpv"
HOST_REGISTER void Rtl_LStrClr(char** S);
// "@System@@LStrAsg$qqrpvpxv": *Dest := Source (counted).
HOST_REGISTER void Rtl_LStrAsg(char** Dest, const char* Source);
// "@System@@LStrAddRef$qqrpv"
HOST_REGISTER void Rtl_LStrAddRef(const char* S);

// ---- Objects -----------------------------------------------------------------------------------
// "@System@TObject@Free$qqrv": destroys Self unless nil.
HOST_REGISTER void Rtl_TObject_Free(void* Self);
// "@System@TObject@$bctr$qqrv": TObject.Create (EAX = class, DL = 1).
HOST_REGISTER void* Rtl_TObject_Create(const void* ClassRef, uint32_t Alloc);
// "@System@TObject@InheritsFrom$qqrp17System@TMetaClass": class method.
HOST_REGISTER bool Rtl_TObject_InheritsFrom(const void* ClassRef, const void* Ancestor);

// ---- Exceptions --------------------------------------------------------------------------------
// "@Sysutils@Exception@$bctr$qqrx20System@UnicodeString": Exception.Create(Msg)
// (EAX = class, DL = 1, ECX = Msg).
HOST_REGISTER void* Rtl_Exception_Create(const void* ClassRef, uint32_t Alloc, const wchar_t* Msg);
// "@System@@RaiseExcept$qqrv": raises the exception object in EAX the host's way:
// RaiseException(0x0EEDFADE, EXCEPTION_NONCONTINUABLE, 7, {address, object, ...}). No return.
[[noreturn]] HOST_REGISTER void Rtl_RaiseExcept(void* ExceptObject);

// Observation (stand-in only): blocks the memory manager handed out and not freed yet.
long StandInLiveBlocks();
}

// Class references exported as data ("@Unit@Class@" is the class reference itself).
// RtlClass::Exception() etc. return the class reference (the address of its slot 0).
namespace RtlClass {
const void* TObject();         // "@System@TObject@"
const void* Exception();       // "@Sysutils@Exception@"
const void* EExternal();       // "@Sysutils@EExternal@"
const void* EAccessViolation(); // "@Sysutils@EAccessViolation@"
const void* EConvertError();   // "@Sysutils@EConvertError@"
const void* EOSError();        // "@Sysutils@EOSError@"
const void* EOutOfMemory();    // "@Sysutils@EOutOfMemory@"
const void* EListError();      // "@Classes@EListError@"
const void* EStringListError(); // "@Classes@EStringListError@"
const void* EParserError();    // "@Classes@EParserError@"
const void* EStreamError();    // "@Classes@EStreamError@"
const void* EReadError();      // "@Classes@EReadError@"
const void* TList();           // "@Classes@TList@"
const void* TStringList();     // "@Classes@TStringList@"
const void* TStream();         // "@Classes@TStream@"
const void* TMemoryStream();   // "@Classes@TMemoryStream@"
} // namespace RtlClass
