// The stand-in's ObjectTextToBinary against the replacement on the same text: generated forms give
// the same bytes and input positions; malformed text raises the same class and message (with its
// line) on both sides, except where the replacement mends the host, each case a row of its own.
#include "tests/patches_rtl/DfmFixture.h"

#include "delphi/HostCall.h"
#include "delphi/HostString.h"
#include "delphi/RtlImports.h"
#include "tests/support/PatchFixture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using namespace dfmtest;

namespace {

std::string Form(const std::string& Props) { return "object Form1: TForm1\n" + Props + "end\n"; }

std::string Rep(const std::string& S, int N)
{
    std::string R;
    for (int I = 0; I < N; ++I) R += S;
    return R;
}

// Output bytes and input position are compared only when both sides converted; otherwise class and
// message are. If just one side fails, the mismatch shows in Ok and again in Class, which stays
// empty after a success. What a failing conversion had already written is not compared.
void ExpectSame(const TConversion& H, const TConversion& N, const std::string& What)
{
    EXPECT_EQ(H.Ok, N.Ok) << What << ": host " << H.Class << " " << H.Message << " / new " << N.Class << " " << N.Message;
    if (H.Ok && N.Ok) {
        EXPECT_EQ(H.Bytes, N.Bytes) << What;
        EXPECT_EQ(H.InputPos, N.InputPos) << What;
    } else {
        EXPECT_EQ(H.Class, N.Class) << What;
        EXPECT_EQ(H.Message, N.Message) << What;
    }
}

} // namespace

TEST(DfmDifferential, GeneratedFormsGiveTheSameBytesAndPositions)
{
    for (int Seed = 1; Seed <= 1000; ++Seed) {
        const bool Utf8 = Seed % 2 == 0;
        // The object after the generated form must stay unread: both converters stop after the
        // final end and leave the stream at "object Next", past the two blanks. The size argument
        // runs from 1 (seed 12) to 12 (seed 11), and even seeds ask for UTF-8 text.
        const std::string Text = GeneratedForm(1 + Seed % 12, Seed, Utf8) + "  object Next: TNext end";
        TConversion H = Convert(HostConverter(), Text), N = Convert(NewConverter(), Text);
        ASSERT_TRUE(H.Ok) << "seed " << Seed << ": " << H.Message;
        ASSERT_TRUE(N.Ok) << "seed " << Seed << ": " << N.Message;
        ASSERT_EQ(H.Bytes, N.Bytes) << "seed " << Seed;
        ASSERT_EQ(N.InputPos, int64_t(Text.rfind("object Next"))) << "seed " << Seed;
        ASSERT_EQ(H.InputPos, N.InputPos) << "seed " << Seed;
    }
}

// The host's results are taken one after another before any thread starts, because the host
// changes the process-wide decimal separator while it converts. Only the replacement then runs on
// the four threads, each of which writes its own element of Got, so no lock is needed.
TEST(DfmDifferential, ConversionsOnFourThreadsAtOnce)
{
    std::vector<std::string> Texts, Expected;
    for (int I = 0; I < 4; ++I) {
        Texts.push_back(GeneratedForm(256, 100 + I, I % 2 == 0));
        Expected.push_back(Convert(HostConverter(), Texts.back()).Bytes);
    }
    std::vector<std::string> Got(4);
    std::vector<std::thread> Threads;
    for (int I = 0; I < 4; ++I)
        Threads.emplace_back([&, I] {
            for (int K = 0; K < 5; ++K) Got[size_t(I)] = Convert(NewConverter(), Texts[size_t(I)]).Bytes;
        });
    for (auto& T : Threads) T.join();
    for (int I = 0; I < 4; ++I) EXPECT_EQ(Got[size_t(I)], Expected[size_t(I)]) << I;
}

