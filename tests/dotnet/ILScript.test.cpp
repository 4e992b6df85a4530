// The IL patch script parser and its resource: the format's cases, its error texts, and the shipped
// script.
#include "dotnet/ILScript.h"
#include "dotnet/ILScriptResource.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

// Builds small script texts in memory, feeds them to TMethodPatches, and checks the parsed lines,
// clauses and names or the text of the EHookError thrown. Entry wraps a listing body in a
// separator, a header and a method block, so a case needs only its own lines, and ErrorOf turns a
// parse into its message. The later tests go round that path: one builds a TMethodPatch straight
// from split lines, one inflates packed bytes, and one reads the script resource. No test changes
// state that another one reads, so their order does not matter.
const std::string kSep = "==========================================\r\n";

// One entry named "T" whose listing body is Body (lines separated by "\n").
std::string Entry(const std::string& Body, const std::string& Header = "")
{
    // Header goes in raw between NAME and the blank line, so it must bring its own line end, as
    // "DISABLED\r\n" does. The blanks around T are there to be trimmed by the parser.
    std::string S = kSep + "ASSEMBLY: Borland.Studio.Delphi\r\nNAME:  T \r\n" + Header + "\r\n";
    S += "  .method public hidebysig instance int32 M() cil managed\r\n  {\r\n";
    // The bound is inclusive, so the piece after the last "\n" is written too, and an empty Body
    // still gives one blank line. For "a\nb" (size 3) P goes 0, 2, 4: E is 1, then 3 by way of
    // npos, and 4 ends the loop.
    for (std::size_t P = 0; P <= Body.size();) {
        std::size_t E = Body.find('\n', P);
        if (E == std::string::npos) E = Body.size();
        S += Body.substr(P, E - P) + "\r\n";
        P = E + 1;
    }
    return S + "  }\r\n";
}

// An empty result means that no EHookError was thrown. An exception of another type passes through
// and fails the test.
std::string ErrorOf(const std::string& Text)
{
    try {
        TMethodPatches P(Text);
    } catch (const EHookError& E) {
        return E.what();
    }
    return "";
}

// A wrong count is reported but does not stop the function, so the checked at(0) is what keeps an
// empty list from being read. The reference points into P, which must outlive it.
const TMethodPatch& Only(const TMethodPatches& P)
{
    EXPECT_EQ(P.Items.size(), 1u);
    return *P.Items.at(0);
}

std::vector<uint8_t> Params(const TOpCode& Op) { return {Op.Params, Op.Params + Op.ParamSize}; }

} // namespace

TEST(ILScript, OperandBytesAndOffsets)
{
    TMethodPatches P(Entry("    IL_0000:  /* 28   | (06)000831       */ call       void A::B()\n"
                           "-   IL_0005:  /* 38   | 0E020000         */ br         IL_0217\n"
                           "+   IL_0005:  /* 72   | (70) 00 00 01    */ ldstr      \"a => b IL_0001\"\n"
                           "    IL_000a:  /* FE01 |                  */ ceq"));
    const TMethodPatch& M = Only(P);
    EXPECT_EQ(M.PatchName, L"T");
    EXPECT_EQ(M.AssemblyName, L"Borland.Studio.Delphi");
    ASSERT_EQ(M.Lines.size(), 4u);
    // A token in parentheses is written with its highest byte first, while Params holds the order
    // of the code stream: (06)000831 becomes 31 08 00 06. Operands without parentheses, as in the
    // next line, stay as written.
    EXPECT_EQ(Params(M.Lines[0]), (std::vector<uint8_t>{0x31, 0x08, 0x00, 0x06}));
    EXPECT_EQ(Params(M.Lines[1]), (std::vector<uint8_t>{0x0E, 0x02, 0x00, 0x00}));
    // A numeric target such as IL_0217 sets HasTarget but leaves LabelName empty; the =>Label form
    // fills both.
    EXPECT_TRUE(M.Lines[1].HasTarget);
    EXPECT_TRUE(M.Lines[1].LabelName.empty());
    // A "=>" or "IL_" inside a string operand is no target.
    EXPECT_FALSE(M.Lines[2].HasTarget);
    EXPECT_EQ(Params(M.Lines[2]), (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x70}));
    // FE01 makes a two-byte opcode, and the empty operand field after the bar is accepted.
    EXPECT_EQ(M.Lines[3].OpcodeSize, 2);
    EXPECT_EQ(M.Lines[3].Opcode[1], 0x01);
    // Unchanged and removed lines count, added ones wait for the patcher.
    EXPECT_EQ(M.Lines[0].Offset, 0);
    EXPECT_EQ(M.Lines[1].Offset, 5);
    EXPECT_EQ(M.Lines[2].Offset, 0);
    // call takes 1 + 4 bytes, so br starts at 5. br is removed but still counts its 5 bytes, which
    // puts ceq at 10. The added ldstr between them moves nothing and keeps 0.
    EXPECT_EQ(M.Lines[3].Offset, 10);
    EXPECT_EQ(M.Lines[2].Diff, DiffAdded);
    EXPECT_EQ(M.Lines[1].Diff, DiffRemoved);
}

