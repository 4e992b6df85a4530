// The IL method patcher on the assembly stand-in: every method run before and after a script, the
// interpreter's verifier on the patched bodies, the bytes outside each body and section unchanged,
// decoys untouched, and the checks that stop a script before anything is written.
#include "dotnet/DotNetPatcher.h"
#include "dotnet/ILMethodPatch.h"
#include "tests/dotnet/AssemblyFixture.h"
#include "tests/dotnet/ScriptMutator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace asmfix;

namespace {

// Builds one complete script entry around the listing lines in Body. Entries can be joined to form
// a longer script, as the section test does with "two" and "scaled".
std::string Script(const std::string& Name, const std::string& Body)
{
    return "==========================\r\nASSEMBLY: Borland.Studio.Delphi\r\nNAME: " + Name + "\r\n\r\n" +
           "  .method public static int32 M() cil managed\r\n  {\r\n" + Body + "  }\r\n";
}

// Mark is the first column: a blank keeps the line, "-" removes it and "+" adds it. The printed
// offset is IL_0000 on every line, so a test cannot rely on it for the position of an instruction;
// the order and byte lengths of the lines give that.
std::string L(const char* Mark, const char* Bytes, const char* Rest = "x")
{
    return std::string(Mark) + "   IL_0000:  /* " + Bytes + " */ " + Rest + "\r\n";
}

struct TResults {
    std::vector<TRun> Runs;
    bool operator==(const TResults&) const = default;
};

// Every method on a few argument pairs.
TResults RunAll()
{
    TResults R;
    const int Pairs[][2] = {{1, 5}, {5, 1}, {-3, -3}, {0, 7}, {7, 0}};
    for (int M = 0; M < kMethodCount; ++M)
        for (const auto& P : Pairs) R.Runs.push_back(RunMethod(M, P[0], P[1]));
    return R;
}

// Offset of a method's code in the image snapshot.
size_t At(int Method) { return size_t(Code(Method) - ImageStart()); }

// Clamp's listing, line by line; Edit replaces line I with the given text.
std::string Clamp(std::vector<std::pair<int, std::string>> Edits = {})
{
    // The 13 bytes return A + 1 when A < B and B - 2 otherwise: (1, 5) gives 2 and (9, 5) gives 3.
    // The bge.s ends at offset 4 and jumps 4 ahead to 8; the br.s ends at 13 and goes back 6 to
    // the shared ret at 7.
    const std::string Lines[] = {
        L(" ", "02 | ", "ldarg.0"),  L(" ", "03 | ", "ldarg.1"), L(" ", "2F | 04", "bge.s IL_0008"),
        L(" ", "02 | ", "ldarg.0"),  L(" ", "17 | ", "ldc.i4.1"), L(" ", "58 | ", "add"),
        L(" ", "2A | ", "ret"),      L(" ", "03 | ", "ldarg.1"), L(" ", "18 | ", "ldc.i4.2"),
        L(" ", "59 | ", "sub"),      L(" ", "2B | FA", "br.s IL_0007")};
    std::string Out;
    for (int I = 0; I < 11; ++I) {
        bool Edited = false;
        for (const auto& E : Edits)
            if (E.first == I) {
                Out += E.second;
                Edited = true;
            }
        if (!Edited) Out += Lines[I];
    }
    return Out;
}

// Long's listing: Insert goes before its endfinally, the first Removed nops are marked "-".
std::string Long(const std::string& Insert, int Removed)
{
    // The HEX line holds six little-endian 32-bit values: flags, try offset, try length, handler
    // offset, handler length and token. Here the try covers offsets 0 to 3 and the handler is the
    // single endfinally at 4, so leave.s, which ends at 4, needs a displacement of 1 to reach 5.
    std::string Body = "    .try\r\n" + L(" ", "02 | ", "ldarg.0") + L(" ", "0A | ", "stloc.0") +
                       L(" ", "DE | 01", "leave.s IL_0005") + "    }  // end .try\r\n    finally\r\n" + Insert +
                       L(" ", "DC | ", "endfinally") + "    }  // end handler\r\n"
                       "    // HEX: 02 00 00 00 00 00 00 00 04 00 00 00 04 00 00 00 01 00 00 00 00 00 00 00\r\n";
    // A nop line takes 31 characters with its line end, so 40 for each one leaves room and the
    // string does not have to grow again and again in the loop.
    Body.reserve(Body.size() + 65536 * 40);
    // Each nop is one byte, so removing as many nops as Insert adds bytes keeps the method's size
    // unchanged.
    for (int I = 0; I < 65536; ++I) Body += L(I < Removed ? "-" : " ", "00 | ", "nop");
    return Body + L(" ", "06 | ", "ldloc.0") + L(" ", "2A | ", "ret");
}

// The tests share one loaded image, so each takes a snapshot first and writes it back at the end.
// Without that, a body patched by one test would no longer match in the next, and Changed would
// have no unpatched state to compare with.
class ILPatcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(Assembly(), nullptr);
        Before = Snapshot();
    }
    void TearDown() override { Restore(Before); }

    // Parses Text and applies it through the patcher; the debugger output it wrote.
    std::vector<std::wstring> Apply(const std::string& Text)
    {
        // Parsing stands outside ApplyScript and comes before the capture, so a format error
        // leaves Apply as an exception, while a check that fails during applying is returned as
        // debugger output.
        TMethodPatches P(Text);
        TDebugCapture Capture;
        ApplyScript(Assembly(), P);
        return Capture.Lines();
    }
    // Bytes changed from the snapshot, as [first, last] offsets.
    std::vector<std::pair<size_t, size_t>> Changed() const
    {
        const std::vector<uint8_t> Now = Snapshot();
        std::vector<std::pair<size_t, size_t>> Out;
        for (size_t I = 0; I < Now.size(); ++I)
            if (Now[I] != Before[I]) {
                // Neighbouring changed bytes are joined: changes at 4, 5, 6 and 9 give [4, 6] and
                // [9, 9]. A byte rewritten with its old value does not count as changed and splits
                // a range.
                if (!Out.empty() && Out.back().second + 1 == I) Out.back().second = I;
                else Out.push_back({I, I});
            }
        return Out;
    }
    std::vector<uint8_t> Before;
};

