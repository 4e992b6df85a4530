// SysUtils' case mapping, comparison and trimming, System.Pos and Classes.ExtractStrings of the
// stand-in run-time library, as the host has them: each routine checks its string parameters
// (StringCheck.h) and works through temporaries where the host does.
#include "Rtl.h"
#include "StringCheck.h"

#include <windows.h>

#include <cstring>

using namespace rtl;

// Maps, compares, trims and searches strings, and splits text into a string list. The string
// routines pass each parameter through CheckedStr together with a null temporary, work on the
// pointer it returns, and release the temporary last, since that pointer may refer to it. Results
// are built before the old result is released, so a caller may pass the same string as input and
// result. ExtractStrings instead scans a zero-terminated buffer and adds items to the list between
// BeginUpdate and EndUpdate.
extern "C" HOST_REGISTER void SysTStringsBeginUpdate(void* Self);
extern "C" HOST_REGISTER void SysTStringsEndUpdate(void* Self);

namespace {

// Copy of S (checked), mapped in place by Map.
void MappedCopy(const wchar_t* S, wchar_t** Result, DWORD (WINAPI* Map)(LPWSTR, DWORD))
{
    wchar_t* T = nullptr;
    S = CheckedStr(S, &T);
    int Len = UStrLen(S);
    wchar_t* R = nullptr;
    UStrFromChars(&R, S, Len);
    // Map writes into R, a fresh copy, so the source string is not changed. An empty S leaves R
    // null, hence the test.
    if (Len) Map(R, DWORD(Len));
    UStrRelease(*Result);
    *Result = R;
    UStrRelease(T);
}

int Compare(const wchar_t* A, const wchar_t* B, DWORD Flags)
{
    wchar_t *Ta = nullptr, *Tb = nullptr;
    A = CheckedStr(A, &Ta);
    B = CheckedStr(B, &Tb);
    // CompareStringW returns 1, 2 or 3 for less, equal and greater, so subtracting 2 gives -1, 0
    // or 1. It does not take null pointers, so empty strings are passed as a literal.
    int R = CompareStringW(LOCALE_USER_DEFAULT, Flags, A ? A : L"", UStrLen(A), B ? B : L"", UStrLen(B)) - 2;
    UStrRelease(Ta);
    UStrRelease(Tb);
    return R;
}

// ASCII-only case change: Lower selects 'A'..'Z' to lower case, else 'a'..'z' to upper case.
void AsciiCase(const wchar_t* S, wchar_t** Result, bool Lower)
{
    wchar_t* T = nullptr;
    S = CheckedStr(S, &T);
    int Len = UStrLen(S);
    wchar_t* R = nullptr;
    UStrFromChars(&R, S, Len);
    for (int I = 0; I < Len; ++I) {
        wchar_t C = R[I];
        // The two cases of an ASCII letter lie 32 apart: 'A' is 65 and 'a' is 97. Characters
        // outside the range, accented letters included, stay as they are.
        if (Lower && C >= L'A' && C <= L'Z') R[I] = wchar_t(C + 32);
        if (!Lower && C >= L'a' && C <= L'z') R[I] = wchar_t(C - 32);
    }
    UStrRelease(*Result);
    *Result = R;
    UStrRelease(T);
}

// Characters up to blank dropped at the start (Left) and/or the end (Right); the same string when
// nothing is dropped.
void TrimImpl(const wchar_t* S, wchar_t** Result, bool Left, bool Right)
{
    wchar_t* T = nullptr;
    S = CheckedStr(S, &T);
    // L and H bound the kept part, H exclusive. For "  ab " L goes to 2 and H from 5 to 4, so two
    // characters from index 2 remain. Each loop stops at the other bound, so an all-blank string
    // ends with H - L = 0.
    int L = 0, H = UStrLen(S);
    if (Left)
        while (L < H && S[L] <= L' ') ++L;
    if (Right)
        while (H > L && S[H - 1] <= L' ') --H;
    if (L == 0 && H == UStrLen(S))
        UStrSet(Result, S);
    else
        SetResult(Result, S + L, H - L);
    UStrRelease(T);
}

} // namespace

