// The unit-list indexes: growth rules and chain orders as the unit-list patches rely on them.
#include "patches/compiler/UnitIndexes.h"

#include <cstring>

#include "delphi/HostSeh.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

TCompareNameProc CompareNameProc = nullptr;
int64_t IndexAllocations = 0;

namespace {

// 16 gives 17 and 17 stays 17. With an odd count, hashes that share a factor of two still reach
// all the buckets.
int32_t OddBucketCount(int32_t Capacity) { return (Capacity % 2 == 0) ? Capacity + 1 : Capacity; }

// Calls through the pointer without a test, so CompareNameProc must be set before names are
// compared.
bool SameName(const char* A, const char* B) { return CompareNameProc(A, B) == 0; }

// Gives an array's memory back (assigning {} would only empty it and keep its capacity).
template <typename V>
void FreeArray(V& Array)
{
    V().swap(Array);
}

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
    Magic = BucketMagic(BucketCount);
    Buckets.assign(BucketCount, -1);
}

void TUnitHashSet::Reset()
{
    if (Items.size() < 17) {
        std::fill(Buckets.begin(), Buckets.end(), -1);
    } else {
        FreeArray(Items);
        FreeArray(Buckets);
        BucketCount = 0;
        Magic = 0;
    }
    Count = 0;
}

void TUnitHashSet::Clear()
{
    FreeArray(Items);
    FreeArray(Buckets);
    Count = 0;
    BucketCount = 0;
    Magic = 0;
}

void TUnitHashSet::Add(TUnit* Key)
{
    if (Count == static_cast<int32_t>(Items.size())) {
        int32_t length = std::max<int32_t>(16, 2 * static_cast<int32_t>(Items.size()));
        Items.resize(length, TUnitHashSetItem{-1, nullptr});
        BucketCount = length + 1;
        Magic = BucketMagic(BucketCount);
        Buckets.assign(BucketCount, -1);
        for (int32_t i = 0; i < Count; ++i) {
            int32_t& head = Buckets[BucketOf(Items[i].Key)];
            Items[i].Next = head;
            head = i;
        }
    }
    int32_t& head = Buckets[BucketOf(Key)];
    Items[Count] = TUnitHashSetItem{head, Key};
    head = Count;
    ++Count;
}

bool TUnitHashSet::Contains(const TUnit* Key) const
{
    if (BucketCount < 1) return false;
    for (int32_t i = Buckets[BucketOf(Key)]; i != -1; i = Items[i].Next)
        if (Items[i].Key == Key) return true;
    return false;
}

// ---- TUsedUnitsBucketList ---------------------------------------------------------------------------

TUsedByUnitItem* TUsedUnitsBucketList::Find(const TUnit* Key)
{
    if (BucketCount < 1) return nullptr;
    for (int32_t i = Buckets[BucketMod(UnitPointerHash(Key), BucketCount, Magic)]; i != -1; i = Items[i].Next)
        if (Items[i].Key == Key) return &Items[i];
    return nullptr;
}

void TUsedUnitsBucketList::AddKey(TUnit* Key)
{
    int32_t& head = Buckets[BucketMod(UnitPointerHash(Key), BucketCount, Magic)];
    Items[Count] = TUsedByUnitItem{head, Key, nullptr};
    head = Count++;
}

void TUsedUnitsBucketList::FreeBlocks()
{
    for (TUserNodeBlock* block = FirstBlock.NextBlock; block;) {
        TUserNodeBlock* next = block->NextBlock;
        std::free(block);
        block = next;
    }
    FirstBlock.NextBlock = nullptr;
}

void TUsedUnitsBucketList::NextBlock()
{
    // One heap piece per 4096 references: the link to the next block, then the nodes.
    auto* block = static_cast<TUserNodeBlock*>(std::malloc(sizeof(TUserNodeBlock)));
    if (!block) throw std::bad_alloc();
    ++IndexAllocations;
    block->NextBlock = nullptr;
    CurrentBlock->NextBlock = block;
    CurrentBlock = block;
    BlockUsed = 0;
}

namespace {

// A unit that an operation may pass to Unlink (besides its root): a reset candidate (state < 4 or
// 5) when the operation is the bulk reset, and any unit in state 8, which drops to 4 when a unit
// it uses is unlinked.
bool MayBeUnlinked(const TUnit* U, bool Reset)
{
    const uint8_t s = U->State;
    return s == UnitStateLinkedToRemoved || (Reset && (s < UnitStateCompiled || s == UnitStateModified));
}

// A when Take, else B, without a branch (which the pass below could not predict).
template <typename T>
T* Choose(bool Take, T* A, T* B)
{
    const uintptr_t m = uintptr_t(0) - static_cast<uintptr_t>(Take);
    return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(A) & m) | (reinterpret_cast<uintptr_t>(B) & ~m));
}

}  // namespace

