// Indexes kept beside the compiler's unit list: a hash set of unit pointers, the reverse "used by"
// index built for one unlink or reset, and the dictionary from unit name to unit.
//
// Chains hold 32-bit item indexes; -1 ends a chain or marks an empty bucket. Bucket counts are odd.
// None of these lock: the compiler runs one compilation at a time.
#pragma once

#include "delphi/DccStructs.h"
#include "delphi/HostCall.h"

#include <cstdint>
#include <memory>
#include <vector>

// The compiler's CompareName(A, B): 0 when the identifiers are equal without regard to case.
using TCompareNameProc = int(HOST_REGISTER*)(const char* A, const char* B);
// Set by the installer once the compiler's routine is known; the indexes compare names with it.
extern TCompareNameProc CompareNameProc;

// Bucket hash of a unit pointer: ((P shr 4) + (P and $FFFF)) and $07FFFFFF.
inline uint32_t UnitPointerHash(const TUnit* U)
{
    uint32_t P = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(U));
    return ((P >> 4) + (P & 0xFFFF)) & 0x07FFFFFF;
}

// Heap blocks the indexes have taken since the plug-in loaded (their vectors allocate through
// TCountedAllocator, the node blocks are counted where they are taken), for the benchmarks'
// allocations per operation.
extern int64_t IndexAllocations;

template <typename T>
struct TCountedAllocator {
    using value_type = T;
    TCountedAllocator() = default;
    template <typename U>
    TCountedAllocator(const TCountedAllocator<U>&)
    {
    }
    T* allocate(size_t N)
    {
        ++IndexAllocations;
        return std::allocator<T>().allocate(N);
    }
    void deallocate(T* P, size_t N) { std::allocator<T>().deallocate(P, N); }
    template <typename U>
    bool operator==(const TCountedAllocator<U>&) const
    {
        return true;
    }
};
template <typename T>
using TIndexVector = std::vector<T, TCountedAllocator<T>>;

// H mod D without a division: M = min(2^32 div D, $FFFFFFFF) (BucketMagic) makes (H * M) shr 32
// the quotient or one less, so one correction gives the exact remainder.
inline uint32_t BucketMagic(int32_t D)
{
    if (D < 1) return 0;
    const uint64_t m = (uint64_t(1) << 32) / static_cast<uint32_t>(D);
    return m > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(m);
}
inline uint32_t BucketMod(uint32_t H, int32_t D, uint32_t Magic)
{
    const uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(H) * Magic) >> 32);
    uint32_t r = H - q * static_cast<uint32_t>(D);
    if (r >= static_cast<uint32_t>(D)) r -= static_cast<uint32_t>(D);
    return r;
}

// ---- Set of unit pointers -------------------------------------------------------------------------

struct TUnitHashSetItem {
    int32_t Next;
    TUnit* Key;
};

struct TUnitHashSet {
    int32_t Count = 0;
    int32_t BucketCount = 0;
    TIndexVector<TUnitHashSetItem> Items;
    TIndexVector<int32_t> Buckets;
    uint32_t Magic = 0; // BucketMagic(BucketCount)

    void Init(int32_t Capacity); // Capacity < 1 behaves as Reset
    void Reset();                // keeps small arrays (< 17 items), frees larger ones
    void Clear();                // frees both arrays
    void Add(TUnit* Key);        // no duplicate check
    bool Contains(const TUnit* Key) const;
    int32_t BucketOf(const TUnit* Key) const
    {
        return static_cast<int32_t>(BucketMod(UnitPointerHash(Key), BucketCount, Magic));
    }
};

// ---- Reverse uses index -----------------------------------------------------------------------------

// A unit that uses the item's key, and its uses entry that points at the key.
struct TUserNode {
    TUserNode* NextNode;
    TUnit* User;
    TUnitUsesEntry* Entry;
};
static_assert(sizeof(TUserNode) == 12);

constexpr int32_t UserNodesPerBlock = 4096;
struct TUserNodeBlock {
    TUserNodeBlock* NextBlock;
    TUserNode Nodes[UserNodesPerBlock];
};
static_assert(sizeof(TUserNodeBlock) == 4 + 4096 * 12);

struct TUsedByUnitItem {
    int32_t Next;
    TUnit* Key;       // the used unit
    TUserNode* Users; // first node of the user chain
};

