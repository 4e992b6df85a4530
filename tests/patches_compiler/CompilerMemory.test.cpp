// The compiler's memory manager in the stand-in (pools, block records, the record allocator, block
// and chain release, the linear pool-of-address walk) and the plug-in's address-owner index, whose
// answers are checked against a linear walk over the same blocks.
#include "delphi/DccStructs.h"
#include "engine/Signatures.h"
#include "patches/compiler/CompilerMemory.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" {
TDccPool* StandInNewPool();
void StandInReleasePool(TDccPool* P);
void* StandInPoolAlloc(TDccPool* P, uint32_t Size);
TDccPool* StandInPoolOfAddress(const void* A);
void StandInChainRelease(TDccBlock* B);
void StandInBlockRelease(TDccBlock* B);
TDccBlock* StandInBlockRecordAlloc();
void** StandInMemoryVariable(int Index);
void* StandInMemoryRoutine(const char* Name);
LONG StandInPoolBlocksMade();
}

namespace {

enum { VarPoolList, VarChunks, VarFreeBlocks, VarSpare, VarRecordFreeList };

HMODULE Dcc() { return GetModuleHandleW(L"dcc140.dll"); }

template <size_t N>
void* FindOnce(const int16_t (&Sig)[N])
{
    void* p = FindMethodPtr(Dcc(), Sig, 0x10000);
    if (p && FindMethodPtr(static_cast<uint8_t*>(p) + 1, Sig, 0x10000)) return nullptr;
    return p;
}

uint32_t Read32(const void* P, size_t Offset)
{
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(P) + Offset, 4);
    return v;
}

size_t FreeRecords()
{
    size_t n = 0;
    for (auto* r = static_cast<TDccBlock*>(*StandInMemoryVariable(VarRecordFreeList)); r; r = r->Next) ++n;
    return n;
}

TEST(DccMemory, EachRoutineMatchesOnceWithTheOperandsThePatchesRead)
{
    ASSERT_NE(Dcc(), nullptr);
    struct {
        const char* Name;
        void* Found;
    } const cases[] = {
        {"BlockRecordAlloc", FindOnce(DccMemorySigs::BlockRecordAlloc)},
        {"RecordRelease", FindOnce(DccMemorySigs::RecordRelease)},
        {"BlockRecordChunk", FindOnce(DccMemorySigs::BlockRecordChunk)},
        {"PoolAlloc", FindOnce(DccMemorySigs::PoolAlloc)},
        {"BlockRelease", FindOnce(DccMemorySigs::BlockRelease)},
        {"ChainRelease", FindOnce(DccMemorySigs::ChainRelease)},
        {"PoolOfAddress", FindOnce(DccMemorySigs::PoolOfAddress)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.Found, StandInMemoryRoutine(c.Name)) << c.Name;

    const void* alloc = StandInMemoryRoutine("BlockRecordAlloc");
    const void* chunk = StandInMemoryRoutine("BlockRecordChunk");
    const auto freeList = reinterpret_cast<uintptr_t>(StandInMemoryVariable(VarRecordFreeList));
    EXPECT_EQ(Read32(alloc, DccMemorySigs::RecordFreeListOffset), freeList);
    EXPECT_EQ(Read32(StandInMemoryRoutine("RecordRelease"), 2), freeList);
    EXPECT_EQ(RelCallTarget(static_cast<const uint8_t*>(alloc) + 9), chunk);
    EXPECT_EQ(Read32(chunk, DccMemorySigs::ChunkSizeOffset), DccBlockChunkSize);
    EXPECT_EQ(static_cast<const uint8_t*>(chunk)[DccMemorySigs::StrideOffset], DccBlockRecordSize);
    EXPECT_EQ(Read32(StandInMemoryRoutine("PoolOfAddress"), DccMemorySigs::PoolListOffset),
              reinterpret_cast<uintptr_t>(StandInMemoryVariable(VarPoolList)));
    // The three chains follow the pool-list variable.
    for (int i = VarChunks; i <= VarSpare; ++i)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(StandInMemoryVariable(i)),
                  reinterpret_cast<uintptr_t>(StandInMemoryVariable(VarPoolList)) + 4 * i);
}

