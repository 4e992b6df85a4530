// End to end: code insight in the stand-in IDE follows edits made in its source editors. The IDE's
// edits give a unit's source a new version without touching its file time, so the compiler alone
// keeps the loaded unit; with the plug-in the next unit reset of each thread (the background parser's
// code insight, the main thread's build) rebuilds the units edited since that thread last reset.
// "versions" shows, per unit, the source version the loaded unit was made from (v) and how many unit
// records were made from its source (b).
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

testsupport::TBdsResult RunWith(const wchar_t* Disabled, const std::wstring& Script)
{
    return testsupport::RunScriptWithPlugin(Script, Disabled);
}

std::vector<std::string> Versions(const testsupport::TBdsResult& r)
{
    std::vector<std::string> out;
    for (const std::string& line : r.Lines())
        if (line.rfind("versions: ", 0) == 0) out.push_back(line.substr(10));
    return out;
}

// Units loaded, then a reset on each thread with units in the list (a thread whose last reset saw an
// empty list collects no edits until its next one).
const wchar_t* const kSetup =
    L"source Unit1 0 0\nsource Unit2 0 0\nsource System 0 0\n"
    L"open C:\\proj\\Unit1.pas\nopen C:\\proj\\Unit2.pas\nopen C:\\proj\\System.pas\nopen C:\\proj\\Form1.dfm\n"
    L"kibitz Unit1,Unit2,System\nbuild\nkibitz Unit1,Unit2,System\n";

// Each step: script lines, then the versions they end with, patched and unpatched.
struct TStep {
    const wchar_t* Lines;
    const char* Patched;
    const char* Unpatched;
};
const char* const kHost = "Unit1=v1/b1 Unit2=v1/b1 System=v1/b1";  // the compiler alone rebuilds nothing
const TStep kSteps[] = {
    // Both threads have reset once: nothing rebuilt yet.
    {L"", kHost, kHost},
    // An edit after the parser compiled: its next code insight rebuilds the unit; System never.
    {L"edit C:\\proj\\Unit1.pas\nedit C:\\proj\\System.pas\nkibitz Unit1,Unit2,System\n", "Unit1=v2/b2 Unit2=v1/b1 System=v1/b1", kHost},
    // Once per thread: a second code insight rebuilds nothing.
    {L"kibitz Unit1,Unit2,System\n", "Unit1=v2/b2 Unit2=v1/b1 System=v1/b1", kHost},
    // The main thread's build consumes its own list, which still holds Unit1; the parser thread's
    // list holds Unit2 until its next code insight.
    {L"edit C:\\proj\\Unit2.pas\nbuild\n", "Unit1=v2/b3 Unit2=v2/b2 System=v1/b1", kHost},
    {L"kibitz Unit1,Unit2,System\n", "Unit1=v2/b3 Unit2=v2/b3 System=v1/b1", kHost},
    // A rename to the same name in other letters is no edit; to another name it is one.
    {L"rename C:\\proj\\Unit1.pas C:\\proj\\UNIT1.pas\nkibitz Unit1\n", "Unit1=v2/b3", "Unit1=v1/b1"},
    {L"rename C:\\proj\\UNIT1.pas C:\\proj\\Unit3.pas\nkibitz Unit1\n", "Unit1=v2/b4", "Unit1=v1/b1"},
};

std::wstring ScriptOf(const std::wstring& Steps, const wchar_t* Units) { return Steps + L"versions " + Units + L"\n"; }

