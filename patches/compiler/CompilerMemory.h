// The plug-in's view of the compiler's memory manager: the address-owner index over block records in
// their 20-byte form (delphi/DccStructs.h). BlockList holds the indexed blocks sorted by Start; an
// address A lies in block B when A - B.Start, taken unsigned, is less than B.Size. Pure logic (no
// host calls), so the hooks around the compiler's pool, block and chain routines stay small.
#pragma once

#include "delphi/DccStructs.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The compiler's memory-manager routines as the patches search for them (__ any byte).
namespace DccMemorySigs {
// The block-record allocator and, from offset 24, the record release; offset 1 and 26: the address
// of the record free-list variable.
extern const int16_t BlockRecordAlloc[38];
extern const int16_t RecordRelease[14];
// The chunk routine: offset 1 the chunk size (1200), offset 25 the record stride (12).
extern const int16_t BlockRecordChunk[31];
extern const int16_t PoolAlloc[23];
extern const int16_t BlockRelease[30];
extern const int16_t ChainRelease[20];
// Offset 6: the address of the pool-list variable (the three block chains follow it).
extern const int16_t PoolOfAddress[32];
// The allocation routine: offset 25 the address of the variable holding the allocator's position
// (a link of the free-block list: the head variable or a record, whose Next is at offset 0).
extern const int16_t AllocMemory[39];
constexpr std::size_t ChunkSizeOffset = 1;
constexpr std::size_t StrideOffset = 25;
constexpr std::size_t RecordFreeListOffset = 1;
constexpr std::size_t PoolListOffset = 6;
constexpr std::size_t AllocCursorOffset = 25;
}  // namespace DccMemorySigs

// The compiler's block-record allocator (register convention, no argument, the record in EAX) and a
// look-up of the unit whose record lies at an address (nil when none).
using TBlockRecordAlloc = TDccOwnedBlock* (__attribute__((regparm(3))) *)();
using TUnitAtAddress = TUnit* (*)(const void* Address, void* Context);

// Re-creates every block record the memory manager holds in the 20-byte form, through Alloc, once
// the allocator hands out 20-byte records: the record free list is emptied (its 12-byte records are
// dropped); the three chains held by the variables after the pool list get new records with Owner
// nil, each pool's chain new records with Owner the pool. New records are linked to each other only,
// and the chain variables, FirstBlock and LastBlock point at them. A pool's first block gets as
// BlockUnit the unit at its Start. The re-created pool blocks are appended to PoolBlocks (for the
// index). Cursor (nil when unknown) is the allocator's position variable: when it holds the link of
// a record that is re-created, it is aimed at the new record's link, so that the allocator goes on
// where it was and never again reads or writes a dropped record. False when Alloc answers nil; what
// was re-created until then stays consistent.
[[nodiscard]] bool RecreateBlockRecords(TDccPool** PoolList, TDccBlock** RecordFreeList, TDccBlock*** Cursor,
                                        TBlockRecordAlloc Alloc, TUnitAtAddress UnitAt, void* Context,
                                        std::vector<TDccOwnedBlock*>& PoolBlocks);

class TBlockIndex {
public:
    // The indexed block holding A, nil when none (the answer is cached for the next look-up).
    TDccOwnedBlock* Find(const void* A);
    // The pool of the block holding A; nil for the address 0 and for memory of no indexed block.
    TDccPool* PoolOf(const void* A) { return A ? OwnerOf(Find(A)) : nullptr; }
    // The unit allocated first in P (its first block's BlockUnit), nil for nil.
    static TUnit* UnitOfPool(const TDccPool* P);
    TUnit* UnitOf(const void* A) { return UnitOfPool(PoolOf(A)); }

    // Enters B at its place by Start; false (not entered) when an indexed block already holds B.Start.
    bool Insert(TDccOwnedBlock* B);
    // B leaves the index (when indexed) before the compiler releases it. The answer is the unit to
    // report as removed: B's BlockUnit when B is its owner's first block, else nil.
    TUnit* Remove(TDccOwnedBlock* B);
    // The same for B and every block after it along Next, each looked up on its own (the chain's
    // first block may be unindexed while later ones are); the list is compacted once.
    TUnit* RemoveChain(TDccOwnedBlock* B);
    void Clear();

    std::size_t Count() const { return List.size(); }
    TDccOwnedBlock* At(std::size_t I) const { return List[I]; }
    // List slots looked at by the bisections, for benchmarks.
    uint64_t SlotsVisited() const { return Visited; }

private:
    static TDccPool* OwnerOf(const TDccOwnedBlock* B) { return B ? B->Owner : nullptr; }
    static TUnit* RemovedUnit(const TDccOwnedBlock* B);
    // The slot holding A, else -1 with Insert set to the insertion position. Nil slots (only while a
    // chain is cleared) are skipped for the nearest non-nil slot within the range.
    std::ptrdiff_t Search(uintptr_t A, std::size_t& InsertAt);

    std::vector<TDccOwnedBlock*> List;
    TDccOwnedBlock* Cached = nullptr;
    uint64_t Visited = 0;
};
