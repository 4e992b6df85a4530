// TPointerHashTable and TAnsiStrIntDictionary.
#include "engine/Utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// The seventeenth insertion exceeds 16 entries and forces a rehash, so the lookups afterwards show
// that the chains were rebuilt for 33 buckets. An odd bucket count spreads these keys: 0x1000 mod
// 17 is 16 and 0x1000 mod 33 is 4, so no two of the 17 keys share a bucket at either size.
TEST(PointerHashTable, GrowsFrom16To32EntriesWith33BucketsAndFindsEveryKey)
{
    TPointerHashTable T(16);
    EXPECT_EQ(T.GetCapacity(), 16);
    EXPECT_EQ(T.GetBucketCount(), 17);
    for (uint32_t I = 1; I <= 17; ++I) T.AddOrSetValue(I * 0x1000, I); // page-aligned keys: low bits zero
    EXPECT_EQ(T.GetCapacity(), 32);
    EXPECT_EQ(T.GetBucketCount(), 33);
    EXPECT_EQ(T.GetCount(), 17);
    for (uint32_t I = 1; I <= 17; ++I) {
        // 99 is not a stored value, so a lookup that left V unwritten would fail the comparison.
        uint32_t V = 99;
        EXPECT_TRUE(T.TryGetValue(I * 0x1000, V));
        EXPECT_EQ(V, I);
    }
}

TEST(PointerHashTable, GrowthSteps)
{
    // 16 -> +16, up to 128 -> +32, from 129 -> +1/4; bucket count the length made odd.
    struct { int Keys; int Capacity; int Buckets; } Steps[] = {
        {16, 16, 17}, {17, 32, 33}, {33, 64, 65}, {65, 96, 97}, {97, 128, 129}, {129, 160, 161}, {161, 200, 201},
    };
    for (const auto& S : Steps) {
        // A fresh table per row makes the larger rows pass through each earlier step: 161 keys go
        // 16, 32, 64, 96, 128, 160, then 160 + 160/4 = 200 entries with 201 buckets.
        TPointerHashTable T(16);
        // Keys start at 0, so zero has to work as an ordinary key and cannot mark a free entry.
        for (int I = 0; I < S.Keys; ++I) T.AddOrSetValue(static_cast<uint32_t>(I), static_cast<uint32_t>(I + 1));
        EXPECT_EQ(T.GetCapacity(), S.Capacity) << S.Keys;
        EXPECT_EQ(T.GetBucketCount(), S.Buckets) << S.Keys;
        uint32_t V = 0;
        EXPECT_TRUE(T.TryGetValue(static_cast<uint32_t>(S.Keys - 1), V));
        EXPECT_EQ(V, static_cast<uint32_t>(S.Keys));
    }
}

TEST(PointerHashTable, RemoveReusesTheFreedEntry)
{
    TPointerHashTable T(16);
    for (uint32_t K = 1; K <= 5; ++K) T.AddOrSetValue(K, K * 10);
    // Remove hands back the stored value, and 0 for an absent key, so a caller storing 0 cannot
    // tell the two apart.
    EXPECT_EQ(T.Remove(3u), 30u);
    EXPECT_EQ(T.Remove(3u), 0u); // absent now
    uint32_t V = 7;
    EXPECT_FALSE(T.TryGetValue(3u, V));
    // A failed lookup zeroes V here, whereas TAnsiStrIntDictionary leaves it untouched.
    EXPECT_EQ(V, 0u);
    // Entries fill in insertion order, so key 3, added third, sits at index 2.
    EXPECT_EQ(T.GetItems()[2].Used, 0);

    // Key 100 falls in bucket 15 (100 mod 17) and key 3 in bucket 3, so the reused entry must be
    // linked into a different chain.
    T.AddOrSetValue(100u, 1000u);
    EXPECT_EQ(T.GetItems()[2].Key, 100u); // the removed entry, not a new one
    EXPECT_EQ(T.GetItems()[2].Used, 1);
    EXPECT_EQ(T.GetCount(), 5);
    // Every other key is still reachable through its chain.
    for (uint32_t K : {1u, 2u, 4u, 5u, 100u}) EXPECT_TRUE(T.TryGetValue(K, V)) << K;

    T.AddOrSetValue(100u, 2000u); // overwrite
    EXPECT_TRUE(T.TryGetValue(100u, V));
    EXPECT_EQ(V, 2000u);
    EXPECT_EQ(T.GetCount(), 5);
}

TEST(PointerHashTable, ChainsKeysSharingABucketAndKeysDifferingInTheTopBit)
{
    // Without the mask 0x80000005 would land in bucket 14 instead of 5. Keys 5 and 0x80000005 then
    // share a chain and differ only in the top bit, so matching has to compare the full key.
    TPointerHashTable T(16);                // 17 buckets
    const uint32_t Keys[] = {5, 5 + 17, 5 + 34, 0x80000005u}; // one bucket: (Key and 0x7FFFFFFF) mod 17
    for (uint32_t K : Keys) T.AddOrSetValue(K, K + 1);
    EXPECT_EQ(T.Remove(5 + 17u), 5 + 18u);   // from the middle of the chain
    uint32_t V;
    for (uint32_t K : {5u, 5u + 34, 0x80000005u}) {
        EXPECT_TRUE(T.TryGetValue(K, V)) << K;
        EXPECT_EQ(V, K + 1);
    }
    EXPECT_FALSE(T.TryGetValue(5u + 17, V));
}