// Replaces the comparison with a jump to Low, so the method returns B - 2 for all arguments. Four
// bytes go and four come (a two-byte branch and two nops), and the last branch is swapped for one
// of equal length, which keeps the size at 13. The displacements of 00 are filled in from the
// labels. The last branch names Label(ret) while the declaration says Label(Ret), so this also
// tests that letter case does not matter.
const std::string kClampBranches =
    L("+", "2B   | 00", "br.s =>Label(Low)") + L("+", "00   |   ", "nop") + L("+", "00   |   ", "nop") +
    L("-", "02   |   ", "ldarg.0") + L("-", "03   |   ", "ldarg.1") + L("-", "2F   | 04", "bge.s IL_0008") +
    L(" ", "02   |   ", "ldarg.0") + L(" ", "17   |   ", "ldc.i4.1") + L(" ", "58   |   ", "add") +
    "+   Label(Ret):\r\n" + L(" ", "2A   |   ", "ret") + "+   Label(Low):\r\n" + L(" ", "03   |   ", "ldarg.1") +
    L(" ", "18   |   ", "ldc.i4.2") + L(" ", "59   |   ", "sub") + L("-", "2B   | FA", "br.s IL_0007") +
    L("+", "2B   | 00", "br.s =>Label(ret)");

} // namespace

