// TPointerHashTable and TAnsiStrIntDictionary: chains linked through indexes in one entry array,
// odd bucket counts so that the modulo spreads keys whose low bits are mostly zero.
#include "engine/Utils.h"

// ---- TPointerHashTable --------------------------------------------------------------------------

TPointerHashTable::TPointerHashTable(int Capacity) { Clear(Capacity); }

TPointerHashTable::~TPointerHashTable() = default;

// Both arrays are overwritten, not just resized, so no old key or chain link survives. Capacity 16
// gives 17 buckets; 0 gives none, and the first insertion then allocates through Grow.
void TPointerHashTable::Clear(int Capacity)
{
    if (Capacity < 0) Capacity = 16;
    Items.assign(static_cast<size_t>(Capacity), TEntry{-1, 0, 0, 0});
    BucketCount = Capacity == 0 ? 0 : (Capacity | 1);
    Buckets.assign(static_cast<size_t>(BucketCount), -1);
    UsedCount = 0;
    FreeList = -1;
    Count = 0;
}

int32_t TPointerHashTable::Find(uint32_t Key) const
{
    // BucketOf divides by BucketCount, so a table with nothing allocated must be answered before
    // it is called.
    if (BucketCount == 0) return -1;
    for (int32_t I = Buckets[BucketOf(Key)]; I != -1; I = Items[I].Next)
        if (Items[I].Key == Key) return I;
    return -1;
}

bool TPointerHashTable::TryGetValue(uint32_t Key, uint32_t& Value) const
{
    const int32_t I = Find(Key);
    Value = I == -1 ? 0 : Items[I].Value;
    return I != -1;
}

void TPointerHashTable::Grow()
{
    const size_t L = Items.size();
    // 0 becomes 16, 16 becomes 32, 128 becomes 160 and 160 becomes 200, the last with 201 buckets.
    // Entries keep their indexes, but a key's bucket depends on BucketCount, so every chain must
    // be rebuilt.
    const size_t NewLength = L <= 16 ? L + 16 : L <= 128 ? L + 32 : L + L / 4;
    Items.resize(NewLength, TEntry{-1, 0, 0, 0});
    BucketCount = static_cast<int32_t>(NewLength | 1);
    Rehash();
}

// Relinks entries 0 .. UsedCount-1 in index order. Only called when FreeList is empty, so all of
// them are live.
void TPointerHashTable::Rehash()
{
    Buckets.assign(static_cast<size_t>(BucketCount), -1);
    for (int32_t I = 0; I < UsedCount; ++I) {
        int32_t& Head = Buckets[BucketOf(Items[I].Key)];
        Items[I].Next = Head;
        Head = I;
    }
}

void TPointerHashTable::AddOrSetValue(uint32_t Key, uint32_t Value)
{
    const int32_t Found = Find(Key);
    if (Found != -1) {
        Items[Found].Value = Value;
        return;
    }
    int32_t I;
    // Removed slots are used up before the array grows. Rehash depends on this: with a free entry
    // below UsedCount it would link that entry into a chain as if it were live.
    if (FreeList != -1) {
        I = FreeList;
        FreeList = Items[I].Next;
    } else {
        if (UsedCount == static_cast<int32_t>(Items.size())) Grow();
        I = UsedCount++;
    }
    // Bound only now because Grow reassigns Buckets; a reference taken before it could be left
    // dangling.
    int32_t& Head = Buckets[BucketOf(Key)];
    Items[I] = TEntry{Head, 1, Key, Value};
    Head = I;
    ++Count;
}

uint32_t TPointerHashTable::Remove(uint32_t Key)
{
    if (BucketCount == 0) return 0;
    // Link is the place that holds the entry's index, either the bucket head or the predecessor's
    // Next, so one write unlinks a first, middle or last entry alike.
    int32_t* Link = &Buckets[BucketOf(Key)];
    while (*Link != -1 && Items[*Link].Key != Key) Link = &Items[*Link].Next;
    const int32_t I = *Link;
    if (I == -1) return 0;
    TEntry& E = Items[I];
    const uint32_t Old = E.Value;
    *Link = E.Next;
    // Next now changes from chain link to free-list link, so the chain had to be closed around the
    // entry first. The zeroed key cannot be found by a search for key 0, since no chain leads
    // here.
    E = TEntry{FreeList, 0, 0, 0};
    FreeList = I;
    --Count;
    return Old;
}

