// The decoder accepts exactly its table of encodings, with their lengths, and refuses everything
// else with the host's messages.
#include "engine/Decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Hex(const char* Text)
{
    std::vector<uint8_t> bytes;
    unsigned value;
    int used;
    while (std::sscanf(Text, " %2x%n", &value, &used) == 1) {
        bytes.push_back(static_cast<uint8_t>(value));
        Text += used;
    }
    return bytes;
}

struct TableRow {
    const char* Selector; // the bytes that select the encoding
    int Length;
};

const TableRow Table[] = {
#define DECODER_CASE(selector, length) {selector, length},
#include "DecoderCases.inc"
#undef DECODER_CASE
};

// The length the table gives for the bytes at Code, 0 when no row selects them.
int TableLength(const uint8_t* Code)
{
    static const std::vector<std::pair<std::vector<uint8_t>, int>> selectors = [] {
        std::vector<std::pair<std::vector<uint8_t>, int>> parsed;
        for (const TableRow& row : Table)
            parsed.emplace_back(Hex(row.Selector), row.Length);
        return parsed;
    }();
    for (const auto& [selector, length] : selectors) {
        bool match = true;
        for (size_t i = 0; i < selector.size(); ++i)
            match = match && Code[i] == selector[i];
        if (match)
            return length;
    }
    return 0;
}

std::string Refusal(const std::vector<uint8_t>& Code, int MinSize)
{
    try {
        GetStartCodeSize(Code.data(), MinSize, nullptr);
    } catch (const EHookError& e) {
        return e.what();
    }
    return "(accepted)";
}

const char* const Breakpoint = "Breakpoint found. Remove the breakpoint before hooking the function";

} // namespace

TEST(Decoder, AcceptsEveryTableRowWithItsLength)
{
    for (const TableRow& row : Table) {
        std::vector<uint8_t> code = Hex(row.Selector);
        for (uint8_t filler = 0x11; code.size() < 16; filler += 0x11)
            code.push_back(filler);
        TOffsetTable offsets;
        EXPECT_EQ(GetStartCodeSize(code.data(), 1, &offsets), row.Length) << row.Selector;
        const bool relative = code[0] == 0xE8 || code[0] == 0xE9;
        ASSERT_EQ(offsets.Offsets.size(), relative ? 1u : 0u) << row.Selector;
        if (relative) {
            EXPECT_EQ(reinterpret_cast<uint8_t*>(offsets.Offsets[0]), code.data() + 1);
        }
    }
}

// Every first and second byte, with a third byte that does and one that does not complete the
// [esp] forms: accepted exactly when a table row selects them, otherwise refused with the four bytes.
TEST(Decoder, AcceptsNothingOutsideTheTable)
{
    for (int b0 = 0; b0 < 256; ++b0)
        for (int b1 = 0; b1 < 256; ++b1)
            for (uint8_t b2 : {0x24, 0x25}) {
                const std::vector<uint8_t> code = {uint8_t(b0), uint8_t(b1), b2, 0x5A, 0, 0, 0, 0, 0, 0, 0, 0};
                const int expected = TableLength(code.data());
                if (b0 == 0xCC) {
                    ASSERT_EQ(Refusal(code, 1), Breakpoint);
                } else if (expected > 0) {
                    ASSERT_EQ(GetStartCodeSize(code.data(), 1, nullptr), expected) << b0 << " " << b1;
                } else {
                    char message[64];
                    std::snprintf(message, sizeof message, "Cannot handle opcode %x %x %x 5a", b0, b1, b2);
                    ASSERT_EQ(Refusal(code, 1), message);
                }
            }
}

TEST(Decoder, MeasuresPrologues)
{
    struct Case {
        const char* Code;
        int MinSize;
        int Length;                    // 0: refused with Error
        const char* Error;
        std::vector<int> Operands;     // offsets of the recorded rel32 operands
    } cases[] = {
        {"55 8B EC 83 C4 F0", 5, 6, nullptr, {}},          // push ebp; mov ebp, esp; add esp, -16
        {"53 56 57 8B D8", 5, 5, nullptr, {}},
        {"8B FF 55 8B EC", 5, 5, nullptr, {}},             // the system's hot-patch prologue
        {"E8 11 22 33 44", 5, 5, nullptr, {1}},
        {"55 E8 11 22 33 44", 5, 6, nullptr, {2}},
        {"E9 11 22 33 44 55", 6, 6, nullptr, {1}},         // jmp does not end the routine
        {"E8 01 00 00 00 E9 02 00 00 00", 10, 10, nullptr, {1, 6}},
        {"C3", 1, 1, nullptr, {}},
        {"55 8B EC 5D C3 CC", 5, 5, nullptr, {}},          // a ret that ends at MinSize is fine
        {"55 C2 08 00", 4, 4, nullptr, {}},
        {"C3", 5, 0, "Function is too small", {}},
        {"55 8B EC 5D C3 55", 6, 0, "Function is too small", {}},
        {"C2 08 00 55 8B EC", 5, 0, "Function is too small", {}},
        {"CC 55 8B EC 53 8B D8", 5, 0, Breakpoint, {}},    // even when the rest is valid
        {"55 CC 8B EC", 5, 0, Breakpoint, {}},
        {"83 EC 10 53 56", 5, 0, "Cannot handle opcode 83 ec 10 53", {}},  // sub esp, 16
        {"55 8B 04 24 00", 5, 0, "Cannot handle opcode 8b 4 24 0", {}},    // no leading zeros
        {"8D 4C 24 04 83 E4 F0", 5, 0, "Cannot handle opcode 8d 4c 24 4", {}}, // stack realignment
        {"55 EB 05 90 90", 5, 0, "Cannot handle opcode eb 5 90 90", {}},   // short jump
        {"55 0F 84 00 00 00 00", 5, 0, "Cannot handle opcode f 84 0 0", {}},
        {"64 A1 00 00 00 00", 5, 0, "Cannot handle opcode 64 a1 0 0", {}}, // fs: prefix
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> code = Hex(c.Code);
        code.resize(code.size() + 8, 0);
        if (c.Length == 0) {
            EXPECT_EQ(Refusal(code, c.MinSize), c.Error) << c.Code;
            continue;
        }
        TOffsetTable offsets;
        EXPECT_EQ(GetStartCodeSize(code.data(), c.MinSize, &offsets), c.Length) << c.Code;
        std::vector<int> found;
        for (int32_t* p : offsets.Offsets)
            found.push_back(int(reinterpret_cast<uint8_t*>(p) - code.data()));
        EXPECT_EQ(found, c.Operands) << c.Code;
        EXPECT_EQ(GetStartCodeSize(code.data(), c.MinSize, nullptr), c.Length) << "without a table: " << c.Code;
    }
}

TEST(Decoder, ReadsNothingWhenNothingIsNeeded)
{
    EXPECT_EQ(GetStartCodeSize(nullptr, 0, nullptr), 0);
    EXPECT_EQ(GetStartCodeSize(nullptr, -5, nullptr), 0);
}
