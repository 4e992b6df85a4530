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
// "@System@@LStrFromPChar$qqrr27System@%AnsiStringT$us$i%pcus": Source's bytes labelled CodePage.
HOST_REGISTER void Rtl_LStrFromPChar(char** Dest, const char* Source, uint16_t CodePage);
// "@System@UTF8Encode$qqrx20System@UnicodeString": the UTF-8 of S (code page 65001) into *Result.
HOST_REGISTER void Rtl_UTF8Encode(const wchar_t* S, char** Result);

// ---- Dynamic arrays ------------------------------------------------------------------------------
// "@System@@DynArrayHigh$qqrpv": the highest index of a dynamic array, -1 for nil.
HOST_REGISTER int Rtl_DynArrayHigh(const void* A);

// ---- SysUtils text comparison ---------------------------------------------------------------------
// "@Sysutils@AnsiSameText$qqrx20System@UnicodeStringt1": equal without regard to case (any letters).
HOST_REGISTER bool Rtl_AnsiSameText(const wchar_t* S1, const wchar_t* S2);
// "@Sysutils@CompareText$qqrx20System@UnicodeStringx20System@UnicodeString": <0, 0, >0 after
// folding 'a'..'z' to upper case; SameText (same name with "SameText"): CompareText = 0.
HOST_REGISTER int Rtl_CompareText(const wchar_t* S1, const wchar_t* S2);
HOST_REGISTER bool Rtl_SameText(const wchar_t* S1, const wchar_t* S2);
// "@Sysutils@AnsiCompareFileName$qqrx20System@UnicodeStringx20System@UnicodeString": file names
// compared the way the file system does (0: the same file name).
HOST_REGISTER int Rtl_AnsiCompareFileName(const wchar_t* S1, const wchar_t* S2);
// "@Sysutils@SameFileName$qqrx20System@UnicodeStringx20System@UnicodeString": equal as file names.
HOST_REGISTER bool Rtl_SameFileName(const wchar_t* S1, const wchar_t* S2);
// "@Sysutils@ExpandUNCFileName$qqrx20System@UnicodeString": the full name, a mapped drive as its share.
HOST_REGISTER void Rtl_ExpandUNCFileName(const wchar_t* FileName, wchar_t** Result);

// "@Sysutils@CheckWin32Version$qqrii": Windows reports at least version Major.Minor.
HOST_REGISTER bool Rtl_CheckWin32Version(int Major, int Minor);

// ---- Objects -----------------------------------------------------------------------------------
// "@System@TObject@Free$qqrv": destroys Self unless nil.
HOST_REGISTER void Rtl_TObject_Free(void* Self);
// "@System@TObject@$bctr$qqrv": TObject.Create (EAX = class, DL = 1).
HOST_REGISTER void* Rtl_TObject_Create(const void* ClassRef, uint32_t Alloc);
// "@System@TObject@InheritsFrom$qqrp17System@TMetaClass": class method.
HOST_REGISTER bool Rtl_TObject_InheritsFrom(const void* ClassRef, const void* Ancestor);
// "@System@TObject@NewInstance$qqrv" (the code TObject's root NewInstance slot holds) and
// "@System@TObject@InitInstance$qqrpv": class methods, EAX = the class (EDX = the memory).
HOST_REGISTER void* Rtl_TObject_NewInstance(const void* ClassRef);
HOST_REGISTER void* Rtl_TObject_InitInstance(const void* ClassRef, void* Mem);

// "@System@TObject@GetInterface$qqrrx5_GUIDpv": the object's interface IID, counted, or false.
HOST_REGISTER bool Rtl_TObject_GetInterface(void* Self, const void* IID, void** Obj);
// "@System@@SafeIntfAsClass$qqrx45System@%DelphiInterface$t17System@IInterface%p17System@TMetaClass":
// the object behind Intf when it is of class Parent (delphi/InterfaceList.h).
HOST_REGISTER void* Rtl_SafeIntfAsClass(void* Intf, const void* Parent);

// ---- Classes.TInterfaceList (delphi/InterfaceList.h) ----------------------------------------------
// Create: EAX = class, DL = 1. Get(Index; var Result: IInterface): locked, counted, the list-index
// error outside [0, Count). Lock / Unlock: the list's thread-list lock.
HOST_REGISTER void* Rtl_TInterfaceList_Create(const void* ClassRef, uint32_t Alloc);
HOST_REGISTER void Rtl_TInterfaceList_Get(void* Self, int Index, void** Result);
HOST_REGISTER void Rtl_TInterfaceList_Lock(void* Self);
HOST_REGISTER void Rtl_TInterfaceList_Unlock(void* Self);

