// "RTL.FindHInstance" against the stand-in rtl140.bpl: the host's FindHInstance and the ring on the
// same addresses (nil, modules, heap, a free region, reserved and committed pages of one
// reservation); 17 regions evict the oldest; lookups from a worker thread leave the ring alone; a
// free-region query does not hide the modules below it; an unload empties the module's entries,
// also while another thread unloads during main-thread lookups; finalization restores the entry
// and removes the callback. VirtualQuery is counted at this executable's import cell, which the
// replacement calls through. Runs in a process of its own.
#include "tests/patches_rtl/RtlCalls.h"

#include "delphi/RtlSystem.h"
#include "engine/ImportHooking.h"
#include "patches/rtl/FindHInstanceCache.h"
#include "standin/kit/Workbench.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace testsupport;

namespace {

const wchar_t kId[] = L"RTL.FindHInstance";
const wchar_t kRtl[] = L"rtl140.bpl";

std::atomic<long> Queries{0};
decltype(&VirtualQuery) RealVirtualQuery = nullptr;
SIZE_T WINAPI CountingVirtualQuery(LPCVOID A, PMEMORY_BASIC_INFORMATION M, SIZE_T L)
{
    ++Queries;
    return RealVirtualQuery(A, M, L);
}

void CountQueries()
{
    if (RealVirtualQuery) return;
    RealVirtualQuery =
        reinterpret_cast<decltype(&VirtualQuery)>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "VirtualQuery"));
    ASSERT_TRUE(ReplaceDllImport(GetModuleHandleW(nullptr), L"kernel32.dll", reinterpret_cast<const void*>(RealVirtualQuery),
                                 reinterpret_cast<const void*>(&CountingVirtualQuery)));
}

HINSTANCE Find(const void* Address)
{
    return HostCall<HINSTANCE(const void*)>(rtlcalls::Export(rtlsystem::kFindHInstance), Address);
}

// Distinct committed regions, each of one page.
std::vector<uint8_t*> Regions(int N)
{
    std::vector<uint8_t*> R;
    for (int I = 0; I < N; ++I)
        R.push_back(static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)));
    return R;
}

class FindHInstance : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadStandIn(kRtl));
        ResetRegistry();
        CountQueries();
    }
};

TEST_F(FindHInstance, FindPhaseNamesEveryAnchor)
{
    FindHInstanceCache::TInstanceTargets T;
    TProcessModules Real;
    EXPECT_TRUE(FindHInstanceCache::FindTargets(Real, T));
    EXPECT_EQ(rtlcalls::MissingAnchors(&FindHInstanceCache::Finders), L"");
    const std::wstring All = rtlcalls::MissingWithout(kRtl, [&](TFindContext& C) { FindHInstanceCache::FindTargets(C, T); });
    EXPECT_EQ(All, L"System.FindHInstance;System.AddModuleUnloadProc;System.RemoveModuleUnloadProc;System.MainThreadID;");
}