TEST_F(ILPatcher, BranchesToLabelsKeepSizeAndSkipDecoys)
{
    const TResults Unpatched = RunAll();
    for (const TRun& R : Unpatched.Runs) EXPECT_EQ(R.Status, 0);
    // With 4 the first finally adds 3 to give 7, the second try adds 1 to give 8 and its finally
    // doubles that to 16, so the result shows that both handlers ran, in order.
    EXPECT_EQ(RunMethod(kTwoTries, 4), (TRun{0, 16}));
    // 4 * 5 is 20, and the finally block takes 1 away.
    EXPECT_EQ(RunMethod(kFatSection, 4, 5), (TRun{0, 19}));
    EXPECT_EQ(RunMethod(kLookupInScope, 4), (TRun{0, 41}));
    EXPECT_EQ(RunMethod(kResolve, 4, 0), (TRun{0, 4}));
    EXPECT_EQ(RunMethod(kResolve, 4, 3), (TRun{0, 3}));
    EXPECT_EQ(RunMethod(kDecoyInside, 1, 5), (TRun{0, 2}));
    EXPECT_EQ(RunMethod(kClamp, 1, 5), (TRun{0, 2}));
    EXPECT_EQ(RunMethod(kClamp, 9, 5), (TRun{0, 3}));

    const auto Lines = Apply(Script("clamp", kClampBranches));
    EXPECT_EQ(Lines, (std::vector<std::wstring>{L"Brevanto patch installed: clamp"}));

    // Forward label: +6; backward label: -6 (declared before the branch).
    uint32_t Size = 0;
    // The first branch ends at offset 2 and Low is at 8, hence 06. The last one ends at 13 and Ret
    // is at 7, hence FA, which is -6 as a signed byte.
    const uint8_t* C = Code(kClamp, &Size);
    EXPECT_EQ(std::vector<uint8_t>(C, C + Size),
              (std::vector<uint8_t>{0x2B, 0x06, 0x00, 0x00, 0x02, 0x17, 0x58, 0x2A, 0x03, 0x18, 0x59, 0x2B, 0xFA}));
    EXPECT_EQ(Verify(kClamp), 0);
    // Only Clamp's code changed: the decoys before it (its body inside a bigger one, and under a
    // header of another size) are untouched.
    const size_t Start = At(kClamp);
    // The range stops at the fourth byte although the last branch is replaced too: its new bytes,
    // 2B FA, equal the old ones, so Changed does not see them.
    EXPECT_EQ(Changed(), (std::vector<std::pair<size_t, size_t>>{{Start, Start + 3}}));

    TResults Patched = RunAll();
    for (size_t I = 0; I < Patched.Runs.size(); ++I) {
        if (I / 5 == kClamp) {
            // These are the second arguments of RunAll's pairs in the same order, and must be
            // changed together with them. Patched Clamp ignores A, so the pair (1, 5) now gives 3
            // where it gave 2.
            const int B[] = {5, 1, -3, 7, 0};
            EXPECT_EQ(Patched.Runs[I], (TRun{0, B[I % 5] - 2})) << I;
        } else {
            EXPECT_EQ(Patched.Runs[I], Unpatched.Runs[I]) << I;
        }
    }
    // Patched once, the body no longer matches: a second run finds nothing.
    EXPECT_EQ(Apply(Script("clamp", kClampBranches)),
              (std::vector<std::wstring>{L"Brevanto patch not applied: clamp"}));
}

