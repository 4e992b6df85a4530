// Weight tables, hashes, 8-bit comparisons, file-name routines and SaveAndRedirect.
#include "engine/Hooking.h"
#include "engine/Utils.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

namespace {
uint32_t Rot(uint32_t H) { return (H << 6) | (H >> 26); }
}

TEST(Weights, CheckValuesAndShape)
{
    struct { const char* Table; int Index; uint16_t Got; uint16_t Want; } Cases[] = {
        {"Ident", '0', IdentCharWeights['0'], 39192}, {"Ident", '9', IdentCharWeights['9'], 35221},
        {"Ident", 'A', IdentCharWeights['A'], 45394}, {"Ident", 'Z', IdentCharWeights['Z'], 47993},
        {"Ident", '_', IdentCharWeights['_'], 5209},  {"Ident", '\\', IdentCharWeights['\\'], 3443},
        {"Str", 1, StrCharWeights[1], 39192},         {"Str", 65, StrCharWeights[65], 18512},
        {"Str", 97, StrCharWeights[97], 60599},       {"Str", 127, StrCharWeights[127], 21386},
    };
    for (const auto& C : Cases) EXPECT_EQ(C.Got, C.Want) << C.Table << "[" << C.Index << "]";

    for (int C = 0; C < 256; ++C) {
        const bool Ident = (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_' || C == '\\';
        EXPECT_EQ(IdentCharWeights[C] != 0, Ident) << C;
        EXPECT_EQ(StrCharWeights[C] != 0, C < 128) << C;
        const int Upper = C >= 'a' && C <= 'z' ? C - 32 : C;
        EXPECT_EQ(UpperMap[C], Upper) << C;
        EXPECT_EQ(StrCharWeightsIgnoreCase[C], StrCharWeights[Upper]) << C;
        if (C >= 'a' && C <= 'z') EXPECT_EQ(IdentCharWeights[C], IdentCharWeights[C - 32]);
    }
    EXPECT_EQ(StrCharWeights[0], 1);
}

TEST(IdentifierHash, AsciiGroupsOfFour)
{
    EXPECT_EQ(IdentifierHash(""), 0u);
    EXPECT_EQ(IdentifierHash(nullptr), 0u);
    EXPECT_EQ(IdentifierHash("ab"), IdentifierHash("AB"));
    EXPECT_EQ(IdentifierHash("a.b"), IdentifierHash("ab"));   // the dot weighs 0, no group completed
    EXPECT_NE(IdentifierHash("abc.d"), IdentifierHash("abcd")); // rotated after the dot vs after the d
    const auto& W = IdentCharWeights;
    EXPECT_EQ(IdentifierHash("abcde"), Rot(W['A'] + W['B'] + W['C'] + W['D']) + W['E']);
    EXPECT_EQ(IdentifierHash("abcdefgh_"), Rot(Rot(W['A'] + W['B'] + W['C'] + W['D']) + W['E'] + W['F'] + W['G'] + W['H']) + W['_']);
}

TEST(IdentifierHash, UnicodeFallbackFromTheCurrentGroupOfEight)
{
    // "abc" + U+00C4: the whole text, lower-cased to UTF-16, summed.
    EXPECT_EQ(IdentifierHash("abc\xC3\x84"), Rot(0x61 + 0x62 + 0x63 + 0xE4));
    EXPECT_EQ(IdentifierHash("ABC\xC3\x84"), IdentifierHash("abc\xC3\xA4"));
    // A high byte in the second group of eight hashes only the text from that group on.
    EXPECT_EQ(IdentifierHash("abcdefgh\xC3\x84x"), IdentifierHash("zzzzzzzz\xC3\xA4X"));
    EXPECT_EQ(IdentifierHash("abcdefgh\xC3\x84x"), 0xE4u + 0x78u);
    // More than 259 UTF-16 units do not fit: 0.
    std::string Long = "\xC3\x84" + std::string(300, 'a');
    EXPECT_EQ(IdentifierHash(Long.c_str()), 0u);
}

TEST(StrHash, UnitsAndTheSecondUnitRule)
{
    EXPECT_EQ(StrHash(L""), 0u);
    EXPECT_EQ(StrHash(nullptr), 0u);
    EXPECT_EQ(StrHashIgnoreCase(nullptr), 0u);
    EXPECT_EQ(StrHashIgnoreCase(L"Abc"), StrHashIgnoreCase(L"aBC"));
    EXPECT_NE(StrHash(L"Abc"), StrHash(L"aBC"));
    // Units count by their low byte below 0x20AC, the second of each group only below 0x00FF.
    EXPECT_EQ(StrHash(L"\u0141"), StrHash(L"A"));
    EXPECT_EQ(StrHash(L"x\u0141"), StrHash(L"x"));
    EXPECT_EQ(StrHash(L"xy\u0141"), StrHash(L"xyA"));
    EXPECT_EQ(StrHash(L"\u20AC"), 0u);
    EXPECT_EQ(StrHash(L"\u20AB\u20AB"), 0u); // low byte 0xAB weighs 0
    EXPECT_EQ(StrHash(L"abcdA"), Rot(StrCharWeights['a'] + StrCharWeights['b'] + StrCharWeights['c'] + StrCharWeights['d']) + StrCharWeights['A']);
}

TEST(CompareAnsiText, Cases)
{
    struct { const char* A; const char* B; int Want; } Cases[] = {
        {"abc", "ABD", -1}, {"ABD", "abc", 1}, {"abc", "ABC", 0}, {"", "", 0},
        {"ab", "abc", -1},  {"abc", "ab", 1},
        {"a", "[", -1},     // letters fold to upper case: 'A' < '['
        {"x\xC3\x84z", "X\xC3\xA4Z", 0},   // both differ first in bytes >= 0x80: Unicode, case-insensitive
        {"\xC3\x84" "b", "\xC3\xA4" "c", -1},
        {"\xC3\x84", "a", 1},               // only one high byte: byte order after UpperMap
    };
    for (const auto& C : Cases) EXPECT_EQ(CompareAnsiText(C.A, C.B), C.Want) << C.A << " / " << C.B;

    // Beyond 32752 UTF-16 units a text converts to nothing, so it compares as empty.
    const std::string Huge = "\xC3\x84" + std::string(40000, 'a');
    EXPECT_EQ(CompareAnsiText(Huge.c_str(), "\xC3\xA4"), -1);
    EXPECT_EQ(CompareAnsiText("\xC3\xA4", Huge.c_str()), 1);
    const std::string Long = "\xC3\x84" + std::string(30000, 'a') + "b";
    const std::string LongLower = "\xC3\xA4" + std::string(30000, 'A') + "c";
    EXPECT_EQ(CompareAnsiText(Long.c_str(), LongLower.c_str()), -1);
}

TEST(SameTextLen, Cases)
{
    struct { const char* A; const char* B; int Len; bool Want; } Cases[] = {
        {"Hello", "hELLo world", 5, true}, {"Hello", "help", 4, false}, {"abc", "abd", 2, true},
        {"ab", "ab", 3, false}, // the terminating zero is not a character
        {"x", "y", 0, true},
    };
    for (const auto& C : Cases) EXPECT_EQ(SameTextLen(C.A, C.B, C.Len), C.Want) << C.A << " / " << C.B << " " << C.Len;
}

TEST(FileNamePtr, Cases)
{
    struct { const char* Path; int Name; int Ext; } Cases[] = {
        {"a/b\\c", 4, 5},          {"C:\\dir.x\\file", 9, 13}, {"C:\\dir\\file.pas", 7, 11},
        {"file.tar.gz", 0, 8},     {"noext", 0, 5},           {"dir\\", 4, 4},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(ExtractFileNamePtr(C.Path) - C.Path, C.Name) << C.Path;
        EXPECT_EQ(ExtractFileExtPtr(C.Path) - C.Path, C.Ext) << C.Path;
    }
    EXPECT_EQ(ExtractFileNamePtr(nullptr), nullptr);
    EXPECT_EQ(ExtractFileExtPtr(nullptr), nullptr);
}

TEST(SaveAndRedirect, RedirectsRealCodeAndTheSavedBytesRestoreIt)
{
    // mov eax, 1; ret  /  mov eax, 2; ret
    const uint8_t One[] = {0xB8, 1, 0, 0, 0, 0xC3};
    const uint8_t Two[] = {0xB8, 2, 0, 0, 0, 0xC3};
    auto* Mem = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READ));
    ASSERT_NE(Mem, nullptr);
    ASSERT_TRUE(WriteProtectedMemory(Mem, One, sizeof One));
    ASSERT_TRUE(WriteProtectedMemory(Mem + 64, Two, sizeof Two));
    auto Call = [&] { return reinterpret_cast<int (*)()>(Mem)(); };
    ASSERT_EQ(Call(), 1);

    uint8_t Saved[5];
    ASSERT_TRUE(SaveAndRedirect(Mem, Mem + 64, Saved));
    EXPECT_EQ(std::memcmp(Saved, One, 5), 0);
    EXPECT_EQ(Mem[0], 0xE9);
    EXPECT_EQ(Call(), 2);
    ASSERT_TRUE(WriteProtectedMemory(Mem, Saved, 5));
    EXPECT_EQ(Call(), 1);

    EXPECT_THROW(SaveAndRedirect(nullptr, Mem, Saved), EHookError);
    VirtualFree(Mem, 0, MEM_RELEASE);
}
