// The Unicode side of Utils: UTF-8 text hashed in its lower-cased UTF-16 form, and compared with
// the system's case-insensitive Unicode comparison.
#include "engine/UtilsUnicode.h"

#include "engine/Utils.h"

#include <windows.h>

#include <vector>

namespace {

constexpr uint32_t Rotate(uint32_t H) { return (H << 6) | (H >> 26); }

// UTF-8 to UTF-16 into at most Capacity units including the zero; a text that does not fit (or
// does not convert) gives an empty result.
std::vector<wchar_t> ToUtf16(const char* Utf8, int Capacity)
{
    std::vector<wchar_t> Out;
    const int Needed = MultiByteToWideChar(CP_UTF8, 0, Utf8, -1, nullptr, 0);
    if (Needed <= 0 || Needed > Capacity) return Out;
    Out.resize(Needed);
    if (MultiByteToWideChar(CP_UTF8, 0, Utf8, -1, Out.data(), Needed) != Needed) Out.clear();
    else Out.pop_back(); // drop the terminating zero; size() is the length
    return Out;
}

struct TUnicodeString {
    USHORT Length; // bytes
    USHORT MaximumLength;
    PWSTR Buffer;
};
using TRtlCompareUnicodeString = LONG(WINAPI*)(const TUnicodeString*, const TUnicodeString*, BOOLEAN);

TRtlCompareUnicodeString RtlCompare()
{
    static TRtlCompareUnicodeString Proc = reinterpret_cast<TRtlCompareUnicodeString>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlCompareUnicodeString"));
    return Proc;
}

constexpr int kIdentCapacity = 260;      // units, including the zero
constexpr int kCompareCapacity = 32753;  // units, including the zero
constexpr int kCompareChunk = 32752;     // fits a UNICODE_STRING's 16-bit byte length

} // namespace

uint32_t UnicodeIdentifierHash(const char* Utf8)
{
    std::vector<wchar_t> Text = ToUtf16(Utf8, kIdentCapacity);
    if (Text.empty()) return 0;
    wchar_t Lower[kIdentCapacity];
    const int N = LCMapStringW(0x7F /* invariant */, LCMAP_LOWERCASE, Text.data(), static_cast<int>(Text.size()),
                               Lower, kIdentCapacity - 1);
    if (N <= 0) return 0;
    uint32_t H = 0;
    for (int I = 0; I < N; ++I) {
        if (Lower[I] == 0) break;
        H += static_cast<uint16_t>(Lower[I]);
        if ((I & 3) == 3) H = Rotate(H);
    }
    return H;
}

int CompareWideTextNoCase(const wchar_t* A, size_t LengthA, const wchar_t* B, size_t LengthB)
{
    TRtlCompareUnicodeString Compare = RtlCompare();
    size_t Pos = 0;
    for (;;) {
        const size_t RestA = LengthA - Pos, RestB = LengthB - Pos;
        if (RestA == 0 || RestB == 0 || Compare == nullptr) {
            if (RestA == RestB) return 0;
            return RestA < RestB ? -1 : 1;
        }
        const size_t N = std::min<size_t>(kCompareChunk, std::min(RestA, RestB));
        TUnicodeString UA{static_cast<USHORT>(N * 2), static_cast<USHORT>(N * 2), const_cast<PWSTR>(A + Pos)};
        TUnicodeString UB{static_cast<USHORT>(N * 2), static_cast<USHORT>(N * 2), const_cast<PWSTR>(B + Pos)};
        const LONG R = Compare(&UA, &UB, TRUE);
        if (R != 0) return R < 0 ? -1 : 1;
        Pos += N;
    }
}

int UnicodeCompareText(const char* S1, const char* S2)
{
    std::vector<wchar_t> A = ToUtf16(S1 ? S1 : "", kCompareCapacity);
    std::vector<wchar_t> B = ToUtf16(S2 ? S2 : "", kCompareCapacity);
    return CompareWideTextNoCase(A.data(), A.size(), B.data(), B.size());
}
