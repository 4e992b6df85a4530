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
// "@System@FillChar$qqrpviuc" (the name chosen here): Count bytes of Value at Dest; nothing when
// Count <= 0.
HOST_REGISTER void Rtl_FillChar(void* Dest, int Count, uint8_t Value);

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

// "@System@TObject@$bdtr$qqrv": TObject.Destroy (EAX = Self, DL = outermost).
HOST_REGISTER void Rtl_TObject_Destroy(void* Self, uint32_t Outermost);

// ---- Classes.TList (Self first; "@Classes@TList@<Method>$qqr...") --------------------------------
HOST_REGISTER int Rtl_TList_Add(void* Self, void* Item);
HOST_REGISTER void Rtl_TList_Clear(void* Self); // the body of the virtual Clear
HOST_REGISTER void Rtl_TList_Delete(void* Self, int Index);
HOST_REGISTER void* Rtl_TList_Get(void* Self, int Index);
HOST_REGISTER void Rtl_TList_Put(void* Self, int Index, void* Item);
HOST_REGISTER void Rtl_TList_Insert(void* Self, int Index, void* Item);
HOST_REGISTER int Rtl_TList_IndexOf(void* Self, void* Item);
HOST_REGISTER int Rtl_TList_Remove(void* Self, void* Item);
HOST_REGISTER void Rtl_TList_SetCapacity(void* Self, int NewCapacity);
HOST_REGISTER void Rtl_TList_SetCount(void* Self, int NewCount);
HOST_REGISTER void Rtl_TList_Grow(void* Self);
HOST_REGISTER void Rtl_TList_Notify(void* Self, void* Ptr, uint32_t Action);
HOST_REGISTER void Rtl_TList_Destroy(void* Self, uint32_t Outermost);
HOST_REGISTER void Rtl_TList_Error(const void* Class, const wchar_t* Format, int Data); // raises EListError

// ---- Classes.TStrings / TStringList ---------------------------------------------------------------
// Strings are UnicodeString payload pointers; "var Result" string results come last.
HOST_REGISTER void Rtl_TStrings_BeginUpdate(void* Self);
HOST_REGISTER void Rtl_TStrings_EndUpdate(void* Self);
HOST_REGISTER void Rtl_TStrings_SetDelimitedText(void* Self, const wchar_t* Value);
HOST_REGISTER int Rtl_TStrings_IndexOf(void* Self, const wchar_t* S);
HOST_REGISTER int Rtl_TStrings_IndexOfName(void* Self, const wchar_t* Name);
HOST_REGISTER void Rtl_TStrings_GetTextStr(void* Self, wchar_t** Result);
HOST_REGISTER void Rtl_TStrings_SetTextStr(void* Self, const wchar_t* Value);
HOST_REGISTER void Rtl_TStrings_AddStrings(void* Self, void* Source);
HOST_REGISTER void Rtl_TStrings_Move(void* Self, int CurIndex, int NewIndex);
HOST_REGISTER void Rtl_TStrings_Destroy(void* Self, uint32_t Outermost);
// TStringList.Create: EAX = class, DL = 1; delimiter ",", quote '"', name-value separator "=".
HOST_REGISTER void* Rtl_TStringList_Create(const void* ClassRef, uint32_t Alloc);
HOST_REGISTER void Rtl_TStringList_Destroy(void* Self, uint32_t Outermost);
HOST_REGISTER int Rtl_TStringList_Add(void* Self, const wchar_t* S);
HOST_REGISTER int Rtl_TStringList_AddObject(void* Self, const wchar_t* S, void* Obj);
HOST_REGISTER void Rtl_TStringList_Clear(void* Self);
HOST_REGISTER void Rtl_TStringList_Delete(void* Self, int Index);
HOST_REGISTER void Rtl_TStringList_Exchange(void* Self, int Index1, int Index2);
HOST_REGISTER bool Rtl_TStringList_Find(void* Self, const wchar_t* S, int* Index);
HOST_REGISTER void Rtl_TStringList_Get(void* Self, int Index, wchar_t** Result);
HOST_REGISTER int Rtl_TStringList_GetCount(void* Self);
HOST_REGISTER void* Rtl_TStringList_GetObject(void* Self, int Index);
HOST_REGISTER int Rtl_TStringList_IndexOf(void* Self, const wchar_t* S);
HOST_REGISTER void Rtl_TStringList_Insert(void* Self, int Index, const wchar_t* S);
// InsertObject has one stack parameter (Obj): call it through HostCall with its signature
// void(void*, int, const wchar_t*, void*), not directly.
void Rtl_TStringList_InsertObject();
HOST_REGISTER void Rtl_TStringList_Put(void* Self, int Index, const wchar_t* S);
HOST_REGISTER void Rtl_TStringList_PutObject(void* Self, int Index, void* Obj);
HOST_REGISTER int Rtl_TStringList_CompareStrings(void* Self, const wchar_t* S1, const wchar_t* S2);
HOST_REGISTER void Rtl_TStringList_Sort(void* Self);
// CustomSort(Compare): Compare(List, Index1, Index2): Integer, register convention.
HOST_REGISTER void Rtl_TStringList_CustomSort(void* Self, const void* Compare);
HOST_REGISTER void Rtl_TStringList_SetSorted(void* Self, bool Value);
HOST_REGISTER void Rtl_TStringList_SetCaseSensitive(void* Self, bool Value);
HOST_REGISTER void Rtl_TStringList_Changed(void* Self);
HOST_REGISTER void Rtl_TStringList_Changing(void* Self);