TEST(ILScript, LabelsOnlyInNewCode)
{
    // Kept without its diff mark, so the same jump can be tried as added, removed and unchanged.
    const std::string Jump = "IL_0000:  /* 2B   | 00               */ br.s       =>Label(Done)";
    TMethodPatches P(Entry("+   " + Jump + "\n+   Label(Done):\n-   IL_0000:  /* 00   |  */ nop\n"
                           "-   IL_0001:  /* 00   |  */ nop"));
    const TMethodPatch& M = Only(P);
    EXPECT_TRUE(M.Lines[0].HasTarget);
    // The name keeps the word Label and the parentheses but not the arrow or the colon, so a use
    // and its declaration compare equal as they stand.
    EXPECT_EQ(M.Lines[0].LabelName, L"Label(Done)");
    EXPECT_EQ(M.Lines[1].Kind, TOpKind::Label);
    EXPECT_EQ(M.Lines[1].LabelName, L"Label(Done)");

    const std::string OnlyNew = "=>Label(name) syntax can be used only in new code (\"+\")";
    EXPECT_EQ(ErrorOf(Entry("-   " + Jump)), OnlyNew);
    // An unchanged line is refused like a removed one: both describe the original code, where a
    // branch has a numeric target.
    EXPECT_EQ(ErrorOf(Entry("    " + Jump)), OnlyNew);
    EXPECT_EQ(ErrorOf(Entry("    Label(Done):")), "\"=>Label(name):\" declaration must be prefixed with \"+\"");
    EXPECT_EQ(ErrorOf(Entry("+   Label(Done)")), "\"=>Label(name):\" declaration must end with a \":\"");
}

TEST(ILScript, FormatErrors)
{
    // A null Error means that the line raises no exception, not that it yields an instruction: the
    // two rows marked as ignored pass in this way too.
    struct TCase {
        const char* Line;
        const char* Error;
    } Cases[] = {
        {"+ IL_0000:  /* 2000 | 00 */ ldc.i4.0", nullptr},
        {"+ IL_0000:  /* 200000 | */ x", "Too many opcode bytes. Max: 2"},
        {"+ IL_0000:  /* 21 | 0000000000000000 */ ldc.i8 0", "Too many parameter bytes. Max: 4"},
        {"+ IL_0000:  /* 45 | 02000000 */ switch", "switch OpCode is not supported yet"},
        {"+ IL_0000:  /* 1F | 123 */ ldc.i4.s 1", "Odd number of hexadecimal digits"},
        {"+ IL_0000:  /* 2 | */ ldarg.0", "Odd number of hexadecimal digits"},
        {"+ IL_0000:  /*  | 00 */ nop", "Instruction without opcode bytes"},
        {"+ IL_0000:  /* 2B | 05 */ br.s 12", "Branch opcode and branch target disagree"},
        {"+ IL_0000:  /* 00 | */ nop IL_0003", "Branch opcode and branch target disagree"},
        {"+ IL_0000:  /* 2B | 05000000 */ br.s IL_0005", "Branch operand size does not fit its opcode"},
        {"+ IL_0000:  /* DD | 05 */ leave IL_0005", "Branch operand size does not fit its opcode"},
        {"+ IL_0000:  /* 1G | */ x", "'$1G' is not a valid integer value"},
        {"+ IL_0000   /* 1G | */ no marker: ignored", nullptr},
        {"+ IL_0000:  /* 1G   no end: ignored", nullptr},
        {"+ // HEX: 00", "\"// HEX:\" without a \"} // end handler\""},
    };
    // 2000 fills the two opcode bytes and passes, while 200000 needs three and fails. 2B is a
    // short branch with a one-byte operand and DD a long one with four bytes, so the two size rows
    // give each the other's length.
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Line);
        EXPECT_EQ(ErrorOf(Entry(C.Line)), C.Error ? C.Error : "");
    }
    // The conversion error is the run-time library's class, the others its general one.
    try {
        // Parsed here without ErrorOf, which would keep the text and lose ErrorKind.
        TMethodPatches P(Entry("+ IL_0000:  /* 1G | */ x"));
        FAIL();
    } catch (const EHookError& E) {
        EXPECT_EQ(E.ErrorKind, EHookError::Kind::ConvertError);
    }
}