TEST(DccMemory, RecordsComeHundredPerChunkAndReleasedOnesFirst)
{
    while (FreeRecords()) StandInBlockRecordAlloc();
    // An empty free list: a new chunk, whose last record is the answer and the 99 others follow.
    TDccBlock* last = StandInBlockRecordAlloc();
    ASSERT_EQ(FreeRecords(), 99u);
    auto* base = reinterpret_cast<uint8_t*>(last) - 99 * DccBlockRecordSize;
    for (int i = 0; i < 99; ++i) EXPECT_EQ(reinterpret_cast<uint8_t*>(StandInBlockRecordAlloc()), base + i * DccBlockRecordSize);
    EXPECT_EQ(FreeRecords(), 0u);

    // A released record is the next one handed out.
    auto* release = reinterpret_cast<void(__attribute__((regparm(3))) *)(TDccBlock*)>(StandInMemoryRoutine("RecordRelease"));
    TDccBlock* r = reinterpret_cast<TDccBlock*>(base + 5 * DccBlockRecordSize);
    release(r);
    EXPECT_EQ(FreeRecords(), 1u);
    EXPECT_EQ(StandInBlockRecordAlloc(), r);
}

// Every block of every pool, the way the compiler walks them.
std::vector<TDccBlock*> Blocks(TDccPool* P)
{
    std::vector<TDccBlock*> v;
    for (TDccBlock* b = P->FirstBlock; b; b = b->Next) v.push_back(b);
    return v;
}

TEST(DccMemory, PoolsGrowByBlocksAndTheWalkFindsEachAddressesPool)
{
    std::vector<TDccPool*> pools;
    std::vector<std::pair<void*, TDccPool*>> allocations;
    std::mt19937 rng(7);
    const LONG madeBefore = StandInPoolBlocksMade();
    for (int p = 0; p < 6; ++p) pools.push_back(StandInNewPool());
    for (int k = 0; k < 600; ++k) {
        TDccPool* pool = pools[rng() % pools.size()];
        const uint32_t size = (rng() % 8 == 0) ? 0x5000 : 16 + rng() % 400;
        void* a = StandInPoolAlloc(pool, size);
        ASSERT_NE(a, nullptr);
        std::memset(a, 0x5A, size);
        allocations.push_back({a, pool});
        allocations.push_back({static_cast<uint8_t*>(a) + size - 1, pool});
    }
    EXPECT_GT(StandInPoolBlocksMade() - madeBefore, 12);
    for (const auto& [a, pool] : allocations) ASSERT_EQ(StandInPoolOfAddress(a), pool);
    EXPECT_EQ(StandInPoolOfAddress(nullptr), nullptr);
    for (TDccPool* p : pools) {
        const auto chain = Blocks(p);
        EXPECT_EQ(p->LastBlock, chain.back());
        uint32_t before = 0;
        for (size_t i = 0; i + 1 < chain.size(); ++i) before += chain[i]->Size;
        EXPECT_EQ(p->BaseOffset, before);
        EXPECT_EQ(p->Limit, p->LastBlock->Start + p->LastBlock->Size);
        // One past a block is not the pool's unless another of its blocks starts there.
        for (TDccBlock* b : chain) {
            TDccPool* owner = StandInPoolOfAddress(b->Start + b->Size);
            if (owner == p) {
                bool adjacent = false;
                for (TDccBlock* c : chain) adjacent |= c->Start == b->Start + b->Size;
                EXPECT_TRUE(adjacent);
            }
        }
    }

    // A released pool's blocks become free memory, which the next pool's growth takes first.
    TDccPool* gone = pools.front();
    const size_t blocks = Blocks(gone).size();
    uint8_t* firstStart = gone->FirstBlock->Start;
    auto freeBlocks = [] {
        size_t n = 0;
        for (auto* b = static_cast<TDccBlock*>(*StandInMemoryVariable(VarFreeBlocks)); b; b = b->Next) ++n;
        return n;
    };
    const size_t freeBefore = freeBlocks();
    StandInReleasePool(gone);
    EXPECT_EQ(freeBlocks(), freeBefore + blocks);
    EXPECT_EQ(StandInPoolOfAddress(firstStart), nullptr);
    TDccPool* again = StandInNewPool();
    void* reused = StandInPoolAlloc(again, 32);
    EXPECT_EQ(freeBlocks(), freeBefore + blocks - 1);
    EXPECT_EQ(StandInPoolOfAddress(reused), again);
    StandInReleasePool(again);
    for (size_t i = 1; i < pools.size(); ++i) StandInReleasePool(pools[i]);
    EXPECT_EQ(StandInPoolOfAddress(allocations.back().first), nullptr);
}