// ---- Classes.TStream / TMemoryStream -------------------------------------------------------------
// TMemoryStream.Create is TObject.Create with the class; Seek(Int64) and GetSize go by slot.
HOST_REGISTER void Rtl_TStream_ReadBuffer(void* Self, void* Buffer, int Count);        // EReadError
HOST_REGISTER void Rtl_TStream_WriteBuffer(void* Self, const void* Buffer, int Count); // EWriteError
HOST_REGISTER int64_t Rtl_TStream_GetPosition(void* Self);
HOST_REGISTER int Rtl_TStream_Seek(void* Self, int Offset, uint32_t Origin); // 0 begin, 1 current, 2 end
HOST_REGISTER void Rtl_TStream_SetSize(void* Self, int NewSize); // TStream.SetSize(Longint)
HOST_REGISTER int Rtl_TCustomMemoryStream_Read(void* Self, void* Buffer, int Count);
HOST_REGISTER void Rtl_TMemoryStream_Destroy(void* Self, uint32_t Outermost);
HOST_REGISTER int Rtl_TMemoryStream_Write(void* Self, const void* Buffer, int Count);
HOST_REGISTER void Rtl_TMemoryStream_SetSize(void* Self, int NewSize);
HOST_REGISTER void Rtl_TMemoryStream_Clear(void* Self);

// ---- Classes.THandleStream / TFileStream -----------------------------------------------------------
// THandleStream.Create(AHandle): EAX = class, DL = 1, ECX = handle.
HOST_REGISTER void* Rtl_THandleStream_Create(const void* ClassRef, uint32_t Alloc, void* Handle);
HOST_REGISTER int Rtl_THandleStream_Read(void* Self, void* Buffer, int Count);
HOST_REGISTER int Rtl_THandleStream_Write(void* Self, const void* Buffer, int Count);
// TFileStream.Create(FileName, Mode: Word) has one stack parameter (Mode, fmode:: in
// delphi/HostClasses.h): call it through HostCall with its signature
// void*(const void* Class, uint32_t Alloc, const wchar_t* FileName, uint32_t Mode), not directly.
// Raises EFCreateError / EFOpenError when the file cannot be created or opened.
void Rtl_TFileStream_Create();
// Closes the handle.
HOST_REGISTER void Rtl_TFileStream_Destroy(void* Self, uint32_t Outermost);

// Observation (stand-in only): blocks the memory manager handed out and not freed yet.
long StandInLiveBlocks();
}

// Class references exported as data ("@Unit@Class@" is the class reference itself), looked up in
// the loaded rtl140.bpl on first use; nil if the module is not loaded.
// RtlClass::Exception() etc. return the class reference (the address of its slot 0).
namespace RtlClass {
const void* TObject();         // "@System@TObject@"
const void* Exception();       // "@Sysutils@Exception@"
const void* EExternal();       // "@Sysutils@EExternal@"
const void* EAccessViolation(); // "@Sysutils@EAccessViolation@"
const void* EConvertError();   // "@Sysutils@EConvertError@"
const void* ERangeError();     // "@Sysutils@ERangeError@"
const void* EOSError();        // "@Sysutils@EOSError@"
const void* EOutOfMemory();    // "@Sysutils@EOutOfMemory@"
const void* EListError();      // "@Classes@EListError@"
const void* EStringListError(); // "@Classes@EStringListError@"
const void* EParserError();    // "@Classes@EParserError@"
const void* EStreamError();    // "@Classes@EStreamError@"
const void* EReadError();      // "@Classes@EReadError@"
const void* EWriteError();     // "@Classes@EWriteError@"
const void* EFileStreamError(); // "@Classes@EFileStreamError@"
const void* EFCreateError();   // "@Classes@EFCreateError@"
const void* EFOpenError();     // "@Classes@EFOpenError@"
const void* TStrings();        // "@Classes@TStrings@"
const void* TList();           // "@Classes@TList@"
const void* TStringList();     // "@Classes@TStringList@"
const void* TStream();         // "@Classes@TStream@"
const void* TCustomMemoryStream(); // "@Classes@TCustomMemoryStream@"
const void* TMemoryStream();   // "@Classes@TMemoryStream@"
const void* THandleStream();   // "@Classes@THandleStream@"
const void* TFileStream();     // "@Classes@TFileStream@"
} // namespace RtlClass