TEST(ILScript, HandlerClauses)
{
    // One fat exception clause as stored, six little-endian 4-byte fields: flags 2 (finally), try
    // offset 2, try length 9, handler offset 11, handler length 7, class token 0x02000001.
    const std::string Hex24 = "02 00 00 00 02 00 00 00 09 00 00 00 0B 00 00 00 07 00 00 00 01 00 00 02";
    // Cutting three characters takes the last blank and the last pair, which leaves 23 whole bytes
    // and no half pair.
    const std::string Hex23 = Hex24.substr(0, Hex24.size() - 3);
    // Block stops right at the end of the handler, so each case below decides what follows it.
    const std::string Block = "+ .try\n+ }  // end .try\n+ finally\n+ }  // end handler\n";
    TMethodPatches P(Entry(Block + "+ // HEX: " + Hex24 + "  "));
    const TMethodPatch& M = Only(P);
    ASSERT_EQ(M.Clauses.size(), 1u);
    EXPECT_EQ(M.Lines[3].Kind, TOpKind::EndHandler);
    // Clause is an index into M.Clauses, here the first and only one.
    EXPECT_EQ(M.Lines[3].Clause, 0);
    const TPatchClause& C = M.Clauses[0];
    EXPECT_EQ(C.Diff, DiffAdded);
    EXPECT_EQ(C.Flags, 2u);
    EXPECT_EQ(C.TryLength, 9u);
    EXPECT_EQ(C.HandlerOffset, 11u);
    EXPECT_EQ(C.ClassToken, 0x02000001u);
    // The one clause is an added one, so nothing here describes a clause of the original method.
    EXPECT_FALSE(M.HasOriginalClauses());

    const std::string Size = "\"// HEX:\" byte sequence size differs from fat exception block";
    const std::string Pending = "\"} end handler\" must be followed by a \"// HEX:\"";
    EXPECT_EQ(ErrorOf(Entry(Block + "+ // HEX: " + Hex23)), Size);
    EXPECT_EQ(ErrorOf(Entry(Block + "+ // HEX: " + Hex24 + " 00")), Size);
    // The blank after the first "02" becomes "-". The text keeps its length, yet the parser
    // reports this as a size error as well.
    EXPECT_EQ(ErrorOf(Entry(Block + "+ // HEX: " + std::string(Hex24).replace(2, 1, "-"))), Size);
    EXPECT_EQ(ErrorOf(Entry(Block + "+ // HEX:   ")), "No byte sequence for \"// HEX:\"");
    EXPECT_EQ(ErrorOf(Entry(Block + "- // HEX: " + Hex24)),
              "\"// HEX:\" and \"} // end handler\" must have the same diff-prefix (\"+\", \"-\")");
    // Three ways to leave a handler without its bytes: another handler end, the separator of a new
    // entry, and the end of the text.
    EXPECT_EQ(ErrorOf(Entry(Block + "+ }  // end handler\n+ // HEX: " + Hex24)), Pending);
    EXPECT_EQ(ErrorOf(Entry(Block) + kSep + "NAME: next\r\n"), Pending);
    EXPECT_EQ(ErrorOf(Entry(Block)), Pending);
}

TEST(ILScript, EntriesAndSeparators)
{
    const std::string Change = "+ IL_0000:  /* 00 | */ nop";
    // DISABLED in the header drops an entry with changes; after the header it is just a line.
    EXPECT_TRUE(TMethodPatches(Entry(Change, "DISABLED\r\n")).Items.empty());
    EXPECT_EQ(TMethodPatches(Entry(Change + "\nDISABLED")).Items.size(), 1u);
    // An entry without an added or removed line has nothing to patch and is left out of Items.
    EXPECT_TRUE(TMethodPatches(Entry("  IL_0000:  /* 00 | */ nop")).Items.empty());
    EXPECT_TRUE(TMethodPatches("text before any separator\r\n" + Change + "\r\n").Items.empty());

    // A long separator, blank lines after it, and entries in script order.
    std::string Two = "intro\r\n" + std::string(100, '=') + "\r\n\r\n   \r\n\t\r\nNAME: one\r\n\r\n" + Change +
                      "\r\n" + Entry(Change) + kSep;
    // The first entry has neither an ASSEMBLY line nor a method block; its one changed line is
    // enough to keep it.
    TMethodPatches P(Two);
    ASSERT_EQ(P.Items.size(), 2u);
    EXPECT_EQ(P.Items[0]->PatchName, L"one");
    EXPECT_EQ(P.Items[0]->Lines.size(), 1u);
    EXPECT_EQ(P.Items[1]->PatchName, L"T");

    // The entry's index ends on its last line; a separator as the last line starts nothing.
    const std::vector<std::string> Lines = SplitScriptLines("\xEF\xBB\xBFNAME: a\n\n" + Change + "\r\n\r\n" + kSep);
    std::size_t I = 0;
    TMethodPatch M(Lines, I);
    // The split gives NAME at 0, a blank at 1, the change at 2, a blank at 3 and the separator at
    // 4. Stopping at 3 lets a caller's own increment land on the separator.
    EXPECT_EQ(I, 3u);
    EXPECT_EQ(M.PatchName, L"a");
    EXPECT_TRUE(TMethodPatches(kSep + kSep + "\r\n\r\n" + kSep).Items.empty());
}

