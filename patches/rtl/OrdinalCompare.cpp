// The ordinal file-name comparison shared by the file-name patches: kernel32's own where it exists,
// else one built on ntdll's RtlCompareUnicodeString.
#include "patches/rtl/RtlPatches.h"

#include <cwchar>

// Chooses a case-optional ordinal comparison at run time and supplies a substitute with the same
// 1, 2, 3 or 0 results. ResolveOrdinalCompare only returns a pointer; storing it here is left to
// its caller. The substitute looks its ntdll export up again on each call, so it needs no set-up.
TOrdinalCompare OrdinalCompare = nullptr;

namespace {

struct TCountedString {
    USHORT Length;        // bytes
    USHORT MaximumLength; // bytes
    const wchar_t* Buffer;
};
using TRtlCompareUnicodeString = LONG(WINAPI*)(const TCountedString*, const TCountedString*, BOOLEAN);

TRtlCompareUnicodeString RtlCompare()
{
    HMODULE Nt = GetModuleHandleW(L"ntdll.dll");
    return Nt ? reinterpret_cast<TRtlCompareUnicodeString>(GetProcAddress(Nt, "RtlCompareUnicodeString")) : nullptr;
}

// The largest chunk whose byte length fits a counted string's 16-bit length.
constexpr int kChunk = 32752;

} // namespace

int WINAPI OrdinalCompareFallback(const wchar_t* S1, int L1, const wchar_t* S2, int L2, BOOL IgnoreCase)
{
    TRtlCompareUnicodeString Compare = RtlCompare();
    if (!S1 || !S2 || (IgnoreCase != 0 && IgnoreCase != 1) || !Compare) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A negative length means the string is NUL-terminated.
    if (L1 < 0) L1 = int(wcslen(S1));
    if (L2 < 0) L2 = int(wcslen(S2));
    long long Outcome = 0;
    if (S1 != S2) {
        const int Shorter = L1 < L2 ? L1 : L2;
        // For a common length of 40000 the chunks are 32752 and 7248 characters; the first
        // difference ends the loop.
        for (int At = 0; At < Shorter && Outcome == 0; At += kChunk) {
            const int N = Shorter - At < kChunk ? Shorter - At : kChunk;
            TCountedString A{USHORT(N * 2), USHORT(N * 2), S1 + At}, B{USHORT(N * 2), USHORT(N * 2), S2 + At};
            Outcome = Compare(&A, &B, BOOLEAN(IgnoreCase));
        }
    }
    // With an equal common part the shorter string is less: "ab" against "abc" gives 2 - 3 = -1.
    if (Outcome == 0) Outcome = (long long)L1 - L2;
    return Outcome < 0 ? CSTR_LESS_THAN : Outcome > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL;
}

TOrdinalCompare ResolveOrdinalCompare()
{
    if (HMODULE K = GetModuleHandleW(L"kernel32.dll"))
        if (FARPROC P = GetProcAddress(K, "CompareStringOrdinal")) return reinterpret_cast<TOrdinalCompare>(P);
    return RtlCompare() ? &OrdinalCompareFallback : nullptr;
}
