// UnicodeString and AnsiString routines of the stand-in run-time library: allocation, counted
// assignment, release, concatenation. Strings with reference count -1 are constants: never
// counted, never freed, copied on assignment.
#include "Rtl.h"

#include <windows.h>

#include <cstring>

namespace {

// Strings are handled as pointers to their first character, with a TStrRec holding count, length,
// element size and code page just before it; null stands for the empty string. Routines that
// replace a string variable first build or count the new string, then store it, then release the
// old one, so source and destination may be the same string. The UnicodeString and AnsiString
// entry points share NewStr, Assign, AddRef and Release and differ in element size.
TStrRec* Rec(const void* P) { return const_cast<TStrRec*>(StrRec(P)); }

void AddRef(const void* P)
{
    if (P && Rec(P)->RefCnt >= 0) InterlockedIncrement(reinterpret_cast<volatile LONG*>(&Rec(P)->RefCnt));
}

void Release(void* P)
{
    if (!P) return;
    TStrRec* R = Rec(P);
    // The count test leaves constants alone. The block to free starts at the record, not at the
    // characters.
    if (R->RefCnt > 0 && InterlockedDecrement(reinterpret_cast<volatile LONG*>(&R->RefCnt)) == 0) rtl::FreeMem(R);
}

void* NewStr(int Length, uint16_t ElemSize, uint16_t CodePage)
{
    if (Length <= 0) return nullptr;
    // The 16 bytes held back keep the size sum below within a signed int. With two-byte elements
    // the largest accepted Length is 1073741815.
    if (Length > (0x7FFFFFFF - 16) / ElemSize) rtl::Raise(rtl::EOutOfMemoryClass(), L"Out of memory");
    auto* R = static_cast<TStrRec*>(rtl::GetMem(int(sizeof(TStrRec)) + (Length + 1) * ElemSize));
    R->CodePage = CodePage;
    R->ElemSize = ElemSize;
    R->RefCnt = 1;
    R->Length = Length;
    // Only the terminator is written, so the caller must fill the characters. For Length 2 and
    // two-byte elements it clears bytes 4 and 5 of the text.
    std::memset(reinterpret_cast<uint8_t*>(R + 1) + size_t(Length) * ElemSize, 0, ElemSize);
    return R + 1;
}

// Dest := Source; a constant source is copied so the destination owns a counted string.
template <typename C>
void Assign(C** Dest, const C* Source, uint16_t ElemSize)
{
    C* New = const_cast<C*>(Source);
    if (Source && Rec(Source)->RefCnt < 0) {
        // NewStr may raise, and at this point *Dest is still untouched. The copy keeps the code
        // page of the constant.
        New = static_cast<C*>(NewStr(Rec(Source)->Length, ElemSize, Rec(Source)->CodePage));
        std::memcpy(New, Source, size_t(Rec(Source)->Length) * ElemSize);
    } else {
        // Counting comes before the release below: when *Dest already is Source with count 1, it
        // goes to 2 and back to 1 instead of being freed.
        AddRef(Source);
    }
    C* Old = *Dest;
    *Dest = New;
    Release(Old);
}

} // namespace

// ---- UnicodeString -----------------------------------------------------------------------------

extern "C" HOST_REGISTER wchar_t* SysNewUnicodeString(int Length)
{
    return static_cast<wchar_t*>(NewStr(Length, 2, CP_UTF16));
}

extern "C" HOST_REGISTER void SysUStrClr(wchar_t** S)
{
    wchar_t* P = *S;
    *S = nullptr;
    Release(P);
}

extern "C" HOST_REGISTER void SysUStrAsg(wchar_t** Dest, const wchar_t* Source) { Assign(Dest, Source, 2); }

extern "C" HOST_REGISTER void SysUStrFromPWCharLen(wchar_t** Dest, const wchar_t* P, int Len)
{
    wchar_t* New = nullptr;
    // A null P or a Len of zero or less stores null, the empty string. P may point into the string
    // *Dest holds, which is released after the copy.
    if (P && Len > 0) {
        New = SysNewUnicodeString(Len);
        std::memcpy(New, P, size_t(Len) * 2);
    }
    wchar_t* Old = *Dest;
    *Dest = New;
    Release(Old);
}

