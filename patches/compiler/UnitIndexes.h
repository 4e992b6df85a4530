// Indexes kept beside the compiler's unit list: a hash set of unit pointers, the sweep that unlinks
// units from the uses lists for one unlink or reset, and the dictionary from unit name to unit.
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

// Heap blocks the indexes have taken since the plug-in loaded: every vector below allocates through
// TCountedAllocator (for the benchmarks' allocations per operation).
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

    void Init(int32_t Capacity); // Capacity < 1 behaves as Reset
    void Reset();                // keeps small arrays (< 17 items), frees larger ones
    void Clear();                // frees both arrays
    void Add(TUnit* Key);        // no duplicate check
    bool Contains(const TUnit* Key) const;
};

// ---- Unlinking units from the uses lists ------------------------------------------------------------

// A set of unit pointers for one operation: open addressing in a power-of-two table kept at most
// half full, a multiplicative hash of the pointer, no removal. Nil is never a member.
struct TUnitMarks {
    TIndexVector<TUnit*> Slots;
    TIndexVector<TUnit*> Members; // in the order they were added
    uint32_t Shift = 32;

    void Init(int32_t Expected);
    bool Add(TUnit* U); // false when U was already there (or is nil, never a member)
    bool Contains(const TUnit* U) const
    {
        if (!U || Slots.empty()) return false;
        const uint32_t mask = static_cast<uint32_t>(Slots.size()) - 1;
        for (uint32_t i = Hash(U); ; i = (i + 1) & mask) {
            const TUnit* S = Slots[i];
            if (S == U) return true;
            if (!S) return false;
        }
    }
    // After the last Add: a table in which every member lies within Window slots of its hash
    // position, so that FrozenContains compares a fixed run of slots with no branch to mispredict
    // (a sweep over tens of thousands of uses entries would otherwise stall on every guess).
    // Members added later are not in it.
    static constexpr uint32_t Window = 4;
    void Freeze();
    bool FrozenContains(const TUnit* U) const
    {
        const TUnit* const* s = Frozen.data() + FrozenHash(U);
        return (U != nullptr) & ((s[0] == U) | (s[1] == U) | (s[2] == U) | (s[3] == U));
    }
    void Release();

private:
    TIndexVector<TUnit*> Frozen; // 2^(32 - FrozenShift) + Window - 1 slots, no wrap-around
    uint32_t FrozenShift = 32;
    uint32_t FrozenHash(const TUnit* U) const
    {
        return (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(U)) * 0x9E3779B1u) >> FrozenShift;
    }

    uint32_t Hash(const TUnit* U) const
    {
        return (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(U)) * 0x9E3779B1u) >> Shift;
    }
    void Grow();
};

// Unlinking a set of units from every uses list of the unit list (what UnlinkImports does for one
// unit, what the pre-compile reset does for all its candidates), without an index of users: the
// units to unlink are marked; a list unit in state 8 that uses a marked unit is marked too (and
// drops to state 4), until no more join; then one pass over every uses list clears each
// reference to a marked unit. The result is the compiler's, in whatever order the units came.
//
// Everything lives for one operation: Begin, Add..., Finish, ClearLinkFlags, Release.
struct TUnlinkSweep {
    TUnitMarks Marked;           // the units unlinked in this operation
    TIndexVector<TUnit*> Waiting; // list units in state 8 not (yet) marked
    TIndexVector<TUnit*> Flagged; // units with both $2000 and $4000 and a name, list order
    TUnit* Head = nullptr;
    int32_t UnitCount = 0;

    // Counts the list from Head, notes its state-8 and flagged units. False (nothing to do) for an
    // empty list.
    bool Begin(TUnit* ListHead);
    void Add(TUnit* U) { Marked.Add(U); }
    // Marks the state-8 users of marked units (transitively), then clears every reference to a
    // marked unit in the uses lists of the list's units.
    void Finish();
    // Clears $4000 of each flagged unit that shares its name with a marked unit.
    void ClearLinkFlags();
    void Release();

    // Counters for benchmarks: uses entries read, references cleared.
    int64_t ScannedEntries = 0;
    int64_t ClearedEntries = 0;

private:
    bool UsesMarked(const TUnit* U);
    void MarkWaitingUsers();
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
    int32_t NameOffset = 0; // that symbol's name bytes, copied into NamePool (with the terminator)
};

struct TUnitNameDictionary {
    TIndexVector<TUnitNameDictionaryItem> Items;
    TIndexVector<int32_t> Buckets;
    // The indexed names, so that a look-up compares its name with bytes of its own memory; the
    // unit's name symbol is still read, and compared with the one indexed.
    TIndexVector<char> NamePool;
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
    int32_t Find(uint32_t Hash, const char* Name) const; // item index or -1
    int32_t Find(uint32_t Hash, const char* Name, int32_t Length) const; // Length: of Name, in bytes
    int32_t ItemOf(TUnit* U) const;                      // the item answering with U, or -1
    TUnit* Lookup(const char* Name);
    // Empty and invalid: the next look-up rebuilds it.
    void Reinitialize();
    void Release();

    int64_t Rebuilds = 0; // for benchmarks and tests
};
