// "Debugger.CRTL" on the stand-in kernel's C run-time routines, and the processor-chosen moves it
// uses: the same bytes and answers as the kernel's routines, the scan bounded by its region.
#include "tests/support/PatchFixture.h"

#include "patches/debugger/DebuggerPatches.h"
#include "patches/rtl/FastMove.h"
#include "tests/support/CodeSites.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace testsupport;

namespace {

const wchar_t kKernel[] = L"bordbk140N.dll";

using TMove = void* (*)(void*, const void*, size_t);
using TFill = void* (*)(void*, int, size_t);
using TCompare = int (*)(const char*, const char*);
using TChr = void* (*)(const void*, int, size_t);

std::vector<uint8_t> Pattern(size_t N)
{
    std::vector<uint8_t> V(N);
    for (size_t I = 0; I < N; ++I) V[I] = static_cast<uint8_t>(I * 7 + 3);
    return V;
}

// Every move of 0..70 bytes from offset 40 to each of 0..80 in a 160-byte block (overlapping both
// ways, and apart), with Move(Dest, Source, Count); the blocks afterwards, in order.
template <typename F>
std::vector<uint8_t> Moves(F Move)
{
    std::vector<uint8_t> All;
    for (size_t N = 0; N <= 70; N += 1)
        for (size_t To = 0; To <= 80; To += (N < 20 ? 1 : 7)) {
            std::vector<uint8_t> B = Pattern(160);
            void* R = Move(B.data() + To, B.data() + 40, N);
            EXPECT_EQ(R, B.data() + To);
            All.insert(All.end(), B.begin(), B.end());
        }
    return All;
}

int Sign(int V) { return (V > 0) - (V < 0); }

} // namespace

TEST(FastMove, EveryCandidateMovesAsMemmove)
{
    FastcodeCPUID::Initialize();
    FastMove::Initialize();
    EXPECT_EQ(FastMove::MoveProc == &FastMoveSse2, FastcodeCPUID::Features().Sse2);
    const std::vector<uint8_t> Expected = Moves([](void* D, const void* S, size_t N) { return std::memmove(D, S, N); });
    for (TMoveProc P : {&FastMoveSse2, &FastMoveRepMovsb, &FastMoveDword}) {
        auto Got = Moves([P](void* D, const void* S, size_t N) { P(S, D, static_cast<int>(N)); return D; });
        EXPECT_EQ(Got, Expected);
        // Large blocks both ways, and a negative count that moves nothing.
        for (size_t Shift : {1u, 4096u}) {
            std::vector<uint8_t> A = Pattern(70000), B = A;
            P(A.data() + Shift, A.data(), 65536); // Move(Source, Dest, Count)
            std::memmove(B.data(), B.data() + Shift, 65536);
            EXPECT_EQ(A, B);
            P(A.data(), A.data() + Shift, 65536);
            std::memmove(B.data() + Shift, B.data(), 65536);
            EXPECT_EQ(A, B);
        }
        std::vector<uint8_t> A = Pattern(16), B = A;
        P(A.data() + 1, A.data(), -5);
        EXPECT_EQ(A, B);
    }
}

TEST(CRtl, ScanComparesOnlyWithinTheRegion)
{
    // Two pages, the second inaccessible: routine starts near the end of the first.
    SYSTEM_INFO Si;
    GetSystemInfo(&Si);
    auto* Base = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * Si.dwPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(Base, nullptr);
    DWORD Old;
    VirtualProtect(Base + Si.dwPageSize, Si.dwPageSize, PAGE_NOACCESS, &Old);
    uint8_t* E = Base + Si.dwPageSize;
    ASSERT_NE(LoadStandIn(kKernel), nullptr);
    auto* Memcpy = static_cast<const uint8_t*>(ModuleExport(kKernel, "StandInMemcpy"));
    ASSERT_NE(Memcpy, nullptr);
    std::memset(Base, 0xCC, Si.dwPageSize);

    // A memcpy cut off by the end is no match, and nothing beyond the end is read.
    std::memcpy(E - 20, Memcpy, 20);
    TCRtlTargets T{};
    ScanCRtl(Base, E, T);
    EXPECT_EQ(T.Routine[0], nullptr);
    // One that ends exactly there is.
    std::memcpy(E - 36, Memcpy, 36);
    T = {};
    ScanCRtl(Base, E, T);
    EXPECT_EQ(T.Routine[0], E - 36);
    // memmove and memset count only after memcpy; each routine is taken once, the first found.
    auto* Memmove = static_cast<const uint8_t*>(ModuleExport(kKernel, "StandInMemmove"));
    auto* Memset = static_cast<const uint8_t*>(ModuleExport(kKernel, "StandInMemset"));
    auto* Stricmp = static_cast<const uint8_t*>(ModuleExport(kKernel, "StandInStricmp"));
    auto* Memchr = static_cast<const uint8_t*>(ModuleExport(kKernel, "StandInMemchr"));
    std::memset(Base, 0xCC, Si.dwPageSize);
    std::memcpy(Base + 0, Memmove, 74);
    std::memcpy(Base + 100, Memset, 138);
    std::memcpy(Base + 300, Memcpy, 36);
    std::memcpy(Base + 400, Memmove, 74);
    std::memcpy(Base + 500, Memcpy, 36);
    std::memcpy(Base + 600, Stricmp, 71);
    std::memcpy(Base + 700, Memchr, 30);
    std::memcpy(Base + 800, Memset, 138);
    T = {};
    ScanCRtl(Base, E, T);
    EXPECT_EQ(T.Routine[0], Base + 300);
    EXPECT_EQ(T.Routine[1], Base + 600);
    EXPECT_EQ(T.Routine[2], Base + 700);
    EXPECT_EQ(T.Routine[3], Base + 400);
    EXPECT_EQ(T.Routine[4], Base + 800);
    // A bare prologue in the last three bytes.
    std::memset(Base, 0xCC, Si.dwPageSize);
    E[-3] = 0x55, E[-2] = 0x8B, E[-1] = 0xEC;
    T = {};
    ScanCRtl(Base, E, T);
    for (auto* R : T.Routine) EXPECT_EQ(R, nullptr);
    VirtualFree(Base, 0, MEM_RELEASE);
}