// Built for one operation from the whole list, released before that operation returns.
struct TUsedUnitsBucketList {
    int32_t Count = 0;
    int32_t BucketCount = 0;
    TIndexVector<TUsedByUnitItem> Items;
    TIndexVector<int32_t> Buckets;
    uint32_t Magic = 0;                     // BucketMagic(BucketCount)
    TUserNodeBlock FirstBlock{};            // the first 4096 nodes live in the record itself
    TUserNodeBlock* CurrentBlock = nullptr; // nil until the first Build
    int32_t BlockUsed = 0;
    int32_t FlaggedCount = 0;
    TIndexVector<TUnit*> Flagged;           // units with both $2000 and $4000 and a name, list order
    TUnitHashSet Visited;                   // units already unlinked in this operation
    int32_t UnitCount = 0;

    // Indexes the uses entries of every unit from Head that refer to a unit the operation can
    // unlink: Root and the list units in state 8 for UnlinkImports(Root), and for the bulk reset
    // (Root nil) the list units in state < 4, 5 or 8. Unlink reaches no other unit: it starts at
    // Root or at a reset candidate (state < 4 or 5) and goes on only to users in state 8, and
    // nothing sets a state to 8 in between. False (nothing built) for an empty list.
    bool Build(TUnit* Head, TUnit* Root);
    // Clears every reference to U; users in state 8 drop to 4 and are unlinked in turn.
    void Unlink(TUnit* U);
    // Clears $4000 of each flagged unit that shares its name with a unit unlinked in this operation.
    void ClearLinkFlags();
    void Release();

    // Counters for benchmarks: entries of uses lists looked at, entries indexed, references cleared.
    int64_t WalkedEntries = 0;
    int64_t IndexedEntries = 0;
    int64_t ClearedEntries = 0;

private:
    TIndexVector<TUnit*> Waiting;  // Unlink's users still to unlink (room for every unit and the root)

    TUsedByUnitItem* Find(const TUnit* Key);
    void AddKey(TUnit* Key);  // no duplicate check, no growth: Build makes room for every key
    void NextBlock();         // chains a new heap block of nodes and makes it current
    void FreeBlocks();        // frees the heap blocks (the first block is the record's own)
};

// ---- Unit name dictionary ---------------------------------------------------------------------------

// Character weights of UnitNameHash: 0 except "0".."9", "A".."Z", "_" (random, 1..65535) and
// "a".."z" (copies of "A".."Z"). Filled once per process from a clock-seeded generator.
void FillCharWeights(uint32_t Seed);
// The name hash: weights summed (32-bit, wrapping), rotated left by 6 after every fourth byte;
// a name with a byte >= $80 is hashed as its lower-case UTF-16 form instead (0 if not convertible).
uint32_t UnitNameHash(const char* Name);

// The dictionary's hash of a name, one pass over its bytes a word at a time, mixed so that every bit
// counts: names the compiler takes for equal (letter case aside, which for ASCII bytes only differs
// in bit 5) hash alike. A name with a byte >= $80 takes UnitNameHash (its lower-case UTF-16 form).
// Length, when given, receives the name's length in bytes (found on the way).
uint32_t DictionaryNameHash(const char* Name, int32_t* Length = nullptr);

struct TUnitNameDictionaryItem {
    int32_t Next;
    uint32_t Hash; // DictionaryNameHash of the unit's name
    TUnit* Unit;
    bool Shadows = false;  // a unit later in the list has the same name (it was not added)
    const TSymbol* NameSym = nullptr; // the unit's name symbol when it was indexed
};

struct TUnitNameDictionary {
    TIndexVector<TUnitNameDictionaryItem> Items;
    TIndexVector<int32_t> Buckets;
    TUnitHashSet Pending;           // units appended since the last synchronisation
    TUnit* ListHead = nullptr;      // UnitListHead when last rebuilt
    bool Valid = false;
    int32_t BucketCount = 0;
    int32_t Count = 0;
    TUnit* PendingRemoval = nullptr; // at most one unit removed since the last synchronisation
    int32_t RemovedItem = -1;        // the item that answered with PendingRemoval when it left, or -1

    // A unit that comes back after its removal (moved to the end, or its record reused) keeps its
    // item only while it is the same unit and still the first of its name; one that answered for no
    // name is indexed as a new unit; anything else marks the dictionary for a rebuild.
    void UnitAdded(TUnit* U);
    void UnitRemoved(TUnit* U);
    void Sync(TUnit* Head);
    void Rebuild();
    void AddUnit(TUnit* U);
    int32_t Find(uint32_t Hash, const char* Name, int32_t Length) const; // item index or -1; Length: of Name
    int32_t ItemOf(TUnit* U) const;                      // the item answering with U, or -1
    TUnit* Lookup(const char* Name);
    // Empty and invalid: the next look-up rebuilds it.
    void Reinitialize();
    void Release();

    int64_t Rebuilds = 0; // for benchmarks and tests
};