// ---- The address-owner index against a linear walk over the same blocks --------------------------------

struct TFakeBlocks {
    std::vector<TDccOwnedBlock> Blocks;
    std::vector<TDccPool> Pools;

    TDccPool* LinearOwner(uintptr_t A) const
    {
        if (!A) return nullptr;
        for (const auto& b : Blocks)
            if (A - reinterpret_cast<uintptr_t>(b.Block.Start) < b.Block.Size) return b.Owner;
        return nullptr;
    }
};

// Blocks of 1 to 64 KiB with gaps, over the whole 32-bit range (half of them above $80000000),
// chained per pool in address-independent order; pool i's first block holds unit i + 1.
TFakeBlocks MakeBlocks(int Count, int PoolCount, uint32_t Seed)
{
    TFakeBlocks f;
    f.Blocks.resize(Count);
    f.Pools.resize(PoolCount);
    std::mt19937 rng(Seed);
    uintptr_t at = 0x1000;
    const uintptr_t step = 0xF0000000u / Count;
    for (int i = 0; i < Count; ++i) {
        auto& b = f.Blocks[i];
        b.Block.Start = reinterpret_cast<uint8_t*>(at + rng() % 64);
        b.Block.Size = 1 + rng() % 0x10000;
        at += step;
    }
    std::vector<int> order(Count);
    for (int i = 0; i < Count; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<TDccOwnedBlock*> last(PoolCount, nullptr);
    for (int k = 0; k < Count; ++k) {
        auto& b = f.Blocks[order[k]];
        const int p = k % PoolCount;
        b.Owner = &f.Pools[p];
        if (last[p]) {
            last[p]->Block.Next = &b.Block;
        } else {
            f.Pools[p].FirstBlock = &b.Block;
            b.BlockUnit = reinterpret_cast<TUnit*>(static_cast<uintptr_t>(p + 1));
        }
        last[p] = &b;
        f.Pools[p].LastBlock = &b.Block;
    }
    return f;
}

void ExpectSortedNoNil(const TBlockIndex& I)
{
    for (size_t i = 0; i < I.Count(); ++i) {
        ASSERT_NE(I.At(i), nullptr) << i;
        if (i > 0) {
            ASSERT_LT(reinterpret_cast<uintptr_t>(I.At(i - 1)->Block.Start), reinterpret_cast<uintptr_t>(I.At(i)->Block.Start));
        }
    }
}

void ExpectAgreesWithWalk(TBlockIndex& I, const TFakeBlocks& F, uint32_t Seed)
{
    std::vector<uintptr_t> probes = {0, 1, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
    for (const auto& b : F.Blocks) {
        const auto s = reinterpret_cast<uintptr_t>(b.Block.Start);
        probes.insert(probes.end(), {s - 1, s, s + b.Block.Size / 2, s + b.Block.Size - 1, s + b.Block.Size});
    }
    std::mt19937 rng(Seed);
    for (int k = 0; k < 2000; ++k) probes.push_back(rng());
    for (uintptr_t a : probes) {
        ASSERT_EQ(I.PoolOf(reinterpret_cast<void*>(a)), F.LinearOwner(a)) << std::hex << a;
        ASSERT_EQ(I.UnitOf(reinterpret_cast<void*>(a)), TBlockIndex::UnitOfPool(F.LinearOwner(a))) << std::hex << a;
    }
}

TEST(BlockIndex, EveryAddressGetsTheLinearWalksOwnerAcrossTheWholeAddressRange)
{
    for (const auto& [count, pools] : {std::pair{1, 1}, std::pair{2, 2}, std::pair{97, 5}, std::pair{1500, 300}}) {
        TFakeBlocks f = MakeBlocks(count, pools, static_cast<uint32_t>(count));
        TBlockIndex index;
        std::vector<TDccOwnedBlock*> shuffled;
        for (auto& b : f.Blocks) shuffled.push_back(&b);
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
        for (auto* b : shuffled) ASSERT_TRUE(index.Insert(b));
        ExpectSortedNoNil(index);
        ExpectAgreesWithWalk(index, f, 11);
    }
}

TEST(BlockIndex, OneBlockHighAndOneLowFarApartAreBothFound)
{
    TDccPool low{}, high{};
    TDccOwnedBlock a{{nullptr, 0x100, reinterpret_cast<uint8_t*>(0x00400000)}, &low, nullptr};
    TDccOwnedBlock b{{nullptr, 0x100, reinterpret_cast<uint8_t*>(0xC0000000u)}, &high, nullptr};
    TBlockIndex index;
    ASSERT_TRUE(index.Insert(&b));
    ASSERT_TRUE(index.Insert(&a));
    EXPECT_EQ(index.PoolOf(reinterpret_cast<void*>(0x00400010)), &low);
    EXPECT_EQ(index.PoolOf(reinterpret_cast<void*>(0xC00000FFu)), &high);
    EXPECT_EQ(index.PoolOf(reinterpret_cast<void*>(0xC0000100u)), nullptr);
    EXPECT_EQ(index.PoolOf(reinterpret_cast<void*>(0x003FFFFF)), nullptr);
    EXPECT_EQ(index.PoolOf(reinterpret_cast<void*>(0x80000000u)), nullptr);
}

TEST(BlockIndex, ABlockInsideAnIndexedOneIsNotEnteredAndTheAddressZeroHasNoOwner)
{
    TDccPool p{};
    TDccOwnedBlock outer{{nullptr, 0x1000, nullptr}, &p, nullptr};
    TDccOwnedBlock inner{{nullptr, 0x10, reinterpret_cast<uint8_t*>(0x800)}, &p, nullptr};
    TBlockIndex index;
    ASSERT_TRUE(index.Insert(&outer));  // a block at 0 that holds the address 0
    EXPECT_FALSE(index.Insert(&inner));
    EXPECT_FALSE(index.Insert(&outer));
    EXPECT_EQ(index.Count(), 1u);
    EXPECT_EQ(index.PoolOf(nullptr), nullptr);
    EXPECT_EQ(index.PoolOf(reinterpret_cast<void*>(1)), &p);
}

TEST(BlockIndex, ReleasesLeaveTheIndexSortedWithoutNilAndMatchingTheRemainingBlocks)
{
    TFakeBlocks f = MakeBlocks(400, 40, 5);
    TBlockIndex index;
    for (auto& b : f.Blocks) index.Insert(&b);
    ExpectAgreesWithWalk(index, f, 1);  // fills the cache with some block

    // Whole pools released along their chains, some with their first block never indexed (blocks
    // that existed before installation) and later blocks indexed.
    std::vector<TUnit*> reported;
    TFakeBlocks remaining;
    for (int p = 0; p < 40; ++p) {
        TDccPool& pool = f.Pools[p];
        auto* first = reinterpret_cast<TDccOwnedBlock*>(pool.FirstBlock);
        if (p % 10 == 3) {
            index.RemoveChain(first);  // the first block's removal below stays a no-op
            ASSERT_EQ(index.Remove(first), first->BlockUnit);
        } else if (p % 4 == 1) {
            // Unindexed first block: remove it alone first, then release the chain.
            index.Remove(first);
            reported.push_back(index.RemoveChain(first));
        } else if (p % 4 == 2) {
            // Released block by block from the last one.
            std::vector<TDccOwnedBlock*> chain;
            for (TDccBlock* b = pool.FirstBlock; b; b = b->Next) chain.push_back(reinterpret_cast<TDccOwnedBlock*>(b));
            for (size_t i = chain.size(); i-- > 1;) ASSERT_EQ(index.Remove(chain[i]), nullptr);
            reported.push_back(index.Remove(chain[0]));
        }
        ExpectSortedNoNil(index);
    }
    for (auto& b : f.Blocks) {
        const int p = static_cast<int>(b.Owner - f.Pools.data());
        if (p % 10 != 3 && p % 4 != 1 && p % 4 != 2) remaining.Blocks.push_back(b);
    }
    // The released blocks are gone however they were released; the others answer as before.
    for (auto& b : f.Blocks) {
        const int p = static_cast<int>(b.Owner - f.Pools.data());
        const bool kept = p % 10 != 3 && p % 4 != 1 && p % 4 != 2;
        ASSERT_EQ(index.PoolOf(b.Block.Start), kept ? b.Owner : nullptr);
    }
    EXPECT_EQ(index.Count(), remaining.Blocks.size());
    // Each released pool reports its first unit once.
    for (TUnit* u : reported) EXPECT_NE(u, nullptr);
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(std::adjacent_find(reported.begin(), reported.end()), reported.end());
}

TEST(BlockIndex, AReleasedCachedBlockNoLongerAnswers)
{
    TDccPool p{};
    TDccOwnedBlock b{{nullptr, 0x100, reinterpret_cast<uint8_t*>(0x10000)}, &p, nullptr};
    TDccOwnedBlock c{{nullptr, 0x100, reinterpret_cast<uint8_t*>(0x20000)}, &p, nullptr};
    b.Block.Next = &c.Block;
    p.FirstBlock = &b.Block;
    for (bool chain : {false, true}) {
        TBlockIndex index;
        index.Insert(&b);
        index.Insert(&c);
        ASSERT_EQ(index.PoolOf(c.Block.Start), &p);  // c is cached
        if (chain) {
            index.RemoveChain(&b);
        } else {
            index.Remove(&c);
        }
        EXPECT_EQ(index.PoolOf(c.Block.Start), nullptr) << chain;
        EXPECT_EQ(index.Count(), chain ? 0u : 1u);
    }
}

// ---- Re-creating the stand-in's block records in the 20-byte form -------------------------------------

TDccOwnedBlock FakeRecords[4000];
int FakeUsed = 0;
int FakeLimit = 4000;

__attribute__((regparm(3))) TDccOwnedBlock* FakeAlloc()
{
    if (FakeUsed >= FakeLimit) return nullptr;
    TDccOwnedBlock* r = &FakeRecords[FakeUsed++];
    std::memset(r, 0xEE, sizeof *r);  // an allocator's record holds anything
    return r;
}

bool IsFake(const TDccBlock* B)
{
    return reinterpret_cast<const uint8_t*>(B) >= reinterpret_cast<const uint8_t*>(FakeRecords) &&
           reinterpret_cast<const uint8_t*>(B) < reinterpret_cast<const uint8_t*>(FakeRecords + 4000);
}

using TChainShape = std::vector<std::pair<uint32_t, uint8_t*>>;

TChainShape Shape(const TDccBlock* B)
{
    TChainShape v;
    for (; B; B = B->Next) v.push_back({B->Size, B->Start});
    return v;
}

struct TShapes {
    std::vector<TChainShape> Chains;  // the three variables after the pool list, then each pool's
    std::vector<TDccPool*> Pools;
};

TShapes AllShapes()
{
    TShapes s;
    for (int i = VarChunks; i <= VarSpare; ++i) s.Chains.push_back(Shape(static_cast<TDccBlock*>(*StandInMemoryVariable(i))));
    for (auto* p = static_cast<TDccPool*>(*StandInMemoryVariable(VarPoolList)); p; p = p->Next) {
        s.Chains.push_back(Shape(p->FirstBlock));
        s.Pools.push_back(p);
    }
    return s;
}

// The place in the chain from Head of the record whose Next is Link, -1 when none is.
int LinkIndex(TDccBlock* Head, TDccBlock** Link)
{
    int i = 0;
    for (TDccBlock* b = Head; b; b = b->Next, ++i)
        if (&b->Next == Link) return i;
    return -1;
}

TUnit* UnitAtStart(const void* A, void* Context)
{
    auto* starts = static_cast<std::vector<void*>*>(Context);
    for (void* s : *starts)
        if (s == A) return static_cast<TUnit*>(s);
    return nullptr;
}

// Runs last in this process: the stand-in's records are the test's afterwards.
TEST(ZRecreatedRecords, SameChainsInLinkedNewRecordsOwnedAndIndexedAsTheCompilerWalksThem)
{
    // Pools in use, one released (free memory), growth past the first block.
    std::vector<void*> firstAllocations;
    std::vector<std::pair<void*, TDccPool*>> allocations;
    std::vector<TDccPool*> pools;
    for (int p = 0; p < 8; ++p) {
        TDccPool* pool = StandInNewPool();
        pools.push_back(pool);
        firstAllocations.push_back(StandInPoolAlloc(pool, 300));  // the unit record's place
        for (int k = 0; k < p * 3; ++k) allocations.push_back({StandInPoolAlloc(pool, 0x1800), pool});
    }
    StandInReleasePool(pools[2]);
    firstAllocations.erase(firstAllocations.begin() + 2);
    std::erase_if(allocations, [&](const auto& a) { return a.second == pools[2]; });
    const TShapes before = AllShapes();
    ASSERT_FALSE(before.Chains[VarFreeBlocks - 1].empty());
    ASSERT_FALSE(before.Chains[VarChunks - 1].empty());
    // The allocator's position: the link of a free-block record inside the list.
    auto** freeList = reinterpret_cast<TDccBlock**>(StandInMemoryVariable(VarFreeBlocks));
    ASSERT_GE(before.Chains[VarFreeBlocks - 1].size(), 4u);
    TDccBlock** cursor = &(*freeList)->Next->Next->Next;
    ASSERT_EQ(LinkIndex(*freeList, cursor), 2);

    // An allocator that fails part way leaves every chain whole, and the position at the same place.
    FakeLimit = 5;
    std::vector<TDccOwnedBlock*> poolBlocks;
    EXPECT_FALSE(RecreateBlockRecords(reinterpret_cast<TDccPool**>(StandInMemoryVariable(VarPoolList)),
                                      reinterpret_cast<TDccBlock**>(StandInMemoryVariable(VarRecordFreeList)), &cursor,
                                      &FakeAlloc, &UnitAtStart, &firstAllocations, poolBlocks));
    EXPECT_EQ(AllShapes().Chains, before.Chains);
    EXPECT_EQ(LinkIndex(*freeList, cursor), 2);

    FakeLimit = 4000;
    poolBlocks.clear();
    ASSERT_TRUE(RecreateBlockRecords(reinterpret_cast<TDccPool**>(StandInMemoryVariable(VarPoolList)),
                                     reinterpret_cast<TDccBlock**>(StandInMemoryVariable(VarRecordFreeList)), &cursor,
                                     &FakeAlloc, &UnitAtStart, &firstAllocations, poolBlocks));
    EXPECT_EQ(*StandInMemoryVariable(VarRecordFreeList), nullptr);
    // The position is the new record's link at the same place (the old record is dropped).
    EXPECT_EQ(LinkIndex(*freeList, cursor), 2);
    EXPECT_TRUE(IsFake(reinterpret_cast<TDccBlock*>(cursor)));
    const TShapes after = AllShapes();
    EXPECT_EQ(after.Chains, before.Chains);
    ASSERT_EQ(after.Pools, before.Pools);

    size_t pooled = 0;
    for (int i = VarChunks; i <= VarSpare; ++i)
        for (auto* b = static_cast<TDccBlock*>(*StandInMemoryVariable(i)); b; b = b->Next) {
            ASSERT_TRUE(IsFake(b));
            EXPECT_EQ(reinterpret_cast<TDccOwnedBlock*>(b)->Owner, nullptr);
            EXPECT_EQ(reinterpret_cast<TDccOwnedBlock*>(b)->BlockUnit, nullptr);
        }
    for (TDccPool* p : after.Pools) {
        TDccBlock* last = nullptr;
        for (TDccBlock* b = p->FirstBlock; b; b = b->Next) {
            ASSERT_TRUE(IsFake(b));
            auto* o = reinterpret_cast<TDccOwnedBlock*>(b);
            EXPECT_EQ(o->Owner, p);
            EXPECT_EQ(o->BlockUnit, b == p->FirstBlock ? static_cast<TUnit*>(static_cast<void*>(b->Start)) : nullptr);
            last = b;
            ++pooled;
        }
        EXPECT_EQ(p->LastBlock, last);
    }
    ASSERT_EQ(poolBlocks.size(), pooled);

    // The index over the re-created pool blocks answers as the compiler's own walk over them.
    TBlockIndex index;
    for (auto* b : poolBlocks) ASSERT_TRUE(index.Insert(b));
    for (const auto& [a, pool] : allocations) {
        ASSERT_EQ(StandInPoolOfAddress(a), pool);
        ASSERT_EQ(index.PoolOf(a), pool);
    }
    for (void* a : firstAllocations) {
        TDccPool* walk = StandInPoolOfAddress(a);
        ASSERT_NE(walk, nullptr);
        EXPECT_EQ(index.UnitOf(a), static_cast<TUnit*>(a));
        EXPECT_EQ(TBlockIndex::UnitOfPool(walk), static_cast<TUnit*>(a));
    }
}

}  // namespace
