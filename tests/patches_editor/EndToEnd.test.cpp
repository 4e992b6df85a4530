// The editor patches end to end: bds.exe with the real Brevanto.dll lists all eight as applied, and
// an expert loaded after it (EditorProbe.dll) sees the patched behaviour; with two of them named in
// "Brevanto.DisabledPatches" those two are absent from the report and behave as the host does.
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Has compares whole lines, so each entry must equal the report's line to the letter, odd
// spellings and the bracketed id included. The second run picks its two disabled entries out of
// this list by that id.
const Lines kApplied = {
    "applied: Improves the speed of a large undo operation [IDE.Editor.UndoSpeed]",
    "applied: Parenthese mismatching in string literals fix [IDE.Editor.ParanMatching]",
    "applied: Protects the editor kernel from making auto changes when undo is disabled [IDE.Editor.DisableUndoProtect]",
    "applied: Editor copy garbage is trailing banks are to be copied [IDE.Editor.CopyTrimTrailingBlanks]",
    "applied: Editor Focus Fix [Editor.FocusFix]",
    "applied: Disable creation of EditorLineEnd.ttr [IDE.EditorLineEndFont]",
    "applied: Fixes a close EditorTab AV if CnWizards is installed [IDE.EditorControl.CnWizardsAV]",
    "applied: WriteStreamedSource truncates code with Unicode chars [IDE.WriteStreamedSource]",
};

using TRun = testsupport::TProbeRun;

TRun RunIde(const wchar_t* Disabled)
{
    TRun R = testsupport::RunWithProbe(L"EditorProbe", Disabled);
    // Not fatal: an ASSERT_ cannot be used in a function that returns a value, and the caller
    // still needs R to print the transcript.
    EXPECT_FALSE(R.Bds.TimedOut);
    return R;
}

bool Has(const Lines& L, const std::string& Line) { return std::find(L.begin(), L.end(), Line) != L.end(); }

} // namespace

TEST(EditorEndToEnd, AllEightAppliedTwoDisabledBehaveAsTheHost)
{
    TRun All = RunIde(nullptr);
    ASSERT_FALSE(All.About.empty()) << All.Bds.Transcript;
    EXPECT_GE(All.Bds.LineStartingWith("editor kernel initialized"), 0) << All.Bds.Transcript;
    for (const std::string& Line : kApplied) EXPECT_TRUE(Has(All.About, Line)) << Line << "\n" << All.Bds.Transcript;
    // The order counts, since the second run looks up paren at 0 and undo at 1. In the undo
    // protect line, 0x841 with 0x220 set and 0x40 cleared gives 0xA21, and afterwards 0x841 is
    // back.
    EXPECT_EQ(All.Probe, (Lines{"paren: found 8", "undo: line calls 0, range calls 1",
                                "undo protect: seen 0xA21, after 0x841", "copy: size 11, position 11", "font: no file",
                                "point: point 0,0", "streamed: 1100 of 1100 bytes", "focus: hooks 1"}))
        << All.Bds.Transcript;

    // The second id is written in another case than in the report, so this also checks that ids
    // match regardless of case.
    TRun Two = RunIde(L"IDE.Editor.UndoSpeed;ide.editor.parANmatching");
    ASSERT_FALSE(Two.About.empty()) << Two.Bds.Transcript;
    for (const std::string& Line : kApplied) {
        const bool Disabled = Line.find("[IDE.Editor.UndoSpeed]") != std::string::npos ||
                              Line.find("[IDE.Editor.ParanMatching]") != std::string::npos;
        // Checks both ways: the six others must be listed, the two must not.
        EXPECT_EQ(Has(Two.About, Line), !Disabled) << Line;
    }
    // The check above misses a disabled patch listed with another state, such as failed, so here
    // the id alone is searched for.
    for (const std::string& Line : Two.About) {
        EXPECT_EQ(Line.find("[IDE.Editor.UndoSpeed]"), std::string::npos);
        EXPECT_EQ(Line.find("[IDE.Editor.ParanMatching]"), std::string::npos);
    }
    // Fatal, because the indexing below relies on equal sizes.
    ASSERT_EQ(Two.Probe.size(), All.Probe.size()) << Two.Bds.Transcript;
    EXPECT_EQ(Two.Probe[0], "paren: none");
    EXPECT_EQ(Two.Probe[1], "undo: line calls 10, range calls 0");
    // The remaining six must answer just as in the first run, so disabling two patches leaves the
    // others working.
    for (size_t I = 2; I < All.Probe.size(); ++I) EXPECT_EQ(Two.Probe[I], All.Probe[I]);
}
