// The unit-list indexes on their own: growth and reset rules of the unit-pointer set, and the name
// hash (weights filled by the installer, which the environment has run).
#include "patches/compiler/UnitIndexes.h"

#include "tests/patches_compiler/Scenarios.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TUnit* Fake(uintptr_t i) { return reinterpret_cast<TUnit*>(0x00400000 + i * 0x510); }

TEST(UnitHashSet, GrowsAndResetsByItsRules)
{
    struct {
        int32_t Init;
        int Adds;
        size_t Items;
        int32_t Buckets;
    } const cases[] = {
        {10, 0, 10, 11}, {7, 0, 7, 7}, {0, 1, 16, 17}, {0, 17, 32, 33}, {4, 5, 16, 17}, {-3, 0, 0, 0},
    };
    for (const auto& c : cases) {
        TUnitHashSet set;
        set.Init(c.Init);
        for (int i = 0; i < c.Adds; ++i) set.Add(Fake(i));
        EXPECT_EQ(set.Items.size(), c.Items) << c.Init << "+" << c.Adds;
        EXPECT_EQ(set.BucketCount, c.Buckets) << c.Init << "+" << c.Adds;
        for (int i = 0; i < c.Adds; ++i) EXPECT_TRUE(set.Contains(Fake(i)));
        EXPECT_FALSE(set.Contains(Fake(c.Adds)));
    }
}

TEST(UnitHashSet, ResetKeepsSmallArraysAndFreesLargeOnes)
{
    TUnitHashSet small;
    small.Init(8);
    small.Add(Fake(1));
    small.Reset();
    EXPECT_EQ(small.Items.size(), 8u);
    EXPECT_EQ(small.BucketCount, 9);
    EXPECT_FALSE(small.Contains(Fake(1)));
    small.Add(Fake(2));
    EXPECT_TRUE(small.Contains(Fake(2)));

    TUnitHashSet large;
    for (int i = 0; i < 20; ++i) large.Add(Fake(i));
    large.Reset();
    EXPECT_TRUE(large.Items.empty());
    // Freed, not only emptied: the memory goes back.
    EXPECT_EQ(large.Items.capacity(), 0u);
    EXPECT_EQ(large.Buckets.capacity(), 0u);
    EXPECT_EQ(large.BucketCount, 0);
    EXPECT_FALSE(large.Contains(Fake(3)));
    large.Add(Fake(3));
    EXPECT_TRUE(large.Contains(Fake(3)));
    large.Clear();
    EXPECT_EQ(large.Items.capacity(), 0u);
    EXPECT_EQ(large.Buckets.capacity(), 0u);
}

uint32_t Rot6(uint32_t h) { return (h << 6) | (h >> 26); }

TEST(UnitNameHash, SumsWeightsRotatingEveryFourthCharacter)
{
    if (HostResults().empty()) GTEST_SKIP() << "the weights are filled by the installer";
    auto w = [](char c) { return UnitNameHash(std::string(1, c).c_str()); };
    for (char c : {'0', '9', 'A', 'Z', '_', 'q'}) {
        EXPECT_GE(w(c), 1u) << c;
        EXPECT_LE(w(c), 65535u) << c;
    }
    EXPECT_EQ(w('a'), w('A'));
    EXPECT_EQ(w('.'), 0u);
    EXPECT_EQ(UnitNameHash("Unit"), UnitNameHash("UNIT"));
    EXPECT_EQ(UnitNameHash("a.b"), UnitNameHash("ab"));
    EXPECT_EQ(UnitNameHash("abcde"), Rot6(w('a') + w('b') + w('c') + w('d')) + w('e'));
    EXPECT_EQ(UnitNameHash(""), 0u);
}

TEST(UnitNameHash, NamesWithHighBytesHashTheirLowerCaseUtf16Form)
{
    const uint32_t unit = Rot6(0xFC + 'n' + 'i' + 't');  // "ünit"
    EXPECT_EQ(UnitNameHash("\xC3\x9Cnit"), unit);       // "Ünit"
    EXPECT_EQ(UnitNameHash("\xC3\xBCNIT"), unit);       // "üNIT"
    EXPECT_EQ(UnitNameHash("\xC3("), 0u);               // not UTF-8
    EXPECT_EQ(UnitNameHash((std::string(800, 'x') + "\xC3\xBC").c_str()), 0u);  // too long
}

}  // namespace
