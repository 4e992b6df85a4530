// FindMethodPtr over a 16 MiB executable region holding real machine code, the match near the
// end, against a scan that finds the first byte with memchr and then compares the rest.
#include "bench/Bench.h"
#include "engine/Hooking.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// 16 shifted left by 20 bits is 16,777,216 bytes.
constexpr size_t RegionSize = 16u << 20;

// The memchr-first-byte scan over [From, To), same matching rules.
const uint8_t* MemchrScan(const uint8_t* From, const uint8_t* To, const std::vector<int16_t>& Pattern, size_t K)
{
    // K is the index of the first pattern entry that is not a wildcard, since memchr needs a
    // definite byte to look for.
    const uint8_t First = static_cast<uint8_t>(Pattern[K]);
    for (const uint8_t* X = From; X < To;) {
        X = static_cast<const uint8_t*>(std::memchr(X, First, static_cast<size_t>(To - X)));
        if (X == nullptr) return nullptr;
        // Entry K has already matched through memchr, so the comparison starts one further on.
        size_t I = K + 1;
        while (I < Pattern.size() && (Pattern[I] == SigAny || X[I - K] == static_cast<uint8_t>(Pattern[I]))) ++I;
        // X points at entry K, not at the start of the match. With two leading wildcards K is 2,
        // and the match starts two bytes before X.
        if (I == Pattern.size()) return X - K;
        // Moves on by one byte only, so a match that overlaps a failed candidate is still found.
        ++X;
    }
    return nullptr;
}

// The code section of this executable, as a sample of real compiled code.
std::vector<uint8_t> SampleCode()
{
    // Walks the PE headers of the loaded image. Because the image is mapped, sections are read at
    // their virtual address and size, not at their file offsets.
    auto* Base = reinterpret_cast<uint8_t*>(GetModuleHandleW(nullptr));
    auto* Nt = reinterpret_cast<IMAGE_NT_HEADERS*>(Base + reinterpret_cast<IMAGE_DOS_HEADER*>(Base)->e_lfanew);
    auto* S = IMAGE_FIRST_SECTION(Nt);
    for (int I = 0; I < Nt->FileHeader.NumberOfSections; ++I, ++S)
        if (S->Characteristics & IMAGE_SCN_MEM_EXECUTE)
            return std::vector<uint8_t>(Base + S->VirtualAddress, Base + S->VirtualAddress + S->Misc.VirtualSize);
    // An empty result makes main give up with exit code 1.
    return {};
}

// Plants Match near the end of the region, checks that both scans find it, times them, then wipes
// it. Pattern needs at least one entry that is not SigAny, or the search for K runs off its end.
void RunCase(const char* Name, uint8_t* Region, const std::vector<int16_t>& Pattern, const std::vector<uint8_t>& Match)
{
    // 16,777,216 - 4,096 puts the match at offset 16,773,120.
    const size_t At = RegionSize - 4096;
    std::memcpy(Region + At, Match.data(), Match.size());
    size_t K = 0;
    while (Pattern[K] == SigAny) ++K;

    void* A = FindMethodPtr(Region, Pattern, 0x10000);
    const uint8_t* B = MemchrScan(Region, Region + RegionSize, Pattern, K);
    // An earlier chance match in the sampled code would show up here as well. The run goes on
    // after the message, so timings printed below it may not cover the full distance.
    if (A != Region + At || B != Region + At) std::printf("bench %s: MISMATCH engine=%p memchr=%p want=%p\n", Name, A, B, Region + At);

    // Counts how often the anchor byte occurs ahead of the planted one, which is how often the
    // memchr scan has to stop and compare. The range ends just before At + K, so the real match is
    // left out.
    long long Candidates = 0;
    for (size_t I = K; I < At + K; ++I) Candidates += Region[I] == static_cast<uint8_t>(Pattern[K]);
    // Storing the result in a volatile pointer keeps the compiler from dropping the calls.
    bench::Compare(Name, static_cast<int64_t>(RegionSize),
                   [&] { void* volatile R = FindMethodPtr(Region, Pattern, 0x10000); (void)R; },
                   [&] { const void* volatile R = MemchrScan(Region, Region + RegionSize, Pattern, K); (void)R; });
    bench::Count(Name, "first_byte_candidates", Candidates);
    // Removes the planted bytes so that they cannot match in a later case. The sampled code that
    // was there is not put back.
    std::memset(Region + At, 0x90, Match.size());
}

} // namespace

int main()
{
    auto* Region = static_cast<uint8_t*>(VirtualAlloc(nullptr, RegionSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    const std::vector<uint8_t> Code = SampleCode();
    if (Region == nullptr || Code.empty()) return 1;
    // Repeats the sample until the region is full and clips the last copy: 3 MiB of code gives
    // five whole copies and 1 MiB of a sixth.
    for (size_t I = 0; I < RegionSize; I += Code.size()) std::memcpy(Region + I, Code.data(), std::min(Code.size(), RegionSize - I));
    DWORD Old;
    // The region stays writable because RunCase still plants and wipes matches in it.
    VirtualProtect(Region, RegionSize, PAGE_EXECUTE_READWRITE, &Old);
    std::printf("note: host = FindMethodPtr (first-byte loop), new = memchr-first-byte scan; "
                "region %zu bytes of this executable's code, match %d bytes before the end\n", RegionSize, 4096);

    // A common first byte (mov r32, r/m32) and a rarer one; wildcards where a real signature varies.
    RunCase("signature.first_byte_8B", Region,
            {0x8B, 0x45, SigAny, 0x8B, 0x80, SigAny, SigAny, SigAny, SigAny, 0xE8, SigAny, SigAny, SigAny, SigAny, 0xA9, 0x5C, 0x3E},
            {0x8B, 0x45, 0x08, 0x8B, 0x80, 0x10, 0, 0, 0, 0xE8, 1, 2, 3, 4, 0xA9, 0x5C, 0x3E});
    // The two leading wildcards make K 2, so the memchr scan looks for 0x55 and steps back over
    // 0x12 and 0x34.
    RunCase("signature.first_byte_55", Region,
            {SigAny, SigAny, 0x55, 0x8B, 0xEC, 0x83, 0xC4, 0xF0, 0x53, 0x56, 0x57, 0x8B, 0xF1, 0x3E, 0xA5},
            {0x12, 0x34, 0x55, 0x8B, 0xEC, 0x83, 0xC4, 0xF0, 0x53, 0x56, 0x57, 0x8B, 0xF1, 0x3E, 0xA5});
    RunCase("signature.first_byte_F7", Region,
            {0xF7, 0x3D, SigAny, SigAny, SigAny, SigAny, 0x11, 0x22},
            {0xF7, 0x3D, 0, 0, 0, 0, 0x11, 0x22});
    // MEM_RELEASE requires a size of 0 and frees the whole reservation.
    VirtualFree(Region, 0, MEM_RELEASE);
    return 0;
}
