// The unit-list indexes on their own: growth and reset rules of the unit-pointer set, and the name
// hash (weights filled by the installer, which the environment has run).
#include "patches/compiler/UnitIndexes.h"

#include "tests/patches_compiler/Scenarios.h"

#include "delphi/SehFrames.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

// Addresses 0x510 bytes apart, starting at 0x00400000. Nothing here creates units there, so the
// pointers serve only as distinct keys.
TUnit* Fake(uintptr_t i) { return reinterpret_cast<TUnit*>(0x00400000 + i * 0x510); }

TEST(UnitHashSet, GrowsAndResetsByItsRules)
{
    // The bucket count is the item capacity made odd: 10 gives 11, 7 stays 7, 16 gives 17. A first
    // Add to an empty set makes room for 16, the 17th doubles that to 32, and a capacity of 4
    // outgrown by a fifth goes to 16. A negative Init leaves both at zero.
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
        // Fake(c.Adds) is the first pointer not added. In the -3 case this look-up meets a set
        // with no buckets, which must answer false rather than divide by zero.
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
    // The rotation comes after the fourth weight is added, so a to d are rotated together and e is
    // added unrotated.
    EXPECT_EQ(UnitNameHash("abcde"), Rot6(w('a') + w('b') + w('c') + w('d')) + w('e'));
    EXPECT_EQ(UnitNameHash(""), 0u);
}

TEST(UnitNameHash, NamesWithHighBytesHashTheirLowerCaseUtf16Form)
{
    // The sum uses UTF-16 code units, not weights: 252 + 110 + 105 + 116 = 583, and rotating left
    // by 6 gives 37312.
    const uint32_t unit = Rot6(0xFC + 'n' + 'i' + 't');  // "ünit"
    EXPECT_EQ(UnitNameHash("\xC3\x9Cnit"), unit);       // "Ünit"
    EXPECT_EQ(UnitNameHash("\xC3\xBCNIT"), unit);       // "üNIT"
    EXPECT_EQ(UnitNameHash("\xC3("), 0u);               // not UTF-8
    EXPECT_EQ(UnitNameHash((std::string(800, 'x') + "\xC3\xBC").c_str()), 0u);  // too long
}

// The dictionary's hash: names the compiler takes for equal (ASCII letter case) hash alike at every
// length, a change of one byte anywhere changes it, the length comes out on the way, and a name
// that ends at the end of its page is read without touching the page after it.
TEST(DictionaryNameHash, FoldsCaseOnlyAndStopsAtThePageEnd)
{
    const std::string base = "Unit_Part.Sample0123456789xyz";
    for (size_t n = 1; n <= base.size(); ++n) {
        const std::string name = base.substr(0, n);
        std::string upper = name, lower = name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        int32_t length = -1;
        const uint32_t h = DictionaryNameHash(name.c_str(), &length);
        EXPECT_EQ(length, static_cast<int32_t>(n));
        EXPECT_EQ(DictionaryNameHash(upper.c_str()), h) << name;
        EXPECT_EQ(DictionaryNameHash(lower.c_str()), h) << name;
        for (size_t k = 0; k < n; ++k) {
            std::string other = name;
            other[k] = other[k] == '0' ? '1' : '0';
            EXPECT_NE(DictionaryNameHash(other.c_str()), h) << name << " at " << k;
        }
        EXPECT_NE(DictionaryNameHash((name + "X").c_str()), h) << name;
    }

    // The name's last bytes and terminator end the first page; the second page is not accessible.
    auto* pages = static_cast<char*>(VirtualAlloc(nullptr, 0x2000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(pages, nullptr);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(pages + 0x1000, 0x1000, PAGE_NOACCESS, &old));
    for (size_t n : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 13u}) {
        char* at = pages + 0x1000 - (n + 1);
        std::memcpy(at, base.c_str(), n);
        at[n] = 0;
        uint32_t h = 0;
        EXPECT_TRUE(FaultGuard([&] { h = DictionaryNameHash(at); })) << n;
        EXPECT_EQ(h, DictionaryNameHash(base.substr(0, n).c_str())) << n;
    }
    VirtualFree(pages, 0, MEM_RELEASE);
}

}  // namespace