// ---- Exceptions --------------------------------------------------------------------------------
// "@Sysutils@Exception@$bctr$qqrx20System@UnicodeString": Exception.Create(Msg)
// (EAX = class, DL = 1, ECX = Msg).
HOST_REGISTER void* Rtl_Exception_Create(const void* ClassRef, uint32_t Alloc, const wchar_t* Msg);
// "@System@@RaiseExcept$qqrv": raises the exception object in EAX the host's way:
// RaiseException(0x0EEDFADE, EXCEPTION_NONCONTINUABLE, 7, {address, object, ...}). No return.
[[noreturn]] HOST_REGISTER void Rtl_RaiseExcept(void* ExceptObject);

// "@System@TObject@$bdtr$qqrv": TObject.Destroy (EAX = Self, DL = outermost).
HOST_REGISTER void Rtl_TObject_Destroy(void* Self, uint32_t Outermost);
// The compiler's steps around a constructor or destructor body written the host's way:
// "@System@@ClassCreate$qqrpvzc": with DL = 1 the new instance (NewInstance), else EAX as it is;
// "@System@@AfterConstruction$qqrp14System@TObject": Self.AfterConstruction;
// "@System@@BeforeDestruction$qqrp14System@TObjectzc": with DL = 1 Self.BeforeDestruction;
// "@System@@ClassDestroy$qqrp14System@TObject": Self.FreeInstance.
HOST_REGISTER void* Rtl_ClassCreate(const void* ClassOrSelf, uint32_t Alloc);
HOST_REGISTER void Rtl_AfterConstruction(void* Self);
HOST_REGISTER void Rtl_BeforeDestruction(void* Self, uint32_t Outermost);
HOST_REGISTER void Rtl_ClassDestroy(void* Self);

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
// "@Contnrs@TObjectList@$bctr$qqrv": TObjectList.Create (EAX = class, DL = 1), OwnsObjects True.
HOST_REGISTER void* Rtl_TObjectList_Create(const void* ClassRef, uint32_t Alloc);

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

// ---- Form streaming (Classes.ObjectTextToBinary, Classes.TWriter) ---------------------------------
// "@Classes@ObjectTextToBinary$qqrp15Classes@TStreamt1": ObjectTextToBinary(Input, Output).
HOST_REGISTER void Rtl_ObjectTextToBinary(void* Input, void* Output);
// TWriter (delphi/HostText.h: layout, value codes). Create(Stream; BufSize) has BufSize on the
// stack: call it through HostCall<void*(const void*, uint32_t, void*, int)>, not directly; the
// same for the routines declared without parameters below (their signatures in the comments).
void Rtl_TWriter_Create(); // "@Classes@TWriter@$bctr$qqrp15Classes@TStreami"
HOST_REGISTER void Rtl_TWriter_Destroy(void* Self, uint32_t Outermost); // flushes with WriteBuffer
HOST_REGISTER void Rtl_TWriter_FlushBuffer(void* Self);
HOST_REGISTER void Rtl_TWriter_Write(void* Self, const void* Data, int Count);
HOST_REGISTER void Rtl_TWriter_WriteSignature(void* Self);
HOST_REGISTER void Rtl_TWriter_WritePrefix(void* Self, uint32_t Flags, int ChildPos); // DL = flags
HOST_REGISTER void Rtl_TWriter_WriteValue(void* Self, uint32_t Code);                 // DL = code
HOST_REGISTER void Rtl_TWriter_WriteInteger32(void* Self, int Value);
void Rtl_TWriter_WriteInteger64(); // void(void* Self, int64_t Value)
void Rtl_TWriter_WriteFloat();     // void(void* Self, long double Value): Extended, 12 bytes
void Rtl_TWriter_WriteSingle();    // void(void* Self, float Value)
void Rtl_TWriter_WriteCurrency();  // void(void* Self, int64_t Value): Currency, scaled by 10000
void Rtl_TWriter_WriteDate();      // void(void* Self, double Value)
HOST_REGISTER void Rtl_TWriter_WriteString(void* Self, const wchar_t* Value);
HOST_REGISTER void Rtl_TWriter_WriteListBegin(void* Self);
HOST_REGISTER void Rtl_TWriter_WriteListEnd(void* Self);
// WriteBinary(WriteData: TStreamProc): void(void* Self, TMethod WriteData); the writer calls
// WriteData with EAX = its Data, EDX = the stream that receives the bytes.
void Rtl_TWriter_WriteBinary();

