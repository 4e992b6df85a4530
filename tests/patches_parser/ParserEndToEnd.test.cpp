// The parser patches end to end: bds.exe with the real Brevanto.dll, its helpinsight, gotodecl and
// closemodule workloads, once with every patch and once with "Brevanto.DisabledPatches" = "*".
#include "tests/support/BdsRunner.h"

#include "tests/patches_parser/TempDirs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Plays one scripted IDE session twice, with nothing disabled and with the disable variable set to
// "*", and compares the two transcripts. RunIde sets up the expert and the script, runs the IDE
// and returns the whole result with the lines of its about block. The test expects the same tip
// text from both runs, but a different parsing thread, a different gotodecl outcome and a
// different use-after-destroy count.
struct TRun {
    testsupport::TBdsResult Bds;
    Lines About;
};

// Script: the parser workloads when empty.
TRun RunIde(const parsertest::TProjectDirs& D, const wchar_t* Disabled, const std::wstring& Script = {})
{
    testsupport::TIdeKey Key;
    Key.KnownPackages = testsupport::DefaultKnownPackages();
    Key.Experts = {{L"Brevanto", testsupport::OutDir() + L"\\Brevanto.dll"}};
    testsupport::TBdsOptions Options;
    if (Disabled) Options.Env.push_back({L"Brevanto.DisabledPatches", Disabled});
    Options.CurrentDir = D.Elsewhere;
    Options.Script = !Script.empty() ? Script
                                     : L"helpinsight 20000 80 48\ngotodecl " + D.Project + L"\\Demo.dproj\nclosemodule 500\n";
    TRun R{testsupport::RunBds(Key, Options), {}};
    EXPECT_FALSE(R.Bds.TimedOut);
    auto About = R.Bds.Blocks("about: Brevanto 2010 5.71");
    if (About.size() == 1) R.About = About[0];
    return R;
}

bool Has(const Lines& L, const std::string& Line) { return std::find(L.begin(), L.end(), Line) != L.end(); }

} // namespace

TEST(ParserEndToEnd, FourAppliedTheyChangeWhereTheWorkRunsNotWhatItGives)
{
    parsertest::TProjectDirs D(L"SymbolUnit.pas");
    const TRun All = RunIde(D, nullptr);
    const TRun None = RunIde(D, L"*");
    ASSERT_FALSE(All.About.empty()) << All.Bds.Transcript;
    for (const char* Line : {"applied: Execute HelpInsight in the background parser [HelpInsight.HelpInsightHintThread]",
                             "applied: Cancels the background parser when closing a module [IDE.Parser.ElisionLock]",
                             "applied: GotoSymbolDeclaration current directory fix [IDE.GotoSymbolDecl]",
                             "applied: HelpInsight View Command [IDE.HelpInsightViewCmd]"})
        EXPECT_TRUE(Has(All.About, Line)) << Line << "\n" << All.Bds.Transcript;
    EXPECT_EQ(All.Bds.CountContaining("IDE.BackgroundParserUtils"), 0) << All.Bds.Transcript;
    EXPECT_EQ(None.Bds.CountContaining("HelpInsight.HelpInsightHintThread"), 0);

    const std::string Tip = "helpinsight: tip function Ident_4_11: Integer; (SymbolUnit.pas)";
    EXPECT_TRUE(All.Bds.HasLine(Tip)) << All.Bds.Transcript;
    EXPECT_TRUE(None.Bds.HasLine(Tip)) << None.Bds.Transcript;
    // Patched, the 2 s parse ran on the parser thread while "Parsing..." was shown and asked again.
    const int AllStats = All.Bds.LineStartingWith("helpinsight: requests ");
    // The result is used as an index into Lines(), and -1 means no such line, so this must be an
    // ASSERT that ends the test. The number of requests is left open; just the main-thread count
    // is fixed.
    ASSERT_GE(AllStats, 0);
    EXPECT_NE(All.Bds.Lines()[AllStats].find(", main-thread parses 0"), std::string::npos) << All.Bds.Transcript;
    EXPECT_TRUE(None.Bds.HasLine("helpinsight: requests 1, main-thread parses 1")) << None.Bds.Transcript;

    EXPECT_TRUE(All.Bds.HasLine("gotodecl: found")) << All.Bds.Transcript;
    EXPECT_TRUE(None.Bds.HasLine("gotodecl: not found")) << None.Bds.Transcript;
    EXPECT_TRUE(All.Bds.HasLine("gotodecl: current directory unchanged"));
    EXPECT_TRUE(None.Bds.HasLine("gotodecl: current directory unchanged"));

    EXPECT_TRUE(All.Bds.HasLine("closemodule: use-after-destroy 0")) << All.Bds.Transcript;
    // The unpatched count may vary, so two checks together demand a non-zero one:
    // "use-after-destroy 3" passes both, while a missing line gives -1, which passes here but
    // fails the next check.
    EXPECT_EQ(None.Bds.LineStartingWith("closemodule: use-after-destroy 0"), -1) << None.Bds.Transcript;
    EXPECT_GE(None.Bds.LineStartingWith("closemodule: use-after-destroy "), 0);
    EXPECT_EQ(All.Bds.ExitCode, 0u);
    EXPECT_EQ(None.Bds.ExitCode, 0u);
}

// The compiler lock's directory guard: applied, and only then does the main thread keep its own
// directory while the background compile changes it, and its parser Lock serve the parser's calls.
TEST(ParserEndToEnd, LockCurrentDirAppliedKeepsTheMainThreadsDirectory)
{
    parsertest::TProjectDirs D(L"SymbolUnit.pas");
    auto Run = [&](const wchar_t* Disabled) {
        testsupport::TBdsResult R = RunIde(D, Disabled, L"lockdir\nparserlock\n").Bds;
        EXPECT_EQ(R.ExitCode, 0u) << R.Transcript;
        return R;
    };
    const testsupport::TBdsResult All = Run(nullptr);
    EXPECT_TRUE(All.HasLine(
        "applied: Current directory can change while waiting for the compiler lock [ErrorInsight.LockCurrentDir]"))
        << All.Transcript;
    EXPECT_TRUE(All.HasLine("lockdir: main thread in its own directory")) << All.Transcript;
    EXPECT_TRUE(All.HasLine("parserlock: 0 time-outs, 3 calls served")) << All.Transcript;

    const testsupport::TBdsResult None = Run(L"*");
    EXPECT_EQ(None.CountContaining("ErrorInsight.LockCurrentDir"), 0) << None.Transcript;
    EXPECT_TRUE(None.HasLine("lockdir: main thread in the holder's directory")) << None.Transcript;
    EXPECT_TRUE(None.HasLine("parserlock: 1 time-outs, 3 calls served")) << None.Transcript;
}
