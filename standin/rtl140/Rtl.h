// Internals of the stand-in run-time library: class-table images, the object protocol and the
// raise path, shared by its units. Host-visible layouts live in delphi/HostClasses.h.
#pragma once

#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/HostString.h"
#include "standin/kit/VmtImage.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
extern const void* const TObjectVmtCell;
extern const void* const ExceptionVmtCell;
extern const void* const EExternalVmtCell;
extern const void* const EListErrorVmtCell;
extern const void* const EStreamErrorVmtCell;
extern const void* const TPersistentVmtCell;
extern const void* const TStringsVmtCell;
extern const void* const TListVmtCell;
extern const void* const TStreamVmtCell;
extern const void* const TCustomMemoryStreamVmtCell;
extern const void* const THandleStreamVmtCell;
}

extern "C" HOST_REGISTER void* SysReallocMem(void** P, int Size);
extern "C" HOST_REGISTER void* SysTObjectCreate(const void* ClassOrSelf, uint32_t Alloc);
extern "C" HOST_REGISTER void* SysExceptionCreate(const void* ClassOrSelf, uint32_t Alloc, const wchar_t* Msg);
extern "C" HOST_REGISTER void SysTStreamWriteBuffer(void* Self, const void* Buffer, int Count);
extern "C" HOST_REGISTER void SysUStrSetLength(wchar_t** S, int NewLength);

constexpr unsigned long cHostExceptionCodeRtl = 0x0EEDFADE;

namespace rtl {

// Fill the class tables of each unit, parent classes first (Module.cpp calls them in order).
void InitObjectClasses();
void InitExceptionClasses();
void InitListClasses();
void InitStringListClasses();
void InitStreamClasses();
void InitFileStreamClasses();
void InitWriterClasses();
void InitInterfaceListClasses();
void InitResourceStrings(void* Module);

// Resource-string identifiers of this module's string table (Conversions.cpp) and their texts.
namespace rtlres {
enum : int {
    SParseError = 61440, SLineTooLong, SAnsiUTF8Expected, SInvalidString, SIdentifierExpected, SStringExpected,
    SNumberExpected, SCharExpected, SSymbolExpected, SInvalidBinary, SInvalidProperty, SListIndexError,
};
}
std::wstring ResText(int Id); // this module's string-table entry

// Val's and TextToFloat's rules (Conversions.cpp); false for text that is not a number.
bool ParseInt64(const wchar_t* S, int Len, int64_t& Out);
bool ParseFloat(const wchar_t* S, int Len, wchar_t Separator, long double& Out);

// The general category of a code point (UnicodeCategory.cpp, generated).
uint8_t UnicodeCategory(uint32_t CodePoint);
void InitIniFileClasses();
void InitSyncObjClasses();
void InitComponentClasses();
void InitVariantClasses();

inline void* Slot(const void* ClassRef, int Offset)
{
    return *reinterpret_cast<void* const*>(static_cast<const uint8_t*>(ClassRef) + Offset);
}
inline const void* ClassOf(const void* Obj) { return *static_cast<const void* const*>(Obj); }
inline void* Virtual(const void* Obj, int Offset) { return Slot(ClassOf(Obj), Offset); }
// Calls own virtual slot Index of Self's class; Sig includes Self.
template <typename Sig, typename... A>
inline auto VCall(void* Self, int Index, A... Args)
{
    return HostCall<Sig>(Virtual(Self, 4 * Index), Self, Args...);
}

// The constructor protocol: with Alloc (DL) set, NewInstance before the body and
// AfterConstruction after it; the destructor's: with Outermost set, BeforeDestruction before the
// body and FreeInstance after it.
void* BeginCreate(const void* ClassOrSelf, uint32_t Alloc);
void EndCreate(void* Self, uint32_t Alloc);
void BeginDestroy(void* Self, uint32_t Outermost);
void EndDestroy(void* Self, uint32_t Outermost);
// TObject.Free: Destroy through the class table, outermost.
void Free(void* Obj);

void* GetMem(int Size);
void FreeMem(void* P);

// UnicodeString helpers on the payload pointer.
void UStrRelease(wchar_t* S);
void UStrSet(wchar_t** Dest, const wchar_t* Source);
void UStrFromChars(wchar_t** Dest, const wchar_t* P, int Len);
inline int UStrLen(const wchar_t* S) { return S ? StrRec(S)->Length : 0; }

// Raising: an object of Class made with Exception.Create(Message), raised with 0x0EEDFADE.
[[noreturn]] void Raise(const void* Class, const wchar_t* Message);
[[noreturn]] void RaiseFmtInt(const void* Class, const wchar_t* Format, int Value);
[[noreturn]] void RaiseFmtStr(const void* Class, const wchar_t* Format, const wchar_t* Value);
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseObject(void* Obj, void* Address);

// A virtual or abstract slot that the stand-in does not provide: raises EAbstractError.
extern const void* const kAbstract;

// Class references of this module.
const void* TObjectClass();
const void* ExceptionClass();
const void* EListErrorClass();
const void* EStringListErrorClass();
const void* EStreamErrorClass();
const void* EReadErrorClass();
const void* EAccessViolationClass();
const void* EOutOfMemoryClass();
const void* EConvertErrorClass();
const void* EComponentErrorClass();
const void* ERangeErrorClass();
const void* EWriteErrorClass();
const void* EFCreateErrorClass();
const void* EFOpenErrorClass();
const void* EParserErrorClass();
const void* TMemoryStreamClass();
const void* TWriterClass();

} // namespace rtl
