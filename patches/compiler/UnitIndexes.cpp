// The unit-list indexes: growth rules and chain orders as the unit-list patches rely on them.
#include "patches/compiler/UnitIndexes.h"

#include <cstring>

#include "delphi/HostSeh.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

TCompareNameProc CompareNameProc = nullptr;

namespace {

// 16 gives 17 and 17 stays 17. With an odd count, hashes that share a factor of two still reach
// all the buckets.
int32_t OddBucketCount(int32_t Capacity) { return (Capacity % 2 == 0) ? Capacity + 1 : Capacity; }

// Calls through the pointer without a test, so CompareNameProc must be set before names are
// compared.
bool SameName(const char* A, const char* B) { return CompareNameProc(A, B) == 0; }

}  // namespace

// ---- TUnitHashSet -----------------------------------------------------------------------------------

void TUnitHashSet::Init(int32_t Capacity)
{
    if (Capacity < 1) {
        Reset();
        return;
    }
    Count = 0;
    Items.assign(Capacity, TUnitHashSetItem{-1, nullptr});
    BucketCount = OddBucketCount(Capacity);
    Buckets.assign(BucketCount, -1);
}

void TUnitHashSet::Reset()
{
    // The small case leaves old items in place; with all heads at -1 and Count at 0 nothing
    // reaches them. The large case ends with no slots, so the next Add allocates afresh.
    if (Items.size() < 17) {
        std::fill(Buckets.begin(), Buckets.end(), -1);
    } else {
        Items = {};
        Buckets = {};
        BucketCount = 0;
    }
    Count = 0;
}

void TUnitHashSet::Clear()
{
    Items = {};
    Buckets = {};
    Count = 0;
    BucketCount = 0;
}

void TUnitHashSet::Add(TUnit* Key)
{
    // A full set doubles, with 16 as the least: 16 items become 32 slots and 33 buckets. The new
    // bucket count changes the bucket of a key, so the chains are relinked from scratch, in index
    // order, which leaves the newest item at the front as plain adding does.
    if (Count == static_cast<int32_t>(Items.size())) {
        int32_t length = std::max<int32_t>(16, 2 * static_cast<int32_t>(Items.size()));
        Items.resize(length, TUnitHashSetItem{-1, nullptr});
        BucketCount = length + 1;
        Buckets.assign(BucketCount, -1);
        for (int32_t i = 0; i < Count; ++i) {
            int32_t& head = Buckets[UnitPointerHash(Items[i].Key) % BucketCount];
            Items[i].Next = head;
            head = i;
        }
    }
    // The head is looked up after the growth above, which replaces the bucket array and would
    // leave an earlier reference dangling.
    int32_t& head = Buckets[UnitPointerHash(Key) % BucketCount];
    Items[Count] = TUnitHashSetItem{head, Key};
    head = Count;
    ++Count;
}

bool TUnitHashSet::Contains(const TUnit* Key) const
{
    // Guards the modulo below against a set that holds no buckets.
    if (BucketCount < 1) return false;
    for (int32_t i = Buckets[UnitPointerHash(Key) % BucketCount]; i != -1; i = Items[i].Next)
        if (Items[i].Key == Key) return true;
    return false;
}

// ---- TUsedUnitsBucketList ---------------------------------------------------------------------------

TUsedByUnitItem* TUsedUnitsBucketList::Find(const TUnit* Key)
{
    if (BucketCount < 1) return nullptr;
    for (int32_t i = Buckets[UnitPointerHash(Key) % BucketCount]; i != -1; i = Items[i].Next)
        if (Items[i].Key == Key) return &Items[i];
    return nullptr;
}

// The pointer returned leads into Items and holds only until a later call grows the array. Build
// sizes Items by the number of listed units, but a uses entry may name a unit outside the list, so
// growth must still work here.
TUsedByUnitItem* TUsedUnitsBucketList::FindOrAdd(TUnit* Key)
{
    if (TUsedByUnitItem* found = Find(Key)) return found;
    if (Count == static_cast<int32_t>(Items.size())) {
        int32_t length = std::max<int32_t>(16, 2 * static_cast<int32_t>(Items.size()));
        Items.resize(length, TUsedByUnitItem{-1, nullptr, nullptr});
        BucketCount = length + 1;
        Buckets.assign(BucketCount, -1);
        for (int32_t i = 0; i < Count; ++i) {
            int32_t& head = Buckets[UnitPointerHash(Items[i].Key) % BucketCount];
            Items[i].Next = head;
            head = i;
        }
    }
    int32_t& head = Buckets[UnitPointerHash(Key) % BucketCount];
    Items[Count] = TUsedByUnitItem{head, Key, nullptr};
    head = Count;
    return &Items[Count++];
}