TEST(CompilerFixInIde, CodeInsightRebuildsEditedUnitsOncePerThread)
{
    std::wstring script = kSetup;
    std::vector<std::string> patchedWant, unpatchedWant;
    for (const TStep& s : kSteps) {
        script += ScriptOf(s.Lines, std::string(s.Patched).find("System") != std::string::npos ? L"Unit1,Unit2,System" : L"Unit1");
        patchedWant.push_back(s.Patched);
        unpatchedWant.push_back(s.Unpatched);
    }
    script += L"close C:\\proj\\Unit2.pas\n";

    testsupport::TBdsResult patched = RunWith(L"", script);
    ASSERT_FALSE(patched.TimedOut);
    EXPECT_EQ(patched.ExitCode, 0u) << patched.Transcript;
    EXPECT_TRUE(patched.HasLine("applied: Compiler fixes [Compiler.Fixes]")) << patched.Transcript;
    EXPECT_TRUE(patched.HasLine("open: C:\\proj\\Unit1.pas, 1 module notifier")) << patched.Transcript;
    EXPECT_TRUE(patched.HasLine("open: C:\\proj\\Form1.dfm, 0 module notifiers")) << patched.Transcript;
    EXPECT_TRUE(patched.HasLine("close: C:\\proj\\Unit2.pas, 0 module notifiers left")) << patched.Transcript;
    EXPECT_EQ(Versions(patched), patchedWant) << patched.Transcript;

    testsupport::TBdsResult unpatched = RunWith(L"*", script);
    ASSERT_FALSE(unpatched.TimedOut);
    EXPECT_EQ(unpatched.ExitCode, 0u) << unpatched.Transcript;
    EXPECT_TRUE(unpatched.HasLine("open: C:\\proj\\Unit1.pas, 0 module notifiers")) << unpatched.Transcript;
    EXPECT_EQ(Versions(unpatched), unpatchedWant) << unpatched.Transcript;
}

// Closing a project file (each extension, any letter case) or switching projects drops every
// thread's list: an edit before the next reset is not tracked. Closing a unit does not.
TEST(CompilerFixInIde, ProjectCloseAndSwitchDropTheThreadInfos)
{
    std::wstring script = kSetup;
    std::vector<std::string> want;
    int edits = 0, builds = 1, loaded = 1;
    auto step = [&](const std::wstring& Drop, bool Drops) {
        script += L"kibitz Unit2\n" + Drop + L"\nedit C:\\proj\\Unit2.pas\nkibitz Unit2\nversions Unit2\n";
        ++edits;
        if (!Drops) {
            ++builds;
            loaded = 1 + edits;
        }
        want.push_back("Unit2=v" + std::to_string(loaded) + "/b" + std::to_string(builds));
    };
    for (const wchar_t* file : {L"Project1.dpr", L"Package1.DPK", L"Package1.dpkw", L"Project1.dproj", L"Project1.BdsProj"})
        step(std::wstring(L"close C:\\proj\\") + file, true);
    step(L"project-switch", true);
    step(L"close C:\\proj\\Other.pas", false);
    step(L"close C:\\proj\\Project1.res", false);

    testsupport::TBdsResult patched = RunWith(L"", script);
    ASSERT_FALSE(patched.TimedOut);
    EXPECT_EQ(patched.ExitCode, 0u) << patched.Transcript;
    EXPECT_EQ(Versions(patched), want) << patched.Transcript;
}

// A thread whose last reset saw no unit loaded collects no edits until its next reset (the edit
// reaches the compiler only through the unit's file then).
TEST(CompilerFixInIde, AResetOfAnEmptyListCollectsNothing)
{
    testsupport::TBdsResult r = RunWith(L"", L"source Unit1 0 0\nopen C:\\proj\\Unit1.pas\nkibitz Unit1\n"
                                             L"edit C:\\proj\\Unit1.pas\nkibitz Unit1\nversions Unit1\n"
                                             L"edit C:\\proj\\Unit1.pas\nkibitz Unit1\nversions Unit1\n");
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0u) << r.Transcript;
    EXPECT_EQ(Versions(r), (std::vector<std::string>{"Unit1=v1/b1", "Unit1=v3/b2"})) << r.Transcript;
}

// The edit tracking runs only from the pre-compile reset replacement: without it "Compiler.Fixes"
// stays failed and tracks nothing, while the code-insight fixes install on their own.
TEST(CompilerFixInIde, WithoutTheResetReplacementTheTrackingIsFailed)
{
    std::wstring script = std::wstring(kSetup) + L"edit C:\\proj\\Unit1.pas\nkibitz Unit1\nversions Unit1\n";
    testsupport::TBdsResult r = RunWith(L"Compiler.ResetUnits", script);
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0u) << r.Transcript;
    EXPECT_TRUE(r.HasLine("failed : Compiler fixes [Compiler.Fixes]")) << r.Transcript;
    EXPECT_TRUE(r.HasLine("applied: CodeInsight ignore errors [Compiler.KibitzIgnoreErrors]")) << r.Transcript;
    EXPECT_TRUE(r.HasLine("open: C:\\proj\\Unit1.pas, 0 module notifiers")) << r.Transcript;
    EXPECT_EQ(Versions(r), std::vector<std::string>{"Unit1=v1/b1"}) << r.Transcript;
}

}  // namespace