extern "C" HOST_REGISTER void SysUStrCat3(wchar_t** Dest, const wchar_t* A, const wchar_t* B)
{
    int La = rtl::UStrLen(A), Lb = rtl::UStrLen(B);
    // With one side empty the other is shared by count rather than joined, unless it is a
    // constant, which Assign copies.
    if (!La) return Assign(Dest, B, 2);
    if (!Lb) return Assign(Dest, A, 2);
    wchar_t* New = SysNewUnicodeString(La + Lb); // A or B may be *Dest: build before releasing
    std::memcpy(New, A, size_t(La) * 2);
    std::memcpy(New + La, B, size_t(Lb) * 2);
    wchar_t* Old = *Dest;
    *Dest = New;
    Release(Old);
}

extern "C" HOST_REGISTER void SysUStrCat(wchar_t** Dest, const wchar_t* Source) { SysUStrCat3(Dest, *Dest, Source); }

extern "C" HOST_REGISTER void SysUStrAddRef(const wchar_t* S) { AddRef(S); }

extern "C" HOST_REGISTER void SysUStrSetLength(wchar_t** S, int NewLength)
{
    if (NewLength <= 0) return SysUStrClr(S);
    // Refused before anything changes: the byte size of the resized block would not fit.
    if (NewLength > (0x7FFFFFFF - 16) / 2) rtl::Raise(rtl::EOutOfMemoryClass(), L"Out of memory");
    wchar_t* Old = *S;
    // A sole owner can resize in place. Shared and constant strings take the path below, so other
    // holders keep their text.
    if (Old && Rec(Old)->RefCnt == 1) {
        void* Block = Rec(Old);
        SysReallocMem(&Block, int(sizeof(TStrRec)) + (NewLength + 1) * 2);
        auto* R = static_cast<TStrRec*>(Block);
        R->Length = NewLength;
        reinterpret_cast<wchar_t*>(R + 1)[NewLength] = 0;
        *S = reinterpret_cast<wchar_t*>(R + 1);
        return;
    }
    wchar_t* New = SysNewUnicodeString(NewLength);
    // The shorter of the two lengths is kept: going from 5 to 3 characters copies 3, from 3 to 5
    // also 3, and the last two are left to the caller.
    int Keep = rtl::UStrLen(Old) < NewLength ? rtl::UStrLen(Old) : NewLength;
    if (Keep) std::memcpy(New, Old, size_t(Keep) * 2);
    *S = New;
    Release(Old);
}

// ---- AnsiString --------------------------------------------------------------------------------

extern "C" HOST_REGISTER char* SysNewAnsiString(int Length, uint16_t CodePage)
{
    return static_cast<char*>(NewStr(Length, 1, CodePage));
}

extern "C" HOST_REGISTER void SysLStrClr(char** S)
{
    char* P = *S;
    *S = nullptr;
    Release(P);
}

extern "C" HOST_REGISTER void SysLStrAsg(char** Dest, const char* Source) { Assign(Dest, Source, 1); }

extern "C" HOST_REGISTER void SysLStrAddRef(const char* S) { AddRef(S); }

// LStrFromPChar(var Dest: AnsiString; Source: PAnsiChar; CodePage): Source's bytes as they are,
// labelled with CodePage (no conversion); the old Dest released.
extern "C" HOST_REGISTER void SysLStrFromPChar(char** Dest, const char* Source, uint16_t CodePage)
{
    const size_t Len = Source ? std::strlen(Source) : 0;
    char* S = nullptr;
    if (Len) {
        S = static_cast<char*>(NewStr(int(Len), 1, CodePage));
        std::memcpy(S, Source, Len);
    }
    char* Old = *Dest;
    *Dest = S;
    Release(Old);
}

// UTF8Encode(const S: UnicodeString): UTF8String (code page 65001), the result through the hidden
// var parameter (its old value released).
extern "C" HOST_REGISTER void SysUTF8Encode(const wchar_t* Source, char** Result)
{
    const int Len = Source ? int(StrRec(Source)->Length) : 0;
    const int N = Len ? WideCharToMultiByte(CP_UTF8, 0, Source, Len, nullptr, 0, nullptr, nullptr) : 0;
    char* S = nullptr;
    if (N > 0) {
        S = static_cast<char*>(NewStr(N, 1, CP_UTF8));
        WideCharToMultiByte(CP_UTF8, 0, Source, Len, S, N, nullptr, nullptr);
    }
    char* Old = *Result;
    *Result = S;
    Release(Old);
}

namespace rtl {
// Takes the pointer itself, not the variable, so the caller's copy must not be used after the last
// release.
void UStrRelease(wchar_t* S) { Release(S); }
void UStrSet(wchar_t** Dest, const wchar_t* Source) { Assign(Dest, Source, 2); }
void UStrFromChars(wchar_t** Dest, const wchar_t* P, int Len) { SysUStrFromPWCharLen(Dest, P, Len); }
} // namespace rtl