// Case % 3 picks the damage and Case % 2 the encoding, so each of the six pairs comes up 100
// times. The random sequence has a fixed start, so a failing case number can be followed up in a
// later run.
TEST(DfmDifferential, DamagedFormsRaiseTheSameOnBothSides)
{
    uint32_t R = 12345;
    // Xorshift on a 32-bit state. The state must not start at zero, since zero maps to itself and
    // every draw would then be zero.
    auto Next = [&] { R ^= R << 13; R ^= R >> 17; R ^= R << 5; return R; };
    static const char kBytes[] = {0, '\'', '{', '}', '#', '<', '>', '(', ')', '[', ']', '=', '\n', ' ', char(0x80), char(0xC3), char(0xFF)};
    for (int Case = 0; Case < 600; ++Case) {
        std::string Text = GeneratedForm(2 + Case % 5, 5000 + Case, Case % 2 == 0);
        // Positions run from 3 to the last byte, so the first three bytes, the length of a UTF-8
        // mark, keep their values. The text has to be longer than that, or the divisor would be
        // zero or wrap around.
        const size_t At = 3 + Next() % (Text.size() - 3);
        switch (Case % 3) {
        case 0: Text.resize(At); break;                                   // truncated
        case 1: Text[At] = kBytes[Next() % sizeof kBytes]; break;          // one byte replaced
        default: Text[At] = char(Text[At] ^ (1 << (Next() % 8))); break;  // one bit flipped
        }
        ExpectSame(Convert(HostConverter(), Text), Convert(NewConverter(), Text), "case " + std::to_string(Case));
    }
}

// Text is a std::string so that a row can carry zero bytes if its length is given. NulEndsTheInput
// passes 28: 13 for the header line, 8 for the property, 1 for the zero and 6 for the end line.
struct TErrorRow {
    const char* Name;
    std::string Text;
    const char* Class;
    const char* Message;
};

// Both converters are held to messages written out here, not just to each other. Parser errors
// carry the line, while the two EConvertError rows quote the offending text instead.
TEST(DfmDifferential, ErrorCasesRaiseTheHostsErrors)
{
    const TErrorRow Rows[] = {
        {"Utf16Mark", "\xFF\xFEo\0b\0", "EParserError", "ANSI or UTF8 encoding expected on line 1"},
        {"LineTooLong", "object A: TA\n  Caption = '" + Rep("a", 5000) + "'\nend", "EParserError", "Line too long on line 2"},
        {"OpenQuoteAtLineEnd", Form("A = 'abc\n"), "EParserError", "Invalid string constant on line 2"},
        {"OpenQuoteAfterDoubledQuote", Form("A = 'ab''\n"), "EParserError", "Invalid string constant on line 2"},
        {"OpenQuoteRightAfterOpening", Form("A = '\n"), "EParserError", "Invalid string constant on line 2"},
        {"OddHexDigits", Form("Data = {0A0}\n"), "EParserError", "Invalid binary value on line 2"},
        {"EndInsideBraces", "object A: TA\n  Data = {0A0B\n", "EParserError", "Invalid binary value on line 3"},
        {"MissingEquals", Form("Left 5\n"), "EParserError", "'=' expected on line 2"},
        {"BadValue", Form("Left = ;\n"), "EParserError", "Invalid property value on line 2"},
        {"NotAnObject", "thing A: TA\nend", "EParserError", "OBJECT expected on line 1"},
        {"NoClassName", "object 5\nend", "EParserError", "Identifier expected on line 1"},
        {"JoinWithNumber", Form("A = 'x' + 5\n"), "EParserError", "String expected on line 2"},
        {"IndexNotNumber", "object A: TA [x]\nend", "EParserError", "Number expected on line 1"},
        {"ItemExpected", Form("C = < thing end >\n"), "EParserError", "item expected on line 2"},
        {"EndOfInput", "object A: TA\n", "EParserError", "Identifier expected on line 2"},
        {"BadInteger", Form("Tag = 99999999999999999999\n"), "EConvertError", "'99999999999999999999' is not a valid integer value"},
        {"BadFloat", Form("Ratio = 1E\n"), "EConvertError", "'1E' is not a valid floating point value"},
        {"NulEndsTheInput", std::string("object A: TA\n  X = 1\n\0  end\n", 28), "EParserError", "Identifier expected on line 3"},
    };
    // The separator is a comma going into each conversion, so a converter that switched it to a
    // dot and left by an exception without undoing that would be noticed. The dot is put back
    // after each run for whatever comes next.
    wchar_t* Separator = RtlData::DecimalSeparator();
    ASSERT_NE(Separator, nullptr);
    for (const TErrorRow& Row : Rows) {
        for (const void* Proc : {HostConverter(), NewConverter()}) {
            const char* Side = Proc == HostConverter() ? "host" : "replacement";
            *Separator = L',';
            TConversion C = Convert(Proc, Row.Text);
            EXPECT_EQ(*Separator, L',') << Row.Name << " " << Side; // restored on every way out
            *Separator = L'.';
            EXPECT_FALSE(C.Ok) << Row.Name << " " << Side;
            EXPECT_EQ(C.Class, Row.Class) << Row.Name << " " << Side;
            EXPECT_EQ(C.Message, Row.Message) << Row.Name << " " << Side;
        }
    }
}