TEST_F(FindHInstance, RingAgreesWithHostAndRemembersCommittedRegionsOnly)
{
    HMODULE Rtl = GetModuleHandleW(kRtl);
    // One reservation of 4 pages, the last two committed; a free region high up.
    auto* Reserved = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4 * 4096, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(VirtualAlloc(Reserved + 2 * 4096, 2 * 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
    uint8_t* Free = reinterpret_cast<uint8_t*>(Rtl);
    MEMORY_BASIC_INFORMATION M{};
    while (VirtualQuery(Free, &M, sizeof M) && M.State != MEM_FREE) Free = static_cast<uint8_t*>(M.BaseAddress) + M.RegionSize;
    ASSERT_EQ(M.State, DWORD(MEM_FREE)) << "no free region above rtl140.bpl";
    std::vector<uint8_t*> Heap = Regions(1);
    const void* Addresses[] = {
        nullptr, reinterpret_cast<uint8_t*>(Rtl) + 0x1000, rtlcalls::Export(rtlsystem::kFindHInstance),
        GetModuleHandleW(nullptr), Heap[0] + 17, Free + 100, Reserved + 10, Reserved + 2 * 4096 + 5,
        Reserved + 3 * 4096 + 5, Reserved + 4096 + 9, Free + 100, reinterpret_cast<uint8_t*>(Rtl) + 0x1004,
    };
    std::vector<HINSTANCE> Host;
    for (const void* A : Addresses) Host.push_back(Find(A));
    EXPECT_EQ(Host[1], Rtl);
    EXPECT_EQ(Host[5], nullptr);
    EXPECT_EQ(Host[6], nullptr);
    EXPECT_EQ(Host[7], reinterpret_cast<HINSTANCE>(Reserved));

    FindHInstanceCache::Install();
    ASSERT_EQ(PatchState(kId), "applied");
    EXPECT_TRUE(rtlcalls::Redirected(rtlsystem::kFindHInstance));
    ResetCounter(kRtl, "FindHInstanceCalls");
    for (int Round = 0; Round < 2; ++Round)
        for (size_t I = 0; I < std::size(Addresses); ++I)
            EXPECT_EQ(Find(Addresses[I]), Host[I]) << "round " << Round << " address #" << I;
    EXPECT_EQ(Counter(kRtl, "FindHInstanceCalls"), 0);

    // Remembered: a second lookup in a found region asks nothing; a free or reserved page is asked
    // every time (answer 0).
    Queries = 0;
    Find(reinterpret_cast<uint8_t*>(Rtl) + 0x1008);
    Find(Reserved + 3 * 4096 + 99);
    EXPECT_EQ(Queries, 0);
    Find(Free + 200);
    Find(Reserved + 50);
    EXPECT_EQ(Queries, 2);

    // Sixteen regions fit, the seventeenth evicts the oldest.
    std::vector<uint8_t*> R = Regions(17);
    Queries = 0;
    for (uint8_t* P : R) EXPECT_EQ(Find(P + 1), reinterpret_cast<HINSTANCE>(P));
    EXPECT_EQ(Queries, 17);
    for (size_t I = 1; I < R.size(); ++I) EXPECT_EQ(Find(R[I] + 2), reinterpret_cast<HINSTANCE>(R[I]));
    EXPECT_EQ(Queries, 17);
    EXPECT_EQ(Find(R[0] + 3), reinterpret_cast<HINSTANCE>(R[0]));
    EXPECT_EQ(Queries, 18);

    // A worker thread queries every time and leaves the ring as it was.
    std::vector<uint8_t*> W = Regions(1);
    HINSTANCE FromWorker = nullptr;
    std::thread([&] {
        FromWorker = Find(W[0] + 1);
        Find(W[0] + 2);
    }).join();
    EXPECT_EQ(FromWorker, reinterpret_cast<HINSTANCE>(W[0]));
    EXPECT_EQ(Queries, 20);
    Find(W[0] + 3); // not cached by the worker
    EXPECT_EQ(Queries, 21);

    FindHInstanceCache::Finalize();
    EXPECT_FALSE(rtlcalls::Redirected(rtlsystem::kFindHInstance));
    EXPECT_EQ(StandIn<int (*)()>(kRtl, "StandInModuleUnloadProcCount")(), 0);
    ResetCounter(kRtl, "FindHInstanceCalls");
    EXPECT_EQ(Find(Addresses[1]), Rtl);
    EXPECT_EQ(Counter(kRtl, "FindHInstanceCalls"), 1);
    for (uint8_t* P : R) VirtualFree(P, 0, MEM_RELEASE);
}

TEST_F(FindHInstance, UnloadEmptiesTheModulesEntriesAlsoFromAnotherThread)
{
    const std::wstring Path = workbench::TestBinDir() + L"\\ResFixtureA.dll";
    auto Unload = reinterpret_cast<void(__attribute__((regparm(3))) *)(HMODULE)>(rtlcalls::Export(rtlsystem::kUnloadPackage));
    FindHInstanceCache::Install();
    ASSERT_EQ(PatchState(kId), "applied");

    HMODULE A = LoadLibraryW(Path.c_str());
    ASSERT_NE(A, nullptr);
    const uint8_t* InA = reinterpret_cast<uint8_t*>(A) + 0x1000;
    EXPECT_EQ(Find(InA), A);
    Unload(A);
    ASSERT_EQ(GetModuleHandleW(L"ResFixtureA.dll"), nullptr);
    EXPECT_EQ(Find(InA), nullptr); // the stock answer for a free page, not the forgotten module

    // Unloads on a worker while the main thread looks up modules and the fixture's range.
    HMODULE Rtl = GetModuleHandleW(kRtl);
    HMODULE Self = GetModuleHandleW(nullptr);
    std::atomic<bool> Stop{false};
    std::atomic<int> Cycles{0};
    std::thread Worker([&] {
        while (!Stop) {
            if (HMODULE M = LoadLibraryW(Path.c_str())) Unload(M);
            ++Cycles;
        }
    });
    int Wrong = 0;
    for (int I = 0; I < 5000 && (I < 1000 || Cycles < 10); ++I) {
        Wrong += Find(reinterpret_cast<uint8_t*>(Rtl) + 0x1000 + (I & 0xFFF)) != Rtl;
        Wrong += Find(reinterpret_cast<uint8_t*>(Self) + 0x1000) != Self;
        const HINSTANCE F = Find(InA); // the fixture or nothing, never anything else
        Wrong += F != nullptr && F != reinterpret_cast<HINSTANCE>(const_cast<uint8_t*>(InA) - 0x1000);
    }
    Stop = true;
    Worker.join();
    EXPECT_EQ(Wrong, 0);
    EXPECT_GT(Cycles, 0);
    FindHInstanceCache::Finalize();
}

} // namespace