bool TPointerHashTable::ForEach(TForEachProc Callback, void* Data) const
{
    bool Continue = true;
    // The bound is UsedCount, not Count, because removals leave gaps: after three insertions and
    // removal of the first, Count is 2 but the live entries are 1 and 2.
    for (int32_t I = 0; I < UsedCount && Continue; ++I)
        if (Items[I].Used) Callback(Data, Items[I].Key, Items[I].Value, Continue);
    return Continue;
}

bool TPointerHashTable::TryGetValue(const void* Key, void*& Value) const
{
    // Needs no initial value: the 32-bit overload also writes 0 on a miss, which makes Value
    // nullptr.
    uint32_t V;
    const bool Found = TryGetValue(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Key)), V);
    Value = reinterpret_cast<void*>(static_cast<uintptr_t>(V));
    return Found;
}

void TPointerHashTable::AddOrSetValue(const void* Key, const void* Value)
{
    AddOrSetValue(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Key)),
                  static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Value)));
}

void* TPointerHashTable::Remove(const void* Key)
{
    return reinterpret_cast<void*>(
        static_cast<uintptr_t>(Remove(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Key)))));
}

// ---- TAnsiStrIntDictionary ----------------------------------------------------------------------

TAnsiStrIntDictionary::TAnsiStrIntDictionary(int Capacity)
{
    // At least 16 entries and 17 buckets always exist, so BucketOf needs no check for zero here.
    if (Capacity < 16) Capacity = 16;
    Items.resize(static_cast<size_t>(Capacity), TEntry{-1, 0, nullptr, 0});
    Buckets.assign(static_cast<size_t>(Capacity | 1), -1);
}

// Bytes from 0x80 up must match exactly. When one name ends first, its 0 differs from the other's
// byte, so neither is read past its end.
bool TAnsiStrIntDictionary::KeyEquals(const char* Key1, const char* Key2) const
{
    const auto* P1 = reinterpret_cast<const uint8_t*>(Key1);
    const auto* P2 = reinterpret_cast<const uint8_t*>(Key2);
    for (;; ++P1, ++P2) {
        if (UpperMap[*P1] != UpperMap[*P2]) return false;
        if (*P1 == 0) return true;
    }
}

// Names that KeyEquals accepts must hash alike, or Find looks in the wrong chain; an override of
// one has to keep this true with the other.
uint32_t TAnsiStrIntDictionary::GetHash(const char* Key) const { return IdentifierHash(Key); }

int32_t TAnsiStrIntDictionary::Find(uint32_t Hash, const char* Key) const
{
    // Equal hashes do not prove equal names: "ab" and "a-b" collide because "-" weighs 0.
    // Comparing hashes first spares most KeyEquals calls.
    for (int32_t I = Buckets[BucketOf(Hash)]; I != -1; I = Items[I].Next)
        if (Items[I].Hash == Hash && KeyEquals(Items[I].Key, Key)) return I;
    return -1;
}

void TAnsiStrIntDictionary::Grow()
{
    const size_t NewLength = Items.size() < 16 ? 16 : Items.size() * 2;
    Items.resize(NewLength, TEntry{-1, 0, nullptr, 0});
    // Twice any length is even, so one more keeps the bucket count odd. Relinking uses the stored
    // hashes and reads no names.
    Buckets.assign(NewLength + 1, -1);
    for (int32_t I = 0; I < UsedCount; ++I) {
        int32_t& Head = Buckets[BucketOf(Items[I].Hash)];
        Items[I].Next = Head;
        Head = I;
    }
}

// Indexes run 0, 1, 2 in order of first insertion and stay valid, as growing moves no entry to
// another index.
int TAnsiStrIntDictionary::Add(const char* Key, int32_t Value)
{
    if (Key == nullptr || *Key == 0) return -1;
    const uint32_t H = GetHash(Key);
    const int32_t Found = Find(H, Key);
    if (Found != -1) return Found;
    int32_t I;
    if (FreeList != -1) {
        I = FreeList;
        FreeList = Items[I].Next;
    } else {
        if (UsedCount == static_cast<int32_t>(Items.size())) Grow();
        I = UsedCount++;
    }
    int32_t& Head = Buckets[BucketOf(H)];
    Items[I] = TEntry{Head, H, Key, Value};
    Head = I;
    ++Count;
    return I;
}

bool TAnsiStrIntDictionary::TryGetValue(const char* Key, int32_t& Value) const
{
    // Rejected before GetHash, so an override is never handed nullptr or an empty name from here.
    if (Key == nullptr || *Key == 0 || Count == 0) return false;
    const int32_t I = Find(GetHash(Key), Key);
    if (I == -1) return false;
    Value = Items[I].Value;
    return true;
}