// Hands out nodes that never move, so the user chains can link them by address. The fields are not
// set for the caller, who must fill all three. The 4097th node is the first one of the first heap
// block.
TUserNode* TUsedUnitsBucketList::NewNode()
{
    if (BlockUsed == UserNodesPerBlock) {
        // One heap piece per 4096 references: the link to the next block, then the nodes.
        auto* block = static_cast<TUserNodeBlock*>(std::malloc(sizeof(TUserNodeBlock)));
        if (!block) throw std::bad_alloc();
        block->NextBlock = nullptr;
        // Linked to its predecessor before use, because Release finds the heap blocks only by this
        // chain.
        CurrentBlock->NextBlock = block;
        CurrentBlock = block;
        BlockUsed = 0;
    }
    return &CurrentBlock->Nodes[BlockUsed++];
}

// One pass over the list fills both the user chains and Flagged. A unit that names another twice
// gets two nodes, so that Unlink clears both entries. With an empty list the method returns before
// it touches the earlier contents.
bool TUsedUnitsBucketList::Build(TUnit* Head)
{
    int32_t units = 0;
    for (TUnit* U = Head; U; U = U->Next) ++units;
    if (units == 0) return false;

    Count = 0;
    Items.assign(units, TUsedByUnitItem{-1, nullptr, nullptr});
    BucketCount = OddBucketCount(units);
    Buckets.assign(BucketCount, -1);
    Visited.Init(units);
    // Each listed unit is flagged at most once, so one slot per unit is enough and the filling
    // loop needs no bounds check.
    Flagged.assign(units, nullptr);
    FlaggedCount = 0;
    // Overwrites the link to earlier heap blocks without freeing them, so Release has to run
    // between two builds.
    FirstBlock.NextBlock = nullptr;
    CurrentBlock = &FirstBlock;
    BlockUsed = 0;

    for (TUnit* U = Head; U; U = U->Next) {
        for (TUnitUsesEntry* E = U->FirstUses; E; E = E->Next) {
            if (!E->UsedUnit) continue;
            TUsedByUnitItem* item = FindOrAdd(E->UsedUnit);
            TUserNode* node = NewNode();
            *node = TUserNode{item->Users, U, E};
            // Pushed at the front: a chain runs from the last user in the list to the first.
            item->Users = node;
            ++IndexedEntries;
        }
        if ((U->Flags & (UnitFlagLinked | UnitFlagLinkPending)) == (UnitFlagLinked | UnitFlagLinkPending) && U->NameSym)
            Flagged[FlaggedCount++] = U;
    }
    UnitCount = units;
    return true;
}

// Works depth first through the users. Marking U before the loop is what ends cycles: if A and B
// use each other and both are in state 8, Unlink(A) clears B's entry and enters Unlink(B), which
// clears A's entry and calls Unlink(A), and that returns at once. Units nobody uses are marked
// too, since ClearLinkFlags goes by Visited.
void TUsedUnitsBucketList::Unlink(TUnit* U)
{
    if (Visited.Contains(U)) return;
    Visited.Add(U);
    TUsedByUnitItem* item = Find(U);
    if (!item) return;
    // Nothing is added to Items after Build, so item stays valid through the recursion.
    for (TUserNode* node = item->Users; node; node = node->NextNode) {
        node->Entry->UsedUnit = nullptr;
        ++ClearedEntries;
        if (node->User->State == UnitStateLinkedToRemoved) {
            node->User->State = UnitStateCompiled;
            Unlink(node->User);
        }
    }
}

// Belongs after the last Unlink and before Release, which empties both lists. It reads the names
// of visited units, so their records must still be readable. Matching is by name, not by pointer,
// so a flagged unit is also cleared on account of another unit with its name.
void TUsedUnitsBucketList::ClearLinkFlags()
{
    for (int32_t f = 0; f < FlaggedCount; ++f) {
        TUnit* F = Flagged[f];
        const TSymbol* FName = F->NameSym;
        for (int32_t k = 0; k < Visited.Count; ++k) {
            const TUnit* K = Visited.Items[k].Key;
            // The hash bytes are compared first to spare most calls of the compiler's comparison.
            // F's own symbol needs no test, as Build flags only units that have one.
            if (K->NameSym && K->NameSym->NameHashByte == FName->NameHashByte && SameName(K->NameSym->Name, FName->Name)) {
                F->Flags &= static_cast<uint16_t>(~UnitFlagLinkPending);
                break;
            }
        }
    }
}