extern "C" {

HOST_REGISTER void SysAnsiUpperCase(const wchar_t* S, wchar_t** Result) { MappedCopy(S, Result, &CharUpperBuffW); }
HOST_REGISTER void SysAnsiLowerCase(const wchar_t* S, wchar_t** Result) { MappedCopy(S, Result, &CharLowerBuffW); }
HOST_REGISTER int SysAnsiCompareStr(const wchar_t* A, const wchar_t* B) { return Compare(A, B, 0); }
HOST_REGISTER bool SysAnsiSameStr(const wchar_t* A, const wchar_t* B) { return Compare(A, B, 0) == 0; }
HOST_REGISTER int SysAnsiCompareText(const wchar_t* A, const wchar_t* B) { return Compare(A, B, NORM_IGNORECASE); }
HOST_REGISTER bool SysAnsiSameText(const wchar_t* A, const wchar_t* B) { return Compare(A, B, NORM_IGNORECASE) == 0; }
// CompareText / SameText: ordinal after folding 'a'..'z' to upper case, no locale.
HOST_REGISTER int SysCompareText(const wchar_t* A, const wchar_t* B)
{
    wchar_t *Ta = nullptr, *Tb = nullptr;
    A = CheckedStr(A, &Ta);
    B = CheckedStr(B, &Tb);
    const int La = UStrLen(A), Lb = UStrLen(B);
    int R = 0;
    for (int I = 0; I < La && I < Lb && R == 0; ++I) {
        int X = A[I], Y = B[I];
        if (X >= 'a' && X <= 'z') X -= 32;
        if (Y >= 'a' && Y <= 'z') Y -= 32;
        R = X - Y;
    }
    if (R == 0) R = La - Lb;
    UStrRelease(Ta);
    UStrRelease(Tb);
    return R;
}
HOST_REGISTER bool SysSameText(const wchar_t* A, const wchar_t* B) { return SysCompareText(A, B) == 0; }
HOST_REGISTER void SysTrim(const wchar_t* S, wchar_t** Result) { TrimImpl(S, Result, true, true); }
HOST_REGISTER void SysTrimLeft(const wchar_t* S, wchar_t** Result) { TrimImpl(S, Result, true, false); }
HOST_REGISTER void SysTrimRight(const wchar_t* S, wchar_t** Result) { TrimImpl(S, Result, false, true); }
HOST_REGISTER void SysUpperCase(const wchar_t* S, wchar_t** Result) { AsciiCase(S, Result, false); }
HOST_REGISTER void SysLowerCase(const wchar_t* S, wchar_t** Result) { AsciiCase(S, Result, true); }

// The first position (1-based) of Sub in S, 0 if none: the plain scan, one position at a time.
HOST_REGISTER int SysPos(const wchar_t* Sub, const wchar_t* S)
{
    wchar_t *Ta = nullptr, *Tb = nullptr;
    Sub = CheckedStr(Sub, &Ta);
    S = CheckedStr(S, &Tb);
    // An empty Sub, or one longer than S, gives 0. The comparison is exact, by code unit: "na" in
    // "banana" first matches at index 2, so the result is 3.
    int Ls = UStrLen(Sub), L = UStrLen(S), Found = 0;
    if (Ls && Ls <= L)
        for (int I = 0; I + Ls <= L && !Found; ++I)
            if (std::memcmp(S + I, Sub, size_t(Ls) * 2) == 0) Found = I + 1;
    UStrRelease(Ta);
    UStrRelease(Tb);
    return Found;
}

} // extern "C"

// ---- ExtractStrings --------------------------------------------------------------------------------

namespace {

// A set is 256 bits in 32 bytes. 'A' is 65, so it is bit 1 of byte 8. Characters from 256 up
// belong to no set.
bool InSet(const uint8_t* Set, wchar_t C) { return C < 256 && (Set[C >> 3] >> (C & 7) & 1); }
// Has no range check: C must be below 256.
void Include(uint8_t* Set, wchar_t C) { Set[C >> 3] |= uint8_t(1u << (C & 7)); }

int ExtractStringsImpl(const uint8_t* SeparatorsIn, const uint8_t* WhiteSpaceIn, const wchar_t* Content, void* Strings)
{
    if (!Content || !*Content || !Strings) return 0;
    uint8_t Separators[32], WhiteSpace[32];
    // The sets are extended below, so copies are used and the caller's sets stay unchanged.
    std::memcpy(Separators, SeparatorsIn, 32);
    std::memcpy(WhiteSpace, WhiteSpaceIn, 32);
    Include(WhiteSpace, 13);
    Include(WhiteSpace, 10);
    // The terminator must be a separator, or the scan would run past the end of Content. The
    // quotes are here so that the scan stops at them and can switch quoting on or off.
    for (wchar_t C : {L'\0', L'\r', L'\n', L'\'', L'"'}) Include(Separators, C);
    int Result = 0;
    const wchar_t* Tail = Content;
    bool InQuote = false;
    wchar_t QuoteChar = 0;
    wchar_t* Item = nullptr;
    SysTStringsBeginUpdate(Strings);
    bool Eos;
    do {
        while (InSet(WhiteSpace, *Tail)) ++Tail;
        const wchar_t* Head = Tail;
        for (;;) {
            while ((InQuote && *Tail != QuoteChar && *Tail != 0) || !InSet(Separators, *Tail)) ++Tail;
            if (*Tail == L'\'' || *Tail == L'"') {
                // A quote of the same kind closes the quoted part. With a blank as separator, a'b
                // c'd stays one item, and the quotes are kept in its text.
                if (QuoteChar != 0 && QuoteChar == *Tail)
                    QuoteChar = 0;
                else if (QuoteChar == 0)
                    QuoteChar = *Tail;
                InQuote = QuoteChar != 0;
                ++Tail;
            } else {
                break;
            }
        }
        // Noted before the step over the separator below, which at the end of the text moves Tail
        // beyond the terminator.
        Eos = *Tail == 0;
        // Adjacent separators produce no empty item: "a,,b" split at commas adds "a" and "b" and
        // returns 2.
        if (Head != Tail && *Head != 0) {
            // Each call releases the previous item, so one release after the loop is enough.
            UStrFromChars(&Item, Head, int(Tail - Head));
            VCall<int(void*, const wchar_t*)>(Strings, tstrings_slot::Add, Item);
            ++Result;
        }
        ++Tail;
    } while (!Eos);
    UStrRelease(Item);
    SysTStringsEndUpdate(Strings);
    return Result;
}

} // namespace

extern "C" int SysExtractStrings(const uint8_t*, const uint8_t*, const wchar_t*, void*);
// The host's form: EAX, EDX, ECX, one stack parameter.
asm(R"(
    .intel_syntax noprefix
    .text
    .globl _SysExtractStrings
_SysExtractStrings:
    push dword ptr [esp+4]
    push ecx
    push edx
    push eax
    call _ExtractStringsCdecl
    add esp, 16
    ret 4
    .att_syntax prefix
)");
// The stub above pushes the stack parameter, ECX, EDX and EAX in that order, so they arrive here
// as Strings, Content, Ws and Sep. It drops its own 16 bytes and then the host's 4.
extern "C" int __cdecl ExtractStringsCdecl(const uint8_t* Sep, const uint8_t* Ws, const wchar_t* Content, void* Strings)
{
    return ExtractStringsImpl(Sep, Ws, Content, Strings);
}