TEST(PointerHashTable, ClearCapacitiesAndForEach)
{
    // With zero buckets there is no valid modulus, so lookup and removal must answer before
    // computing a bucket.
    TPointerHashTable T(0);
    EXPECT_EQ(T.GetBucketCount(), 0);
    uint32_t V;
    EXPECT_FALSE(T.TryGetValue(1u, V));
    EXPECT_EQ(T.Remove(1u), 0u);
    T.AddOrSetValue(1u, 2u); // grows from nothing
    EXPECT_EQ(T.GetCapacity(), 16);
    EXPECT_EQ(T.GetBucketCount(), 17);
    // A negative capacity empties the table but keeps its size; 20 resizes it to 20 entries and 21
    // buckets.
    T.Clear(-1);
    EXPECT_EQ(T.GetCount(), 0);
    EXPECT_EQ(T.GetBucketCount(), 17);
    T.Clear(20);
    EXPECT_EQ(T.GetBucketCount(), 21);

    struct TSeen { std::vector<uint32_t> Keys; size_t StopAfter; };
    // The lambda captures nothing; its state travels through Data. The key that triggers the stop
    // is already recorded, so StopAfter = 2 yields two keys and ForEach returns false.
    auto Visit = [](void* Data, uint32_t Key, uint32_t, bool& Continue) {
        auto* S = static_cast<TSeen*>(Data);
        S->Keys.push_back(Key);
        if (S->Keys.size() == S->StopAfter) Continue = false;
    };
    TSeen Empty{{}, 0};
    EXPECT_TRUE(T.ForEach(Visit, &Empty));
    for (uint32_t K : {10u, 20u, 30u, 40u}) T.AddOrSetValue(K, K);
    T.Remove(20u);
    TSeen All{{}, 100};
    EXPECT_TRUE(T.ForEach(Visit, &All));
    EXPECT_EQ(All.Keys, (std::vector<uint32_t>{10, 30, 40})); // Items order, live entries only
    TSeen Two{{}, 2};
    EXPECT_FALSE(T.ForEach(Visit, &Two));
    EXPECT_EQ(Two.Keys, (std::vector<uint32_t>{10, 30}));
}

TEST(AnsiStrIntDictionary, AddFindAndGrow)
{
    TAnsiStrIntDictionary D(16);
    EXPECT_EQ(D.GetBucketCount(), 17);
    int32_t V = 5;
    EXPECT_FALSE(D.TryGetValue("x", V)); // empty dictionary
    // Null and empty names are refused with -1 and take no entry, which is why the count below is
    // 41: SysUtils plus 40 units.
    EXPECT_EQ(D.Add(nullptr, 1), -1);
    EXPECT_EQ(D.Add("", 1), -1);

    const int First = D.Add("SysUtils", 1);
    EXPECT_EQ(D.Add("SYSUTILS", 2), First); // same name in another case: same entry, first value kept
    EXPECT_TRUE(D.TryGetValue("sysutils", V));
    EXPECT_EQ(V, 1);
    EXPECT_FALSE(D.TryGetValue("", V));
    EXPECT_FALSE(D.TryGetValue(nullptr, V));
    EXPECT_FALSE(D.TryGetValue("Classes", V));
    EXPECT_EQ(V, 1); // untouched on failure

    std::vector<std::string> Names;
    for (int I = 0; I < 40; ++I) Names.push_back("Unit" + std::to_string(I));
    for (int I = 0; I < 40; ++I) D.Add(Names[I].c_str(), I + 100);
    EXPECT_EQ(D.GetCount(), 41);
    EXPECT_EQ(D.GetBucketCount(), 65); // 16 -> 32 -> 64 entries, buckets length + 1
    for (int I = 0; I < 40; ++I) {
        EXPECT_TRUE(D.TryGetValue(Names[I].c_str(), V)) << Names[I];
        EXPECT_EQ(V, I + 100);
    }
}

TEST(AnsiStrIntDictionary, SubclassesDecideEqualityAndHash)
{
    // Case-sensitive names, all in one chain: only KeyEquals tells them apart.
    struct TCaseSensitive : TAnsiStrIntDictionary {
        bool KeyEquals(const char* A, const char* B) const override { return std::strcmp(A, B) == 0; }
        // Names that KeyEquals treats as equal must hash alike, which a constant satisfies
        // trivially.
        uint32_t GetHash(const char*) const override { return 7; }
    } D;
    EXPECT_EQ(D.Add("Name", 1), 0);
    EXPECT_EQ(D.Add("NAME", 2), 1);
    int32_t V;
    EXPECT_TRUE(D.TryGetValue("NAME", V));
    EXPECT_EQ(V, 2);
    // The hash matches both entries, so the search walks the chain and fails on KeyEquals alone.
    EXPECT_FALSE(D.TryGetValue("name", V));
    EXPECT_EQ(D.GetItems()[1].Hash, 7u);
}