// Each case is built to break one rule while keeping the others, so the expected message shows
// which check stopped it. Only ClampGrown changes the code size; the other four keep it, or the
// size check could hide the one they aim at.
TEST_F(ILPatcher, ChecksStopBeforeAnyWrite)
{
    struct TCase {
        std::string Body;
        std::string Message;
    };
    // These are the two clauses of TwoTries. The first has its try at 2 for 4 bytes and its
    // handler at 6 for 5; the second has its try at 11 for 6 bytes and its handler at 17 for 5.
    const std::string Hex1 = "    // HEX: 02 00 00 00 02 00 00 00 04 00 00 00 06 00 00 00 05 00 00 00 00 00 00 00\r\n";
    const std::string Hex2 = "    // HEX: 02 00 00 00 0B 00 00 00 06 00 00 00 11 00 00 00 05 00 00 00 00 00 00 00\r\n";
    const std::string TwoTriesTail = L(" ", "06 | ", "ldloc.0") + L(" ", "2A | ", "ret");
    const std::string Try2 = "    .try\r\n" + L(" ", "06 | ", "ldloc.0") + L(" ", "17 | ", "ldc.i4.1") +
                             L(" ", "58 | ", "add") + L(" ", "0A | ", "stloc.0") + L(" ", "DE | 05", "leave.s IL_0016") +
                             "    }  // end .try\r\n    finally\r\n" + L(" ", "06 | ", "ldloc.0") +
                             L(" ", "18 | ", "ldc.i4.2") + L(" ", "5A | ", "mul") + L(" ", "0A | ", "stloc.0") +
                             L(" ", "DC | ", "endfinally") + "    }  // end handler\r\n" + Hex2;
    // Removing the first try block (its code stays, the block lines and clause go).
    const std::string RemoveTry1 = L(" ", "16 | ", "ldc.i4.0") + L(" ", "0A | ", "stloc.0") + "-   .try\r\n" +
                                   L(" ", "02 | ", "ldarg.0") + L(" ", "0A | ", "stloc.0") +
                                   L(" ", "DE | 05", "leave.s IL_000b") + "-   }  // end .try\r\n-   finally\r\n" +
                                   L(" ", "06 | ", "ldloc.0") + L(" ", "19 | ", "ldc.i4.3") + L(" ", "58 | ", "add") +
                                   L(" ", "0A | ", "stloc.0") + L(" ", "DC | ", "endfinally") +
                                   "-   }  // end handler\r\n-" + Hex1.substr(1) + Try2 + TwoTriesTail;
    // The extra nop makes the body 14 bytes against the original 13.
    const std::string ClampGrown = Clamp({{6, L("+", "00 | ", "nop") + L(" ", "2A | ", "ret")}});
    // A try block added to the method without a section.
    const std::string ClampTry = Clamp({{1, "+   .try\r\n" + L(" ", "03 | ", "ldarg.1") +
                                                "+   }  // end .try\r\n+   finally\r\n+   }  // end handler\r\n+" +
                                                Hex1.substr(1)}});
    const std::string Unknown =
        Clamp({{2, L("-", "2F | 04", "bge.s IL_0008") + L("+", "2F | 00", "bge.s =>Label(Nowhere)")}});
    // Leave's short span over 130 inserted bytes.
    std::string Nops;
    // The leave.s in Long has displacement 1. With 130 more bytes in between it would need 131,
    // above the 127 a signed byte can hold. Long removes 130 nops after the block to balance the
    // size.
    for (int I = 0; I < 130; ++I) Nops += L("+", "00 | ", "nop");
    const std::string Far = Long(Nops, 130);
    const TCase Cases[] = {
        {ClampGrown, "Patch must have the exact same method size"},
        {RemoveTry1, "The number of exception blocks differs from the original code"},
        {ClampTry, "The number of exception blocks differs from the original code"},
        {Far, "Branch displacement out of range"},
        {Unknown, "Unknown label Label(Nowhere)"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Message);
        const auto Lines = Apply(Script("bad", C.Body));
        // A failed check gives two lines, one with the reason and one that lists the entry as not
        // applied. The message is plain ASCII, so widening it character by character is enough.
        EXPECT_EQ(Lines, (std::vector<std::wstring>{L"Brevanto patch failed: bad: " +
                                                        std::wstring(C.Message.begin(), C.Message.end()),
                                                    L"Brevanto patch not applied: bad"}));
        EXPECT_TRUE(Changed().empty());
    }
}

