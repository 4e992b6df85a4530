// "Compiler.Memory.Shrink" on the stand-in compiler's memory manager: every cut of a pool of several
// blocks (and of an empty pool) leaves the pool, its chain and the free memory as the compiler's own
// walk leaves them, before installation against after. A broken anchor runs in a process of its own
// (BREVANTO_SHRINK_CASE).
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "delphi/DccStructs.h"
#include "patches/compiler/CompilerShrinkUnitMemory.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char* Case() { return std::getenv("BREVANTO_SHRINK_CASE"); }
constexpr wchar_t kDcc[] = L"dcc140.dll";
constexpr wchar_t kId[] = L"Compiler.Memory.Shrink";

template <typename F>
F Dcc(const char* Name)
{
    return testsupport::StandIn<F>(kDcc, Name);
}

// What a cut leaves, in terms that do not depend on addresses: blocks by their place in the chain
// the pool had before the cut (-1: none of them).
struct TPoolState {
    std::vector<int> Chain;
    int Last;
    uint32_t BaseOffset;
    int BlockStart;
    intptr_t Top, Limit;  // from BlockStart's memory
    int64_t Freed;        // bytes that became free memory
    bool operator==(const TPoolState&) const = default;
};

int64_t FreeBytes()
{
    int64_t n = 0;
    auto** list = reinterpret_cast<TDccBlock**>(Dcc<void** (*)(int)>("StandInMemoryVariable")(2));
    for (const TDccBlock* f = *list; f; f = f->Next) n += f->Size;
    return n;
}

// Requests that each start a block of their own: blocks of several sizes.
const uint32_t kRequests[] = {0x4000, 0x6000, 0x4010, 0x9000, 0x4000};

TDccPool* NewPool(int Blocks, std::vector<TDccBlock*>& Chain)
{
    auto* pool = Dcc<TDccPool* (*)()>("StandInNewPool")();
    for (int i = 0; i < Blocks; ++i) Dcc<void* (*)(TDccPool*, uint32_t)>("StandInPoolAlloc")(pool, kRequests[i]);
    Chain.clear();
    for (TDccBlock* b = pool->FirstBlock; b; b = b->Next) Chain.push_back(b);
    return pool;
}

TPoolState Cut(int Blocks, int32_t NewSize)
{
    // The compiler's end of a compilation joins the free memory: every cut starts from the same.
    Dcc<void (*)()>("ClearCompState")();
    std::vector<TDccBlock*> chain;
    TDccPool* pool = NewPool(Blocks, chain);
    EXPECT_EQ(chain.size(), size_t(Blocks));
    auto place = [&](const TDccBlock* b) {
        for (size_t i = 0; i < chain.size(); ++i)
            if (chain[i] == b) return int(i);
        return -1;
    };
    auto placeOfMemory = [&](const uint8_t* p) {
        for (size_t i = 0; i < chain.size(); ++i)
            if (chain[i]->Start == p) return int(i);
        return -1;
    };
    const int64_t freeBefore = FreeBytes();
    uint8_t* const blockStartBefore = pool->BlockStart;
    Dcc<void (*)(TDccPool*, int32_t)>("StandInShrinkPool")(pool, NewSize);
    TPoolState s{};
    for (TDccBlock* b = pool->FirstBlock; b; b = b->Next) s.Chain.push_back(place(b));
    s.Last = place(pool->LastBlock);
    s.BaseOffset = pool->BaseOffset;
    s.BlockStart = pool->BlockStart == blockStartBefore ? -2 : placeOfMemory(pool->BlockStart);
    s.Top = pool->Top - pool->BlockStart;
    s.Limit = pool->Limit - pool->BlockStart;
    s.Freed = FreeBytes() - freeBefore;
    Dcc<void (*)(TDccPool*)>("StandInReleasePool")(pool);
    return s;
}

// Every cut of a pool of 5 blocks from below 0 to past its end, and cuts of smaller and empty pools.
std::vector<TPoolState> AllCuts(std::vector<int32_t>& Sizes)
{
    std::vector<TPoolState> out;
    Sizes.clear();
    uint32_t total = 0;
    {
        Dcc<void (*)()>("ClearCompState")();
        std::vector<TDccBlock*> chain;
        TDccPool* pool = NewPool(5, chain);
        for (TDccBlock* b : chain) total += b->Size;
        Dcc<void (*)(TDccPool*)>("StandInReleasePool")(pool);
    }
    for (int32_t n = -16; n <= int32_t(total) + 16; ++n) Sizes.push_back(n);
    for (int32_t n : Sizes) out.push_back(Cut(5, n));
    for (int blocks : {0, 1, 2})
        for (int32_t n : {0, 1, 0x3FFF, 0x4000, 0x4001, 0x9FFF, 0xA000, 0xA001, 0x20000})
            out.push_back(Cut(blocks, n));
    return out;
}

class ShrinkEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_NE(testsupport::LoadStandIn(kDcc), nullptr); }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ShrinkEnvironment);

TEST(ShrinkPool, EveryCutLeavesTheCompilersPoolStateAfterInstallation)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    std::vector<int32_t> sizes;
    const std::vector<TPoolState> host = AllCuts(sizes);
    // The host's walk: a cut inside block k keeps blocks 0..k, the rest becomes free memory.
    ASSERT_GT(sizes.size(), 0x1B010u);
    const TPoolState& inSecond = host[16 + 0x4001];
    EXPECT_EQ(inSecond.Chain, (std::vector<int>{0, 1}));
    EXPECT_EQ(inSecond.Top, 1);
    EXPECT_GT(inSecond.Freed, 0);

    auto* entry = static_cast<uint8_t*>(Dcc<void* (*)(const char*)>("StandInMemoryRoutine")("ShrinkPool"));
    CompilerShrinkUnitMemory::Initialize();
    RunDeferredInstallers();
    ASSERT_EQ(testsupport::PatchState(kId), "applied");
    ASSERT_EQ(entry[0], 0xE9);
    EXPECT_EQ(testsupport::RelTarget(entry), reinterpret_cast<const uint8_t*>(&CompilerShrinkUnitMemory::ShrinkPool));

    std::vector<int32_t> again;
    const std::vector<TPoolState> patched = AllCuts(again);
    ASSERT_EQ(patched.size(), host.size());
    for (size_t i = 0; i < host.size(); ++i)
        ASSERT_EQ(patched[i], host[i]) << "cut " << (i < sizes.size() ? sizes[i] : -1) << " (case " << i << ")";
}

TEST(BrokenAnchor, LeavesThePatchFailedAndTheCompilerAlone)
{
    if (!Case()) GTEST_SKIP() << "runs with BREVANTO_SHRINK_CASE set";
    const int offset = std::strcmp(Case(), "Entry") == 0 ? 8 : std::strcmp(Case(), "Call") == 0 ? 24 : -1;
    ASSERT_GE(offset, 0) << Case();
    auto* entry = static_cast<uint8_t*>(Dcc<void* (*)(const char*)>("StandInMemoryRoutine")("ShrinkPool"));
    testsupport::TBrokenByte broken(entry + offset);
    const testsupport::TCodeSnapshot code(testsupport::ModuleCode(GetModuleHandleW(kDcc)));
    CompilerShrinkUnitMemory::Initialize();
    RunDeferredInstallers();
    EXPECT_EQ(testsupport::PatchState(kId), "failed ");
    EXPECT_TRUE(code.Unchanged());
}

}  // namespace