// Returns the record to a state Build can start from. IndexedEntries and ClearedEntries are left
// alone and add up over several operations.
void TUsedUnitsBucketList::Release()
{
    Items = {};
    Buckets = {};
    Flagged = {};
    Visited.Clear();
    for (TUserNodeBlock* block = FirstBlock.NextBlock; block;) {
        // Read before the block is freed, as the link lies inside it.
        TUserNodeBlock* next = block->NextBlock;
        std::free(block);
        block = next;
    }
    FirstBlock.NextBlock = nullptr;
    CurrentBlock = &FirstBlock;
    BlockUsed = 0;
    Count = 0;
    BucketCount = 0;
    FlaggedCount = 0;
    UnitCount = 0;
}

// ---- UnitNameHash -----------------------------------------------------------------------------------

namespace {

uint16_t CharWeights[256];

uint32_t Rotate6(uint32_t h) { return (h << 6) | (h >> 26); }

// The lower-case UTF-16 form of a UTF-8 name, hashed by code unit values.
uint32_t WideNameHash(const char* Name)
{
    wchar_t wide[768];
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Name, -1, wide, 768);
    // The length -1 makes the conversion include the final zero, so n counts it and the lower-case
    // copy ends in one too. A name that does not fit in 768 units fails here; names that hash to 0
    // share a chain and are told apart by comparison.
    if (n <= 0) return 0;
    wchar_t lower[768];
    int m = LCMapStringW(LOCALE_INVARIANT, LCMAP_LOWERCASE, wide, n, lower, 768);
    if (m <= 0) return 0;
    uint32_t h = 0;
    int taken = 0;
    for (const wchar_t* p = lower; *p; ++p) {
        h += static_cast<uint16_t>(*p);
        if (++taken % 4 == 0) h = Rotate6(h);
    }
    return h;
}

}  // namespace

// Seed 0 makes S 1 on the first draw, which gives 0 and so weight 1 for "0"; the second draw has S
// = 134775814, which gives 2056 and so weight 2057 for "1". Adding 1 keeps the weights off 0 and
// still within 16 bits.
void FillCharWeights(uint32_t Seed)
{
    // The run-time library's generator: S := S * 134775813 + 1, Random(N) = (N * S) shr 32.
    uint32_t S = Seed;
    auto random = [&S](uint32_t range) {
        S = S * 134775813u + 1u;
        return static_cast<uint32_t>((static_cast<uint64_t>(range) * S) >> 32);
    };
    for (uint16_t& w : CharWeights) w = 0;
    for (int c = '0'; c <= '9'; ++c) CharWeights[c] = static_cast<uint16_t>(random(65535) + 1);
    for (int c = 'A'; c <= 'Z'; ++c) CharWeights[c] = static_cast<uint16_t>(random(65535) + 1);
    CharWeights[static_cast<int>('_')] = static_cast<uint16_t>(random(65535) + 1);
    // Must follow the upper-case loop, whose weights it copies; this is what makes the hash ignore
    // ASCII letter case.
    for (int c = 'a'; c <= 'z'; ++c) CharWeights[c] = CharWeights[c - 'a' + 'A'];
}

uint32_t UnitNameHash(const char* Name)
{
    uint32_t h = 0;
    int taken = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(Name); *p; ++p) {
        // Drops the sum so far and hashes the whole name again in its wide form, so the weights
        // play no part in such a name.
        if (*p >= 0x80) return WideNameHash(Name);
        h += CharWeights[*p];
        // The rotation makes the position count from one group of four to the next; inside a group
        // order is lost, so "AB" and "BA" hash alike. A byte of weight 0 still counts towards the
        // four.
        if (++taken % 4 == 0) h = Rotate6(h);
    }
    return h;
}