// ---- SysUtils conversions -------------------------------------------------------------------------
// System.TVarRec, an element of "array of const": the value, then its kind.
struct TVarRec {
    union {
        int32_t VInteger;
        const wchar_t* VUnicodeString;
        const wchar_t* VPWideChar;
    };
    uint8_t VType;
    uint8_t Pad[3];
};
static_assert(sizeof(TVarRec) == 8);
constexpr uint8_t vtInteger = 0, vtPWideChar = 10, vtUnicodeString = 17;
// Format(Fmt, Args: array of const): EAX Fmt, EDX the arguments, ECX their high index, the result
// on the stack.
// (Its import carries no stdcall decoration.)
__attribute__((regparm(3), stdcall)) void Rtl_Format(const wchar_t* Fmt, const TVarRec* Args, int High, wchar_t** Result)
    __asm__("_Rtl_Format");
// QuotedStr(S): S in single quotes, inner quotes doubled.
HOST_REGISTER void Rtl_QuotedStr(const wchar_t* S, wchar_t** Result);
// "@Sysutils@StrToInt64$qqrx20System@UnicodeString" (EConvertError on bad text).
HOST_REGISTER int64_t Rtl_StrToInt64(const wchar_t* S);
// StrToFloat(S) under the process-wide DecimalSeparator, and with a TFormatSettings (by reference,
// delphi/HostText.h); EConvertError on bad text.
HOST_REGISTER long double Rtl_StrToFloat(const wchar_t* S);
HOST_REGISTER long double Rtl_StrToFloatFmt(const wchar_t* S, const void* FormatSettings);
// FloatToStr(Value: Extended): string under the process-wide DecimalSeparator; call it through
// HostCall<void(long double Value, wchar_t** Result)> (Result in EAX, Value on the stack).
void Rtl_FloatToStr();
// "@System@LoadResString$qqrp20System@TResStringRec": the text of a resource-string record.
HOST_REGISTER void Rtl_LoadResString(const void* ResStringRec, wchar_t** Result);
// "@Character@TCharacter@GetUnicodeCategory$qqrui": TUnicodeCategory of a code point.
HOST_REGISTER uint32_t Rtl_GetUnicodeCategory(uint32_t CodePoint);

// Observation (stand-in only): blocks the memory manager handed out and not freed yet.
long StandInLiveBlocks();
// Calls of GetMem, and of TCustomMemoryStream.Read, since the last reset.
long StandInGetMemCalls();
long StandInReadCalls();
}

// Data exports of the run-time library, looked up like the class references: the process-wide
// "@Sysutils@DecimalSeparator" (a Char) and the resource-string records "@Rtlconsts@_<Name>".
namespace RtlData {
wchar_t* DecimalSeparator();
uint32_t MainThreadID(); // "@System@MainThreadID": the main thread's identifier, 0 without the module
const void* ResString(const char* Name); // Name as "SParseError"
} // namespace RtlData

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
const void* EOleSysError();    // "@Comobj@EOleSysError@": ErrorCode at kOleErrorCodeOffset (HostClasses.h)
const void* EWriteError();     // "@Classes@EWriteError@"
const void* EFileStreamError(); // "@Classes@EFileStreamError@"
const void* EFCreateError();   // "@Classes@EFCreateError@"
const void* EFOpenError();     // "@Classes@EFOpenError@"
const void* TPersistent();     // "@Classes@TPersistent@"
const void* TStrings();        // "@Classes@TStrings@"
const void* TList();           // "@Classes@TList@"
const void* TObjectList();     // "@Contnrs@TObjectList@"
const void* TStringList();     // "@Classes@TStringList@"
const void* TStream();         // "@Classes@TStream@"
const void* TCustomMemoryStream(); // "@Classes@TCustomMemoryStream@"
const void* TMemoryStream();   // "@Classes@TMemoryStream@"
const void* THandleStream();   // "@Classes@THandleStream@"
const void* TFileStream();     // "@Classes@TFileStream@"
const void* TWriter();         // "@Classes@TWriter@"
const void* TInterfaceList();  // "@Classes@TInterfaceList@"
} // namespace RtlClass
