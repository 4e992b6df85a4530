// Internals of the stand-in run-time library: class-table images, the object protocol and the
// raise path, shared by its units. Host-visible layouts live in delphi/HostClasses.h.
#pragma once

#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/HostString.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A class table as the compiler lays it out: header, root virtual methods, own slots, then the
// class name directly after the last slot.
struct TVmtHeader {
    const void* SelfPtr;
    const void* IntfTable;
    const void* AutoTable;
    const void* InitTable;
    const void* TypeInfo;
    const void* FieldTable;
    const void* MethodTable;
    const void* DynamicTable;
    const void* ClassName;
    int32_t InstanceSize;
    const void* const* Parent;
    const void* Root[11]; // Equals .. Destroy
};
static_assert(sizeof(TVmtHeader) == 88);

// A class name as ShortString (length byte, then the characters).
struct TShortName {
    uint8_t Len = 0;
    char Text[31] = {};
    constexpr TShortName(const char* S)
    {
        while (S[Len] && Len < 31) {
            Text[Len] = S[Len];
            ++Len;
        }
    }
};
static_assert(sizeof(TShortName) == 32);

template <size_t N>
struct TVmtImage {
    TVmtHeader H;
    const void* Slots[N];
    TShortName Name;
    const void* Ref() const { return reinterpret_cast<const uint8_t*>(this) + sizeof(TVmtHeader); }
};

// Defines class image Var with N own slots, instance size Size, parent image ParentVar (nil for
// the root), the name Name and the exported data symbol RtlVmt_<Sym>. The root methods and
// slots are filled by the unit's Init function, parent first (see Module.cpp).
#define RTL_CLASS(Var, N, Size, ParentCell, Text)                                                      \
    extern "C" TVmtImage<N> Var;                                                                       \
    TVmtImage<N> Var = {{Var.Slots, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &Var.Name, \
                         int32_t(Size), ParentCell, {}},                                               \
                        {},                                                                            \
                        TShortName(Text)}

// The code address of a routine that already has the register convention (HOST_REGISTER, at
// most three parameters): usable as a slot value as it is.
#define RTL_PROC(F) reinterpret_cast<const void*>(&F)
// The root slot index (0..10) of a root virtual method offset.
#define RTL_ROOT(Offset) (((Offset) - vmt::Equals) / 4)

// Exports the class reference of image Var under the C symbol Sym (for the .def file).
#define RTL_EXPORT_CLASS(Sym, Var) \
    asm(".globl _" #Sym "\n.set _" #Sym ", _" #Var "+88\n")

// The cell a child's parent pointer (-48) points at: holds the class reference of Var.
#define RTL_CELL(Var)                      \
    extern "C" const void* const Var##Cell; \
    const void* const Var##Cell = Var.Slots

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

// Copies the parent's root methods and own slots into Img (for a class that then overrides
// some of them).
template <size_t N, size_t M>
void Inherit(TVmtImage<N>& Img, const TVmtImage<M>& Parent)
{
    static_assert(N >= M, "a class has at least its parent's slots");
    for (int i = 0; i < 11; ++i) Img.H.Root[i] = Parent.H.Root[i];
    for (size_t i = 0; i < M; ++i) Img.Slots[i] = Parent.Slots[i];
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