// Where the replacement mends what the converter it follows got wrong; the host stays the reference
// except where it is the one at fault.
TEST(DfmDifferential, MendedCases)
{
    struct TRow {
        const char* Name;
        std::string Text;
        const char* Message; // nullptr: both convert, to the same bytes
    };
    const TRow Same[] = {
        {"HexRunWithBlankBeforeOddRun", Form("D = {01 123}\n"), "Invalid binary value on line 2"},
        {"HexPairsSeparatedByBlanks", Form("D = {01 23 45}\n"), nullptr},
        {"HexLinesEndingInLineFeeds", Form("D = {\n0A0B\n0C0D\n}\n"), nullptr},
        {"HexPairNotHex", Form("D = {0G}\n"), "Invalid binary value on line 2"},
        {"WideStringWithUtf8Text", "\xEF\xBB\xBF" + Form("A = #200'\xC3\xA9t\xC3\xA9'\n"), nullptr},
        {"WideStringWithAnsiText", Form("A = #200'\xE9t\xE9'\n"), nullptr},
        {"WideSetElement", Form("S = [#200, #65]\n"), nullptr},
        {"EmptySetElement", Form("S = ['']\n"), "Invalid string constant on line 2"},
        {"Utf8LeadBeforeLineEnd", "\xEF\xBB\xBF" + Form("A\xC3\n = 1\n"), "Invalid UTF8 Character on line 2"},
        {"Utf8BadContinuation", "\xEF\xBB\xBF" + Form("A\xC3" "B = 1\n"), "Invalid UTF8 Character on line 2"},
        {"Utf8LeadAtTheEnd", "\xEF\xBB\xBFobject A: TA\xC3", "Invalid UTF8 Character on line 1"},
        {"Utf8BadLead", "\xEF\xBB\xBF" + Form("A\xFF = 1\n"), "Invalid UTF8 Character on line 2"},
        {"CodeAbove65535", Form("A = #70000\n"), "Invalid string constant on line 2"},
        {"Depth1000", Rep("object A: TA\n", 1000) + Rep("end\n", 1000), nullptr},
    };
    for (const TRow& Row : Same) {
        TConversion H = Convert(HostConverter(), Row.Text), N = Convert(NewConverter(), Row.Text);
        ExpectSame(H, N, Row.Name);
        EXPECT_EQ(N.Ok, Row.Message == nullptr) << Row.Name << ": " << N.Message;
        if (Row.Message) {
            EXPECT_EQ(N.Message, Row.Message) << Row.Name;
        }
    }
    // The set element is the first unit of the string's value, not of its source text.
    TConversion Set = Convert(NewConverter(), Form("S = [#200]\n"));
    ASSERT_TRUE(Set.Ok);
    // One length byte (4), the text #200, then the zero that ends the set. The explicit length 6
    // keeps that zero in the search string; a plain literal would stop short of it.
    EXPECT_NE(Set.Bytes.find(std::string("\x04#200\x00", 6)), std::string::npos) << Hex(Set.Bytes);
    TConversion Bin = Convert(NewConverter(), Form("D = {01 23 45}\n"));
    EXPECT_NE(Bin.Bytes.find(std::string("\x0A\x03\x00\x00\x00\x01\x23\x45", 8)), std::string::npos) << Hex(Bin.Bytes);

    // A name over 255 UTF-8 bytes is cut at a character boundary (the host cuts through the
    // character): 200 two-byte letters give 127 of them, 254 bytes.
    const std::string Long = Rep("\xC3\xA9", 200);
    TConversion Name = Convert(NewConverter(), "\xEF\xBB\xBF" + Form("A = " + Long + "\n"));
    ASSERT_TRUE(Name.Ok) << Name.Message;
    // FE is 254, the length in bytes. The zero after the letters closes the property list, so the
    // match also shows that no half letter follows the name.
    EXPECT_NE(Name.Bytes.find("\x07\xFE" + Rep("\xC3\xA9", 127) + std::string("\x00", 1)), std::string::npos);
    TConversion HostName = Convert(HostConverter(), "\xEF\xBB\xBF" + Form("A = " + Long + "\n"));
    EXPECT_NE(HostName.Bytes.find("\x07\xFF" + Rep("\xC3\xA9", 127) + "\xC3"), std::string::npos);

    // Nesting beyond 1,000 levels fails instead of running the stack out; the host converts it.
    const std::string Deep = Rep("object A: TA\n", 1001) + Rep("end\n", 1001);
    EXPECT_TRUE(Convert(HostConverter(), Deep).Ok);
    TConversion D = Convert(NewConverter(), Deep);
    EXPECT_FALSE(D.Ok);
    EXPECT_EQ(D.Message, "Objects nested too deeply on line 1001");
    TConversion Lists = Convert(NewConverter(), Form("A = " + Rep("(", 100000) + "\n"));
    EXPECT_EQ(Lists.Class, "EParserError");
}