bool TUsedUnitsBucketList::Build(TUnit* Head, TUnit* Root)
{
    int32_t units = 0;
    for (TUnit* U = Head; U; U = U->Next) ++units;
    if (units == 0) return false;

    // Room for every list unit and the root, and one item more (never in a chain) that stands for
    // "none" in the pass below.
    const int32_t none = units + 1;
    Count = 0;
    Items.assign(units + 2, TUsedByUnitItem{-1, nullptr, nullptr});
    BucketCount = OddBucketCount(units);
    Magic = BucketMagic(BucketCount);
    Buckets.assign(BucketCount, -1);
    Visited.Init(units);
    Flagged.assign(units, nullptr);
    FlaggedCount = 0;
    Waiting.assign(units + 2, nullptr);
    FreeBlocks();  // left over only when an earlier operation raised before its release
    CurrentBlock = &FirstBlock;
    BlockUsed = 0;

    // The keys first, so that the pass over the uses lists only looks them up: the root (which
    // may have left the list already) and the list units the operation can reach.
    const bool reset = Root == nullptr;
    if (Root) AddKey(Root);
    for (TUnit* U = Head; U; U = U->Next)
        if (U != Root && MayBeUnlinked(U, reset)) AddKey(U);

    // One look-up per uses entry, with as few branches as it takes: whether an entry refers to a
    // key is as good as random, and a mispredicted branch costs more than the rest of the step.
    // Index -1 is read as the item "none" (no key, chain end), so the first two items of a chain
    // are compared without a test; a node is written for every entry and kept for a key only.
    TUsedByUnitItem* items = Items.data();
    const int32_t* buckets = Buckets.data();
    const int32_t bucketCount = BucketCount;
    const uint32_t magic = Magic;
    auto at = [none](int32_t i) { return i + ((i >> 31) & (none + 1)); };
    TUserNode* next = &CurrentBlock->Nodes[BlockUsed];
    TUserNode* end = &CurrentBlock->Nodes[UserNodesPerBlock];
    TUserNode spare;  // written instead of a full block's end when the entry refers to no key
    int64_t walked = 0, indexed = 0;
    for (TUnit* U = Head; U; U = U->Next) {
        // The unit after the next one and the next one's first uses entry are asked for ahead,
        // while this unit's list is walked (a prefetch never faults).
        if (TUnit* N = U->Next) {
            __builtin_prefetch(N->Next);
            __builtin_prefetch(reinterpret_cast<const char*>(N->Next) + 64);
            __builtin_prefetch(N->FirstUses);
        }
        for (TUnitUsesEntry* E = U->FirstUses; E; E = E->Next) {
            TUnit* used = E->UsedUnit;
            ++walked;
            if (!used) continue;
            int32_t i = buckets[BucketMod(UnitPointerHash(used), bucketCount, magic)];
            int32_t hit = 0;  // the key's index + 1, 0 when none
            const TUsedByUnitItem* p = &items[at(i)];
            hit |= (i + 1) & -static_cast<int32_t>(p->Key == used);
            i = p->Next;
            p = &items[at(i)];
            hit |= (i + 1) & -static_cast<int32_t>(p->Key == used);
            i = p->Next;
            if (i != -1 && hit == 0) {  // a chain of more than two items
                while (i != -1 && items[i].Key != used) i = items[i].Next;
                hit = i + 1;
            }
            TUserNode* node = next;
            if (next == end) {
                node = &spare;
                if (hit) {
                    BlockUsed = UserNodesPerBlock;
                    NextBlock();
                    next = node = &CurrentBlock->Nodes[0];
                    end = next + UserNodesPerBlock;
                }
            }
            TUsedByUnitItem* item = &items[at(hit - 1)];
            *node = TUserNode{item->Users, U, E};
            item->Users = Choose(hit != 0, node, item->Users);
            next += hit != 0;
            indexed += hit != 0;
        }
        if ((U->Flags & (UnitFlagLinked | UnitFlagLinkPending)) == (UnitFlagLinked | UnitFlagLinkPending) && U->NameSym)
            Flagged[FlaggedCount++] = U;
    }
    BlockUsed = static_cast<int32_t>(next - CurrentBlock->Nodes);
    items[none] = TUsedByUnitItem{-1, nullptr, nullptr};
    WalkedEntries += walked;
    IndexedEntries += indexed;
    UnitCount = units;
    return true;
}