TEST(CRtl, RoutinesReplacedWithTheSameResults)
{
    ASSERT_NE(LoadStandIn(kKernel), nullptr);
    const char* Names[5] = {"StandInMemcpy", "StandInStricmp", "StandInMemchr", "StandInMemmove", "StandInMemset"};
    uint8_t* R[5];
    for (int I = 0; I < 5; ++I) ASSERT_NE(R[I] = static_cast<uint8_t*>(ModuleExport(kKernel, Names[I])), nullptr);
    auto Memcpy = reinterpret_cast<TMove>(R[0]);
    auto Stricmp = reinterpret_cast<TCompare>(R[1]);
    auto Memchr = reinterpret_cast<TChr>(R[2]);
    auto Memmove = reinterpret_cast<TMove>(R[3]);
    auto Memset = reinterpret_cast<TFill>(R[4]);

    struct { const char* A; const char* B; int Sign; } Compares[] = {
        {"_", "a", 1}, {"abc", "ABC", 0}, {"abc", "ab", 1}, {"ab", "abc", -1}, {"", "", 0}, {"Zeta", "alpha", 1},
        {"[", "z", 1}, {"Debug.Hook", "DEBUG.HOOK", 0}};
    auto Run = [&](std::vector<int>& Signs, std::vector<uint8_t>& Bytes) {
        for (const auto& C : Compares) Signs.push_back(Sign(Stricmp(C.A, C.B)));
        Bytes = Moves(Memmove);
        auto Copies = Moves([&](void* D, const void* S, size_t N) {
            // memcpy only where the blocks are apart
            uint8_t* Dd = static_cast<uint8_t*>(D); const uint8_t* Ss = static_cast<const uint8_t*>(S);
            return (Dd + N <= Ss || Ss + N <= Dd) ? Memcpy(D, S, N) : std::memmove(D, S, N);
        });
        Bytes.insert(Bytes.end(), Copies.begin(), Copies.end());
        for (size_t N : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 100u}) {
            std::vector<uint8_t> B = Pattern(120);
            EXPECT_EQ(Memset(B.data() + 3, 0x1A5, N), B.data() + 3);
            Bytes.insert(Bytes.end(), B.begin(), B.end());
        }
        const char Text[] = "find the x here";
        EXPECT_EQ(Memchr(Text, 'x', sizeof Text), Text + 9);
        EXPECT_EQ(Memchr(Text, 'q', sizeof Text), nullptr);
    };
    std::vector<int> HostSigns;
    std::vector<uint8_t> HostBytes;
    Run(HostSigns, HostBytes);
    for (size_t I = 0; I < sizeof Compares / sizeof Compares[0]; ++I) EXPECT_EQ(HostSigns[I], Compares[I].Sign) << I;

    // stricmp alone broken: failed, none of the five changed.
    auto Snapshot = [&] {
        std::vector<uint8_t> V;
        for (auto* P : R) V.insert(V.end(), P, P + 16);
        return V;
    };
    {
        ResetRegistry();
        const std::vector<uint8_t> Before = Snapshot();
        {
            TBrokenByte Break(R[1] + 10);
            DebuggerCRtl::Install();
        }
        EXPECT_EQ(Snapshot(), Before);
        EXPECT_EQ(PatchState(L"Debugger.CRTL"), "failed ");
    }

    ResetRegistry();
    FastcodeCPUID::Initialize();
    FastMove::Initialize();
    DebuggerCRtl::Install();
    EXPECT_EQ(PatchState(L"Debugger.CRTL"), "applied");
    for (int I : {0, 1, 3, 4}) EXPECT_EQ(R[I][0], 0xE9) << Names[I];
    EXPECT_EQ(R[2][0], 0x55) << "memchr stays";

    ResetCounter(kKernel, "ToUpperCalls");
    std::vector<int> Signs;
    std::vector<uint8_t> Bytes;
    Run(Signs, Bytes);
    EXPECT_EQ(Signs, HostSigns);
    EXPECT_EQ(Bytes, HostBytes);
    EXPECT_EQ(Counter(kKernel, "ToUpperCalls"), 0);

    // Finalization puts the kernel's routines back.
    DebuggerCRtl::Finalize();
    for (int I : {0, 1, 3, 4}) EXPECT_EQ(R[I][0], 0x55) << Names[I];
    EXPECT_EQ(Sign(Stricmp("_", "a")), 1);
    EXPECT_GT(Counter(kKernel, "ToUpperCalls"), 0);
}