// A fixed-seed slice of the native fuzz run, in the real process: the input's memory ends at an
// inaccessible page, conversions end in a conversion or a parse/number error, and the failing ones
// leave no block of the run-time library's memory manager behind.
TEST(DfmDifferential, DamagedInputAtAGuardPage)
{
    uint32_t R = 777;
    auto Next = [&] { R ^= R << 13; R ^= R >> 17; R ^= R << 5; return R; };
    static const char kBytes[] = {0, '\'', '{', '}', '#', '(', '<', '\n', char(0x80), char(0xC3), char(0xF0), char(0xFF)};
    const std::string Seeds[] = {GeneratedForm(3, 11, true), GeneratedForm(3, 12, false)};
    // This conversion fails on purpose: any block that is allocated once and then kept appears
    // before the count is taken.
    Convert(NewConverter(), "x");
    const long Before = StandInLiveBlocks();
    int Failed = 0;
    for (int Case = 0; Case < 1500; ++Case) {
        std::string Text = Seeds[Case % 2];
        // Unlike in the test above, the damage may hit byte 0, so a cut can leave an empty text
        // and the very start of the input can be broken too.
        const size_t At = Next() % Text.size();
        if (Case % 3 == 0) Text.resize(At);
        else Text[At] = Case % 3 == 1 ? kBytes[Next() % sizeof kBytes] : char(Text[At] ^ (1 << (Next() % 8)));
        TConversion C = ConvertAtGuardPage(NewConverter(), Text);
        if (!C.Ok) {
            ++Failed;
            EXPECT_TRUE(C.Class == "EParserError" || C.Class == "EConvertError") << Case << ": " << C.Class << " " << C.Message;
        }
    }
    // At least two thirds of the cases must have taken a failure path; otherwise the block count
    // would say little about failures.
    EXPECT_GE(Failed, 1000);
    EXPECT_EQ(StandInLiveBlocks(), Before);
}

TEST(DfmDifferential, FailedConversionsLeaveNoBlocksBehind)
{
    // A number joined to a string, an odd run of hex digits, an integer out of range, a UTF-16
    // mark, and 3,000 good bytes ahead of a bad pair. I % 5 runs each of them 200 times per
    // converter.
    const std::string Bad[] = {Form("A = 'x' + 5\n"), Form("Data = {0A0}\n"), Form("Tag = 99999999999999999999\n"),
                               "\xFF\xFE", Form("A = {" + Rep("0A", 3000) + "\n0G}")};
    for (const void* Proc : {HostConverter(), NewConverter()}) {
        Convert(Proc, Bad[0]);
        const long Before = StandInLiveBlocks();
        for (int I = 0; I < 1000; ++I) Convert(Proc, Bad[I % 5]);
        EXPECT_EQ(StandInLiveBlocks(), Before) << (Proc == HostConverter() ? "host" : "replacement");
    }
}

// A second thread keeps formatting 1.5 while the conversion runs. With the comma in force it gets
// "1,5"; a dot in the result means the converter has changed the separator for the whole process.
// The large form gives the watcher time to catch that.
TEST(DfmDifferential, OnlyTheHostChangesTheProcessWideSeparator)
{
    wchar_t* Separator = RtlData::DecimalSeparator();
    ASSERT_NE(Separator, nullptr);
    const std::string Text = GeneratedForm(2048, 7, false);
    for (const void* Proc : {HostConverter(), NewConverter()}) {
        *Separator = L',';
        std::atomic<bool> Done{false}, SawDot{false};
        std::thread Watcher([&] {
            while (!Done) {
                UnicodeString S;
                HostCall<void(long double, wchar_t**)>(reinterpret_cast<const void*>(&Rtl_FloatToStr), 1.5L, S.Var());
                if (S.Str() == L"1.5") SawDot = true;
            }
        });
        TConversion C = Convert(Proc, Text);
        Done = true;
        Watcher.join();
        EXPECT_TRUE(C.Ok) << C.Message;
        EXPECT_EQ(*Separator, L',');
        EXPECT_EQ(SawDot.load(), Proc == HostConverter());
    }
    *Separator = L'.';
}