TEST(ILScript, PackedStream)
{
    // Builds what InflateScript reads: the plain text's length in 4 little-endian bytes, then zlib
    // data. Length is separate from Text so that the header can disagree with it, and Tail adds
    // bytes behind the stream.
    auto Pack = [](const std::string& Text, uint32_t Length, const std::string& Tail = "") {
        uLongf N = compressBound(Text.size());
        std::vector<uint8_t> Out(4 + N);
        compress(Out.data() + 4, &N, reinterpret_cast<const Bytef*>(Text.data()), Text.size());
        // compress has put the real size into N. Without this cut the unused rest of the buffer
        // would count as data behind the stream, like Tail.
        Out.resize(4 + N);
        for (int K = 0; K < 4; ++K) Out[K] = uint8_t(Length >> (8 * K));
        Out.insert(Out.end(), Tail.begin(), Tail.end());
        return Out;
    };
    auto Error = [](const std::vector<uint8_t>& Data) -> std::string {
        try {
            InflateScript(Data.data(), Data.size());
        } catch (const EHookError& E) {
            return E.what();
        }
        return "";
    };
    const std::string Text = "some script text\r\n";
    auto Good = Pack(Text, Text.size());
    EXPECT_EQ(InflateScript(Good.data(), Good.size()), Text);
    const std::string Damaged = "IL patch script resource is damaged";
    EXPECT_EQ(Error(Pack(Text, Text.size() - 1)), Damaged);
    EXPECT_EQ(Error(Pack(Text, Text.size() + 1)), Damaged);
    EXPECT_EQ(Error(Pack(Text, Text.size(), "x")), Damaged);
    // Three bytes less cut into the 4-byte checksum that ends a zlib stream; the next case has
    // three bytes in all, not even a whole length.
    EXPECT_EQ(Error({Good.begin(), Good.end() - 3}), Damaged);
    EXPECT_EQ(Error({Good.begin(), Good.begin() + 3}), Damaged);
    // The text is tiny, so the limit must be applied to the length in the header.
    EXPECT_EQ(Error(Pack(Text, kMaxScriptSize + 1)), "IL patch script is too large");
}

TEST(ILScript, ShippedResource)
{
    const std::string Text = ScriptResourceText(kScriptResourceName);
    EXPECT_TRUE(Text.starts_with("\xEF\xBB\xBF"));
    EXPECT_NE(Text.find("\r\n"), std::string::npos);
    // Loading drops entries without changes, so the loop below builds TMethodPatch itself to look
    // at them.
    EXPECT_TRUE(LoadMethodPatches(L"dotnetpatcheril").Items.empty());

    // Both entries, parsed one by one, are named and aimed at the assembly.
    const std::vector<std::string> Lines = SplitScriptLines(Text);
    std::vector<std::wstring> Names;
    for (std::size_t I = 0; I < Lines.size(); ++I) {
        if (!Lines[I].starts_with("=============")) continue;
        std::size_t At = I + 1;
        TMethodPatch M(Lines, At);
        EXPECT_EQ(M.AssemblyName, L"Borland.Studio.Delphi");
        EXPECT_FALSE(M.HasChanges);
        Names.push_back(M.PatchName);
    }
    EXPECT_EQ(Names, (std::vector<std::wstring>{
                         L"QC 63172: Child symbols are used instead of outer-scope symbols (PART 1)",
                         L"QC 63172: Child symbols are used instead of outer-scope symbols (PART 2)"}));

    try {
        ScriptResourceText(L"NoSuchScript");
        FAIL();
    } catch (const EHookError& E) {
        EXPECT_STREQ(E.what(), "Resource NoSuchScript not found");
    }
}