void TUsedUnitsBucketList::Unlink(TUnit* U)
{
    // The users to unlink in turn wait on a stack instead of a recursion, so that a long run of
    // users in state 8 cannot exhaust the thread's stack. A user drops to 4 when it is put there,
    // so it is put there once (the stack has room for every unit and the root). The references
    // cleared and the states set are those of the depth-first order; only the order differs.
    TUnit** waiting = Waiting.data();
    int32_t top = 0;
    waiting[top++] = U;
    int64_t cleared = 0;
    while (top > 0) {
        TUnit* K = waiting[--top];
        if (Visited.Contains(K)) continue;
        Visited.Add(K);
        const TUsedByUnitItem* item = Find(K);
        if (!item) continue;
        for (TUserNode* node = item->Users; node; node = node->NextNode) {
            node->Entry->UsedUnit = nullptr;
            ++cleared;
            TUnit* user = node->User;
            if (user->State == UnitStateLinkedToRemoved) {
                user->State = UnitStateCompiled;
                waiting[top++] = user;
            }
        }
    }
    ClearedEntries += cleared;
}

void TUsedUnitsBucketList::ClearLinkFlags()
{
    if (FlaggedCount == 0 || Visited.Count == 0) return;
    // A unit can only share its name with one whose name has the same hash byte: the visited units
    // with a name, grouped by that byte (index order kept within a group), are all F looks at.
    int32_t first[257] = {};
    for (int32_t k = 0; k < Visited.Count; ++k)
        if (const TSymbol* S = Visited.Items[k].Key->NameSym) ++first[S->NameHashByte + 1];
    for (int b = 0; b < 256; ++b) first[b + 1] += first[b];
    TIndexVector<const TSymbol*> byHash(static_cast<size_t>(first[256]));
    int32_t fill[256];
    std::copy(first, first + 256, fill);
    for (int32_t k = 0; k < Visited.Count; ++k)
        if (const TSymbol* S = Visited.Items[k].Key->NameSym) byHash[static_cast<size_t>(fill[S->NameHashByte]++)] = S;
    for (int32_t f = 0; f < FlaggedCount; ++f) {
        TUnit* F = Flagged[f];
        const TSymbol* FName = F->NameSym;
        for (int32_t i = first[FName->NameHashByte]; i < first[FName->NameHashByte + 1]; ++i) {
            if (SameName(byHash[static_cast<size_t>(i)]->Name, FName->Name)) {
                F->Flags &= static_cast<uint16_t>(~UnitFlagLinkPending);
                break;
            }
        }
    }
}