namespace {

// r must lie in 1..31, since a shift by 32 is undefined.
uint32_t Rotl(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

// Each step can be undone, so different inputs stay different. It carries low bits upwards, which
// BucketOf needs because it picks a bucket from the high bits.
uint32_t Mix(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    return h ^ (h >> 16);
}

uint32_t MixWord(uint32_t h, uint32_t k)
{
    k *= 0xCC9E2D51u;
    k = Rotl(k, 15);
    k *= 0x1B873593u;
    h ^= k;
    return Rotl(h, 13) * 5 + 0xE6546B64u;
}

bool SameBytes(const char* A, const char* B)
{
    while (*A && *A == *B) ++A, ++B;
    // Both at their zero means equal; a mere prefix fails here.
    return *A == *B;
}

// The bucket of a mixed hash: its high bits scaled to the (odd) bucket count, without a division.
int32_t BucketOf(uint32_t Hash, int32_t BucketCount)
{
    // With 17 buckets, $80000000 goes to 8 and $FFFFFFFF to 16, so the result stays below
    // BucketCount.
    return static_cast<int32_t>((static_cast<uint64_t>(Hash) * static_cast<uint32_t>(BucketCount)) >> 32);
}

}  // namespace

uint32_t DictionaryNameHash(const char* Name)
{
    uint32_t h = 0, w = 0, seen = 0;
    int k = 0, n = 0;
    for (const auto* p = reinterpret_cast<const unsigned char*>(Name); *p; ++p, ++n) {
        seen |= *p;
        // Masking with $DF clears bit 5: "unit" and "UNIT" both give $54494E55. It also merges
        // some pairs that are not letters, such as "[" and "{", which costs only a comparison.
        w |= static_cast<uint32_t>(*p & 0xDFu) << (8 * k);
        if (++k == 4) {
            h = MixWord(h, w);
            w = 0;
            k = 0;
        }
    }
    if (seen & 0x80u) return Mix(UnitNameHash(Name));
    if (k) h = MixWord(h, w);
    // The length separates names whose last byte masks to 0: "a" and "a " build the same word but
    // differ in n.
    return Mix(h ^ static_cast<uint32_t>(n));
}

// ---- TUnitNameDictionary ----------------------------------------------------------------------------

void TUnitNameDictionary::UnitAdded(TUnit* U)
{
    if (U == PendingRemoval) {
        PendingRemoval = nullptr;
        int32_t item = RemovedItem;
        RemovedItem = -1;
        if (!Valid) return;
        if (item != -1) {
            // It answered for its name. Now at the end of the list, it still does only when no unit
            // of that name is in the list before it: none shadowed by it when it was indexed, none
            // appended since. A record that came back with another name no longer matches its item.
            bool keep = false;
            bool ok = FaultGuard([&] {
                keep = ItemOf(U) == item && !Items[item].Shadows;
                for (int32_t i = 0; keep && i < Pending.Count; ++i) {
                    const TUnit* P = Pending.Items[i].Key;
                    if (P != U && P->NameSym && SameName(P->NameSym->Name, U->NameSym->Name)) keep = false;
                }
            });
            // If Foo stands twice in the list and the first one moves to the end, the second must
            // answer from now on; only a rebuild can find it, since shadowed units have no item.
            if (!ok || !keep) Valid = false;
            return;
        }
        if (Pending.Contains(U)) {
            // Appended since the last synchronisation: the pending units must stay in list order.
            if (Pending.Items[Pending.Count - 1].Key != U) Valid = false;
            return;
        }
        // It answered for no name (a later unit of its name, or no name): indexed as a new unit.
    }
    if (!Valid) return;
    if (Count != 0) Pending.Add(U);
    else Valid = false;
}

void TUnitNameDictionary::UnitRemoved(TUnit* U)
{
    if (!U) return;
    // Only one removal can be remembered, so a second, different unit leaves the rebuild as the
    // way out. The same unit reported again changes nothing.
    if (PendingRemoval && PendingRemoval != U) {
        Valid = false;
        PendingRemoval = nullptr;
        RemovedItem = -1;
    } else if (!PendingRemoval) {
        PendingRemoval = U;
        RemovedItem = -1;
        // Taken while the unit is still whole, to recognise it if it comes back.
        if (Valid && !FaultGuard([&] { RemovedItem = ItemOf(U); })) {
            Valid = false;
            RemovedItem = -1;
        }
    }
}

// Has to run before Lookup, which looks at neither Valid nor Pending. A removal still open here
// means the unit did not come back, and its item might go on answering for it, hence the rebuild.
void TUnitNameDictionary::Sync(TUnit* Head)
{
    if (Valid && Head == ListHead && !PendingRemoval) {
        if (Pending.Count == 0) return; // the common case: nothing appended since
        // In list order, because AddUnit lets the first unit of a name win.
        for (int32_t i = 0; i < Pending.Count; ++i) AddUnit(Pending.Items[i].Key);
        Pending.Reset();
        return;
    }
    ListHead = Head;
    Rebuild();
}

void TUnitNameDictionary::Rebuild()
{
    ++Rebuilds;
    Pending.Reset();
    PendingRemoval = nullptr;
    RemovedItem = -1;
    int32_t units = 0;
    for (TUnit* U = ListHead; U; U = U->Next) ++units;
    if (units == 0) {
        Items = {};
        Buckets = {};
        Count = 0;
        BucketCount = 0;
    } else {
        // Five units get 16 slots and 17 buckets, leaving room for later additions before the
        // first growth.
        int32_t capacity = std::max<int32_t>(16, units);
        Items.assign(capacity, TUnitNameDictionaryItem{-1, 0, nullptr});
        BucketCount = OddBucketCount(capacity);
        Buckets.assign(BucketCount, -1);
        Count = 0;
        for (TUnit* U = ListHead; U; U = U->Next) AddUnit(U);
    }
    Valid = true;
}

void TUnitNameDictionary::AddUnit(TUnit* U)
{
    if (!U || !U->NameSym) return;
    const char* name = U->NameSym->Name;
    uint32_t h = DictionaryNameHash(name);
    int32_t found = Find(h, name);
    if (found != -1) {  // the first unit of a name wins
        // Adding the indexed unit itself again is not a second unit of that name.
        if (Items[found].Unit != U) Items[found].Shadows = true;
        return;
    }
    if (Count == static_cast<int32_t>(Items.size())) {
        int32_t length = std::max<int32_t>(16, 2 * static_cast<int32_t>(Items.size()));
        Items.resize(length, TUnitNameDictionaryItem{-1, 0, nullptr});
        BucketCount = length + 1;
        Buckets.assign(BucketCount, -1);
        // Relinks by the stored hashes, so growth reads no unit and no name.
        for (int32_t i = 0; i < Count; ++i) {
            int32_t& head = Buckets[BucketOf(Items[i].Hash, BucketCount)];
            Items[i].Next = head;
            head = i;
        }
    }
    int32_t& head = Buckets[BucketOf(h, BucketCount)];
    Items[Count] = TUnitNameDictionaryItem{head, h, U, false, U->NameSym};
    head = Count;
    ++Count;
}

int32_t TUnitNameDictionary::Find(uint32_t Hash, const char* Name) const
{
    if (BucketCount < 1) return -1;
    for (int32_t i = Buckets[BucketOf(Hash, BucketCount)]; i != -1; i = Items[i].Next) {
        const TUnitNameDictionaryItem& item = Items[i];
        // Settled from the item alone; the unit is read only once the full hashes agree.
        if (item.Hash != Hash) continue;
        // The name the unit had when indexed is compared while its current name symbol is read
        // (both loads depend only on the item); that comparison counts only while the unit still
        // has that symbol. The same bytes are the same name; anything else the compiler's own
        // comparison decides.
        const TSymbol* cached = item.NameSym;
        const bool sameBytes = cached && SameBytes(Name, cached->Name);
        const TSymbol* sym = item.Unit->NameSym;
        if (!sym) continue;
        if (sym == cached ? sameBytes : SameBytes(Name, sym->Name)) return i;
        if (SameName(Name, sym->Name)) return i;
    }
    return -1;
}

// Gives -1 for a unit shadowed by an earlier one of its name. It reads U and the units it meets on
// the chain, so both callers wrap it in FaultGuard.
int32_t TUnitNameDictionary::ItemOf(TUnit* U) const
{
    if (!U->NameSym) return -1;
    const char* name = U->NameSym->Name;
    int32_t found = Find(DictionaryNameHash(name), name);
    return (found != -1 && Items[found].Unit == U) ? found : -1;
}

TUnit* TUnitNameDictionary::Lookup(const char* Name)
{
    if (BucketCount == 0) return nullptr;
    uint32_t h = DictionaryNameHash(Name);
    int32_t found = -1;
    // A unit freed behind the dictionary's back faults here: rebuild from the list and ask again.
    if (!FaultGuard([&] { found = Find(h, Name); })) {
        Rebuild();
        found = Find(h, Name);
    }
    return found == -1 ? nullptr : Items[found].Unit;
}

void TUnitNameDictionary::Reinitialize()
{
    ListHead = nullptr;
    Valid = false;
    Items = {};
    Buckets = {};
    BucketCount = 0;
    Count = 0;
    Pending.Init(16);
    PendingRemoval = nullptr;
    RemovedItem = -1;
}

void TUnitNameDictionary::Release()
{
    // Comes before the Clear below because it allocates Pending anew; the other way round that
    // memory would stay.
    Reinitialize();
    Pending.Clear();
}