TEST_F(ILPatcher, SectionsGetTheirOwnClauseForm)
{
    const TResults Unpatched = RunAll();
    // The first try of TwoTries grows to take in the two instructions before it; Scaled's try
    // likewise. Same results, new clause offsets and lengths in each section's own form.
    const std::string TwoTries =
        "+   .try\r\n" + L(" ", "16 | ", "ldc.i4.0") + L(" ", "0A | ", "stloc.0") + "-   .try\r\n" +
        L(" ", "02 | ", "ldarg.0") + L(" ", "0A | ", "stloc.0") + L(" ", "DE | 05", "leave.s IL_000b") +
        "    }  // end .try\r\n    finally\r\n" + L(" ", "06 | ", "ldloc.0") + L(" ", "19 | ", "ldc.i4.3") +
        L(" ", "58 | ", "add") + L(" ", "0A | ", "stloc.0") + L(" ", "DC | ", "endfinally") +
        "    }  // end handler\r\n"
        "    // HEX: 02 00 00 00 02 00 00 00 04 00 00 00 06 00 00 00 05 00 00 00 00 00 00 00\r\n" +
        "    .try\r\n" + L(" ", "06 | ", "ldloc.0") + L(" ", "17 | ", "ldc.i4.1") + L(" ", "58 | ", "add") +
        L(" ", "0A | ", "stloc.0") + L(" ", "DE | 05", "leave.s IL_0016") + "    }  // end .try\r\n    finally\r\n" +
        L(" ", "06 | ", "ldloc.0") + L(" ", "18 | ", "ldc.i4.2") + L(" ", "5A | ", "mul") + L(" ", "0A | ", "stloc.0") +
        L(" ", "DC | ", "endfinally") + "    }  // end handler\r\n"
        "    // HEX: 02 00 00 00 0B 00 00 00 06 00 00 00 11 00 00 00 05 00 00 00 00 00 00 00\r\n" +
        L(" ", "06 | ", "ldloc.0") + L(" ", "2A | ", "ret");
    // The try starts two instructions earlier, so its offset goes from 2 to 0 and its length from
    // 6 to 8; the handler stays at 8 for 5 bytes. The HEX line keeps the old values, and the new
    // ones must come from where the marked block lines stand.
    const std::string Scaled =
        "+   .try\r\n" + L(" ", "02 | ", "ldarg.0") + L(" ", "0A | ", "stloc.0") + "-   .try\r\n" +
        L(" ", "06 | ", "ldloc.0") + L(" ", "03 | ", "ldarg.1") + L(" ", "5A | ", "mul") + L(" ", "0A | ", "stloc.0") +
        L(" ", "DE | 05", "leave.s IL_000d") + "    }  // end .try\r\n    finally\r\n" + L(" ", "06 | ", "ldloc.0") +
        L(" ", "17 | ", "ldc.i4.1") + L(" ", "59 | ", "sub") + L(" ", "0A | ", "stloc.0") +
        L(" ", "DC | ", "endfinally") + "    }  // end handler\r\n"
        "    // HEX: 02 00 00 00 02 00 00 00 06 00 00 00 08 00 00 00 05 00 00 00 00 00 00 00\r\n" +
        L(" ", "06 | ", "ldloc.0") + L(" ", "2A | ", "ret");
    const auto Lines = Apply(Script("two", TwoTries) + Script("scaled", Scaled));
    EXPECT_EQ(Lines, (std::vector<std::wstring>{L"Brevanto patch installed: two", L"Brevanto patch installed: scaled"}));

    // Small: flags 2 (16-bit), try 0 (16), length 6 (8), handler 6 (16), length 5 (8), token 0.
    const uint8_t* Small = Code(kTwoTries) + 24;
    // The size byte 28 is the 4-byte section header plus two 12-byte clauses. Only the first
    // clause gets new values, try 0 for 6 bytes; the second keeps 11, 6, 17 and 5.
    EXPECT_EQ(std::vector<uint8_t>(Small, Small + 28),
              (std::vector<uint8_t>{0x01, 28, 0, 0, 2, 0, 0, 0, 6, 6, 0, 5, 0, 0, 0, 0,
                                    2, 0, 0x0B, 0, 6, 0x11, 0, 5, 0, 0, 0, 0}));
    // Fat: the 24 bytes, after one zero of padding.
    const uint8_t* Fat = Code(kFatSection) + 15;
    // The code is 15 bytes long, so one zero brings the section to a 4-byte boundary. Its size of
    // 28 is the 4-byte header plus one 24-byte clause, in which each field takes 32 bits.
    EXPECT_EQ(std::vector<uint8_t>(Fat, Fat + 29),
              (std::vector<uint8_t>{0, 0x41, 28, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0,
                                    5, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Verify(kTwoTries), 0);
    EXPECT_EQ(Verify(kFatSection), 0);
    // The two instructions taken into each try still run once and in the same order, so the
    // results must be the same as before.
    EXPECT_EQ(RunAll(), Unpatched);
    // Only the two sections' clause bytes changed.
    const auto C = Changed();
    ASSERT_FALSE(C.empty());
    for (const auto& R : C) {
        // The clauses of TwoTries start at 28, after 24 code bytes and the 4-byte section header,
        // and end at 52. For the fat section they start at 20, after 15 code bytes, one of padding
        // and the header, and end at 44. The ranges from Changed include their last byte, so that
        // byte must lie below the end.
        const bool InTwo = R.first >= At(kTwoTries) + 28 && R.second < At(kTwoTries) + 52;
        const bool InFat = R.first >= At(kFatSection) + 20 && R.second < At(kFatSection) + 44;
        EXPECT_TRUE(InTwo || InFat) << R.first;
    }
}

TEST_F(ILPatcher, SmallSectionRefusesTryBeyond64K)
{
    // The try block of Long moves behind its 65536 nops: its offset no longer fits a small clause.
    std::string Body = "-   .try\r\n" + L("-", "02 | ", "ldarg.0") + L("-", "0A | ", "stloc.0") +
                       L("-", "DE | 01", "leave.s IL_0005") + "-   }  // end .try\r\n-   finally\r\n" +
                       L("-", "DC | ", "endfinally") + "-   }  // end handler\r\n"
                       "-   // HEX: 02 00 00 00 00 00 00 00 04 00 00 00 04 00 00 00 01 00 00 00 00 00 00 00\r\n";
    Body.reserve(Body.size() + 65536 * 40);
    for (int I = 0; I < 65536; ++I) Body += L(" ", "00 | ", "nop");
    // With the old block gone the nops start at 0, so the try now starts at 65536, one more than
    // 16 bits can hold. The five bytes removed equal the five added and there is still one block,
    // so neither the size nor the block count can be the reason for the refusal. The added HEX
    // line gives zero offsets, so the refused value must come from the position of the lines.
    Body += "+   .try\r\n" + L("+", "02 | ", "ldarg.0") + L("+", "0A | ", "stloc.0") +
            L("+", "DE | 00", "leave.s =>Label(After)") + "+   }  // end .try\r\n+   finally\r\n" +
            L("+", "DC | ", "endfinally") + "+   }  // end handler\r\n"
            "+   // HEX: 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\r\n" +
            "+   Label(After):\r\n" + L(" ", "06 | ", "ldloc.0") + L(" ", "2A | ", "ret");
    const auto Lines = Apply(Script("long", Body));
    EXPECT_EQ(Lines, (std::vector<std::wstring>{
                         L"Brevanto patch failed: long: Small exception block cannot handle the Try-Offset",
                         L"Brevanto patch not applied: long"}));
    EXPECT_TRUE(Changed().empty());
    // The unpatched method still returns its first argument.
    EXPECT_EQ(RunMethod(kLong, 42), (TRun{0, 42}));
}

TEST_F(ILPatcher, MutatedScriptsThatFailWriteNothing)
{
    const std::string Seeds[] = {
        Script("clamp", kClampBranches),
        Script("scaled", "+   .try\r\n" + L(" ", "02 | ", "ldarg.0") + L(" ", "0A | ", "stloc.0") + "-   .try\r\n" +
                             L(" ", "06 | ", "ldloc.0") + L(" ", "03 | ", "ldarg.1") + L(" ", "5A | ", "mul") +
                             L(" ", "0A | ", "stloc.0") + L(" ", "DE | 05", "leave.s IL_000d") +
                             "    }  // end .try\r\n    finally\r\n" + L(" ", "06 | ", "ldloc.0") +
                             L(" ", "17 | ", "ldc.i4.1") + L(" ", "59 | ", "sub") + L(" ", "0A | ", "stloc.0") +
                             L(" ", "DC | ", "endfinally") + "    }  // end handler\r\n"
                             "    // HEX: 02 00 00 00 02 00 00 00 06 00 00 00 08 00 00 00 05 00 00 00 00 00 00 00\r\n" +
                             L(" ", "06 | ", "ldloc.0") + L(" ", "2A | ", "ret")),
    };
    // The fixed seed makes each run go through the same series of mutations, so a failure can be
    // repeated.
    scriptfuzz::TRandom R{0xC0FFEEull};
    int Failed = 0, Installed = 0;
    for (int I = 0; I < 300; ++I) {
        // A script installed in an earlier round would leave its bytes behind. The seed could then
        // fail to match, and Changed would report bytes that the current script did not write.
        Restore(Before);
        const std::string Text = scriptfuzz::Mutate(Seeds[I % 2], R);
        std::vector<std::wstring> Lines;
        try {
            Lines = Apply(Text);
        } catch (const EHookError&) {
            continue; // a format error: nothing to apply
        }
        bool AnyFailed = false, AnyInstalled = false;
        for (const std::wstring& Line : Lines) {
            AnyFailed |= Line.starts_with(L"Brevanto patch failed: ");
            AnyInstalled |= Line.starts_with(L"Brevanto patch installed: ");
        }
        // The flags count a script once, however many lines it reports.
        Failed += AnyFailed;
        Installed += AnyInstalled;
        // Scripts that installed an entry are left out, since they are expected to change bytes.
        // For the others, a failure or a missing match must leave the image as it was, and the
        // script text is printed if it does not.
        if (!AnyInstalled) EXPECT_TRUE(Changed().empty()) << Text;
    }
    // Both outcomes must occur among the 300 rounds; otherwise the check in the loop could pass
    // without having met a failed script or an installed one.
    EXPECT_GT(Failed, 0);
    EXPECT_GT(Installed, 0);
}

TEST(ILShift, InsertedThreeBytes)
{
    // Branches around a change at offset 7: forward over it (+3), backward over it (-3), and one
    // before it that also ends before it (untouched).
    TMethodPatches P(Script("s", L(" ", "2B | 01", "br.s IL_0003") + L(" ", "00 | ", "nop") +
                                     L(" ", "2F | 04", "bge.s IL_0009") + L(" ", "00 | ", "nop") +
                                     L("+", "1F | 0A", "ldc.i4.s 10") + L(" ", "2A | ", "ret") +
                                     L(" ", "00 | ", "nop") + L(" ", "2B | F9", "br.s IL_0005") +
                                     L("-", "00 | ", "nop")));
    TMethodPatch& M = *P.Items.at(0);
    // Removed and added lines are kept in the list beside the unchanged ones, so the indexes below
    // count all nine.
    ASSERT_EQ(M.Lines.size(), 9u);
    M.Lines[4].Offset = 6; // the added line's place
    // The shift is the 3 passed here, not the two bytes of the added instruction. The bge.s ends
    // at 5 and aims at 9; the target moves to 12, so 4 becomes 7. The last br.s moves from 8 to 11
    // and now ends at 13, so reaching 3 takes -10 instead of -7.
    ShiftForChange(M, 4, 3);
    EXPECT_EQ(static_cast<int8_t>(M.Lines[0].Params[0]), 1);   // 0 -> 3: before the change
    EXPECT_EQ(static_cast<int8_t>(M.Lines[2].Params[0]), 7);   // 3 -> 9: forward over it
    EXPECT_EQ(static_cast<int8_t>(M.Lines[7].Params[0]), -10); // 8 -> 3: backward over it
    EXPECT_EQ(M.Lines[2].Offset, 3);
    // The ret stood at 6, the place of the change itself, and moves to 9, so lines at the change
    // offset that follow the added one are shifted too. The removed nop at the end moves as well,
    // from 10 to 13.
    EXPECT_EQ(M.Lines[5].Offset, 9);
    EXPECT_EQ(M.Lines[8].Offset, 13);
}