void TUsedUnitsBucketList::Release()
{
    FreeArray(Items);
    FreeArray(Buckets);
    FreeArray(Flagged);
    FreeArray(Waiting);
    Visited.Clear();
    FreeBlocks();
    CurrentBlock = &FirstBlock;
    BlockUsed = 0;
    Count = 0;
    BucketCount = 0;
    Magic = 0;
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

// One word into the hash: a single multiply (one more at the end carries every bit into the high
// bits, which pick the bucket).
uint32_t MixWord(uint32_t h, uint32_t k) { return Rotl((h ^ k) * 0x9E3779B1u, 15); }

// Four bytes at P as one little-endian word; never read across a page end (P may be the last bytes
// of a name at the end of its page), there the bytes are taken one by one up to the first zero.
uint32_t LoadWord(const unsigned char* P)
{
    if ((reinterpret_cast<uintptr_t>(P) & 0xFFF) <= 0xFFC) {
        uint32_t w;
        std::memcpy(&w, P, 4);
        return w;
    }
    uint32_t w = 0;
    for (int i = 0; i < 4 && (i == 0 || P[i - 1]); ++i) w |= static_cast<uint32_t>(P[i]) << (8 * i);
    return w;
}

// Bit 7 of each byte of W that is zero, for the lowest zero byte and possibly some above it.
uint32_t ZeroBytes(uint32_t W) { return (W - 0x01010101u) & ~W & 0x80808080u; }

// The same bytes as A, whose length N is known: N + 1 bytes compared (the terminator included),
// a word at a time while whole words of A remain.
bool SameBytes(const char* A, const char* B, int32_t N)
{
    const auto* a = reinterpret_cast<const unsigned char*>(A);
    const auto* b = reinterpret_cast<const unsigned char*>(B);
    int32_t i = 0;
    for (; i + 4 <= N; i += 4) {
        const uint32_t wb = LoadWord(b + i);
        if (LoadWord(a + i) != wb) return false;
    }
    for (; i <= N; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The bucket of a mixed hash: its high bits scaled to the (odd) bucket count, without a division.
int32_t BucketOf(uint32_t Hash, int32_t BucketCount)
{
    // With 17 buckets, $80000000 goes to 8 and $FFFFFFFF to 16, so the result stays below
    // BucketCount.
    return static_cast<int32_t>((static_cast<uint64_t>(Hash) * static_cast<uint32_t>(BucketCount)) >> 32);
}

}  // namespace

uint32_t DictionaryNameHash(const char* Name, int32_t* Length)
{
    // The bytes taken four at a time (little-endian words), bit 5 cleared in each; the last,
    // partial word holds the bytes before the terminator.
    const auto* p = reinterpret_cast<const unsigned char*>(Name);
    uint32_t h = 0, seen = 0;
    int32_t n = 0;
    for (;; n += 4) {
        uint32_t w = LoadWord(p + n);
        if (const uint32_t zero = ZeroBytes(w)) {
            const int bytes = __builtin_ctz(zero) / 8;
            if (bytes) {
                w &= (1u << (8 * bytes)) - 1;
                seen |= w;
                h = MixWord(h, w & 0xDFDFDFDFu);
            }
            n += bytes;
            break;
        }
        seen |= w;
        h = MixWord(h, w & 0xDFDFDFDFu);
    }
    if (Length) *Length = n;
    if (seen & 0x80808080u) return Mix(UnitNameHash(Name));
    return (h ^ static_cast<uint32_t>(n)) * 0x85EBCA6Bu;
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
        FreeArray(Items);
        FreeArray(Buckets);
        Count = 0;
        BucketCount = 0;
    } else {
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
    int32_t length = 0;
    uint32_t h = DictionaryNameHash(name, &length);
    int32_t found = Find(h, name, length);
    if (found != -1) {  // the first unit of a name wins
        if (Items[found].Unit != U) Items[found].Shadows = true;
        return;
    }
    if (Count == static_cast<int32_t>(Items.size())) {
        int32_t length = std::max<int32_t>(16, 2 * static_cast<int32_t>(Items.size()));
        Items.resize(length, TUnitNameDictionaryItem{-1, 0, nullptr});
        BucketCount = length + 1;
        Buckets.assign(BucketCount, -1);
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

int32_t TUnitNameDictionary::Find(uint32_t Hash, const char* Name, int32_t Length) const
{
    if (BucketCount < 1) return -1;
    for (int32_t i = Buckets[BucketOf(Hash, BucketCount)]; i != -1; i = Items[i].Next) {
        const TUnitNameDictionaryItem& item = Items[i];
        if (item.Hash != Hash) continue;
        // The name the unit had when indexed is compared while its current name symbol is read
        // (both loads depend only on the item); that comparison counts only while the unit still
        // has that symbol. The same bytes are the same name; anything else the compiler's own
        // comparison decides.
        const TSymbol* cached = item.NameSym;
        const bool sameBytes = cached && SameBytes(Name, cached->Name, Length);
        const TSymbol* sym = item.Unit->NameSym;
        if (!sym) continue;
        if (sym == cached ? sameBytes : SameBytes(Name, sym->Name, Length)) return i;
        if (SameName(Name, sym->Name)) return i;
    }
    return -1;
}

int32_t TUnitNameDictionary::ItemOf(TUnit* U) const
{
    if (!U->NameSym) return -1;
    const char* name = U->NameSym->Name;
    int32_t length = 0;
    const uint32_t h = DictionaryNameHash(name, &length);
    int32_t found = Find(h, name, length);
    return (found != -1 && Items[found].Unit == U) ? found : -1;
}

namespace {

// One guarded Find: a plain function under the fault frame (Find cannot throw).
struct TGuardedFind {
    const TUnitNameDictionary* Dictionary;
    const char* Name;
    uint32_t Hash;
    int32_t Length;
    int32_t Found;
    static void Run(void* C)
    {
        auto* F = static_cast<TGuardedFind*>(C);
        F->Found = F->Dictionary->Find(F->Hash, F->Name, F->Length);
    }
};

}  // namespace

TUnit* TUnitNameDictionary::Lookup(const char* Name)
{
    if (BucketCount == 0) return nullptr;
    TGuardedFind F{this, Name, 0, 0, -1};
    F.Hash = DictionaryNameHash(Name, &F.Length);
    // A unit freed behind the dictionary's back faults here: rebuild from the list and ask again.
    if (!FaultGuardCall(&TGuardedFind::Run, &F)) {
        Rebuild();
        F.Found = Find(F.Hash, Name, F.Length);
    }
    return F.Found == -1 ? nullptr : Items[F.Found].Unit;
}

void TUnitNameDictionary::Reinitialize()
{
    ListHead = nullptr;
    Valid = false;
    FreeArray(Items);
    FreeArray(Buckets);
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
