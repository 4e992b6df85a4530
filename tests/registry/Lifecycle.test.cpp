// The plug-in's lifecycle in the stand-in IDE: loaded as an expert, its about-box entry, the
// failed-patches warning, pinning, and the C++ installers' condition. BrevantoTest.dll is the
// plug-in's main unit with synthetic patches whose outcomes are known (tests/registry/plugin).
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

using testsupport::RunBds;
using testsupport::TBdsOptions;
using testsupport::TBdsResult;
using testsupport::TIdeKey;
using Lines = std::vector<std::string>;

// Every transcript block is looked up by this title, for example "about: Brevanto 2010 5.71". If
// the plug-in's own title changes and this one does not, the lookups find no block at all, instead
// of a block with wrong text.
const char kTitle[] = "Brevanto 2010 5.71";
// The five lines that must open the about-box entry. AboutReport checks them and cuts them off, so
// the tests compare the patch lines alone.
const Lines kAboutHeader = {kTitle, "", "Runtime fixes and speed-ups for the IDE, applied in memory; no IDE file is changed.",
                            "Use at your own risk.", ""};

TBdsResult RunExpert(const std::wstring& name, const std::wstring& file, TBdsOptions options = {})
{
    TIdeKey key;
    key.KnownPackages = testsupport::DefaultKnownPackages();
    key.Experts = {{name, file}};
    TBdsResult r = RunBds(key, options);
    EXPECT_FALSE(r.TimedOut);
    return r;
}

// Null for scenario or disabled adds no variable to the run, which is not the same as passing an
// empty string.
TBdsResult RunTestPlugin(const wchar_t* scenario, const wchar_t* disabled = nullptr, std::vector<std::wstring> args = {})
{
    TBdsOptions o;
    o.Args = std::move(args);
    if (scenario) o.Env.push_back({L"BrevantoTest.Scenario", scenario});
    if (disabled) o.Env.push_back({L"Brevanto.DisabledPatches", disabled});
    return RunExpert(L"BrevantoTest", testsupport::TestBinDir() + L"\\BrevantoTest.dll", o);
}

// Returns only the patch lines below the header. Both error paths return an empty list too, but
// they record a failure first, so a test that expects an empty report still fails when the entry
// is missing or malformed.
Lines AboutReport(const TBdsResult& r)
{
    auto blocks = r.Blocks(std::string("about: ") + kTitle);
    if (blocks.size() != 1) {
        ADD_FAILURE() << "expected one about-box entry, got " << blocks.size() << "\n" << r.Transcript;
        return {};
    }
    const Lines& text = blocks[0];
    // The length test has to come first: std::equal reads as many lines from the block as the
    // header has, and would run past the end of a shorter one.
    if (text.size() < kAboutHeader.size() || !std::equal(kAboutHeader.begin(), kAboutHeader.end(), text.begin())) {
        ADD_FAILURE() << "about-box header differs:\n" << r.Transcript;
        return {};
    }
    return Lines(text.begin() + kAboutHeader.size(), text.end());
}

// The flags are part of the search key, so a box with this title but other flags is not returned
// here. Tests that want no box at all therefore count "--- message:" instead.
std::vector<Lines> Warnings(const TBdsResult& r) { return r.Blocks(std::string("message: ") + kTitle + " (flags 48)"); }

TEST(Lifecycle, ThePluginIsAnExpertThatPinsItself)
{
    TBdsResult r = RunExpert(L"Brevanto", testsupport::OutDir() + L"\\Brevanto.dll");
    EXPECT_EQ(r.ExitCode, 0u) << r.Transcript;
    EXPECT_TRUE(r.HasLine("expert loaded: Brevanto (Brevanto.dll)")) << r.Transcript;
    // The result is dropped on purpose: the call is made for its own checks, one entry with the
    // right header. Which patches the real plug-in applies is not tested here.
    AboutReport(r);
    int terminated = r.LineIndex("expert terminated: Brevanto");
    int removed = r.LineIndex(std::string("about removed: ") + kTitle);
    int unloaded = r.LineIndex("expert unloaded: Brevanto (module stays mapped)");
    EXPECT_GE(removed, 0) << r.Transcript;
    EXPECT_GE(unloaded, 0) << r.Transcript;
    // With removed known to be at least 0, this also fails when terminated is negative, so that
    // index needs no check of its own.
    EXPECT_LT(removed, terminated) << "the terminate procedure removes the entry";
    EXPECT_EQ(r.CountContaining("expert failed"), 0) << r.Transcript;
}

TEST(Lifecycle, OneFailedPatchGivesOneWarningWithItsLine)
{
    TBdsResult r = RunTestPlugin(nullptr);
    EXPECT_EQ(r.ExitCode, 0u) << r.Transcript;
    // Sorted by identifier ignoring case; ignored patches and the installer queued late are absent.
    EXPECT_EQ(AboutReport(r), (Lines{"applied: Test C++ compiler patch [bcc.TestCpp]",
                                     "applied: Test patch installed at load [Test.AtLoad]",
                                     "applied: Test deferred patch [Test.Deferred]",
                                     "failed : Test patch without its target [Test.Failed]"}));
    auto warnings = Warnings(r);
    // Fatal, because the next check reads warnings[0].
    ASSERT_EQ(warnings.size(), 1u) << r.Transcript;
    // The box repeats only the failed line of the four in the report, after a heading that ends in
    // a blank and an empty line.
    EXPECT_EQ(warnings[0], (Lines{"Not all Brevanto patches were applied. Failed patches: ", "",
                                  "failed : Test patch without its target [Test.Failed]"}));
    EXPECT_EQ(r.CountContaining("late installer ran"), 0);
    EXPECT_TRUE(r.HasLine("expert unloaded: BrevantoTest (module stays mapped)")) << r.Transcript;
}

TEST(Lifecycle, NoWarningWhenNothingFailed)
{
    TBdsResult r = RunTestPlugin(L"clean");
    // The failing patch of the default scenario must still be listed here; only its outcome
    // differs, so the count stays at four.
    EXPECT_EQ(AboutReport(r).size(), 4u);
    EXPECT_EQ(r.CountContaining("--- message:"), 0) << r.Transcript;
}

TEST(Lifecycle, AllDisabledGivesAnEmptyReportAndNoWarning)
{
    // The plug-in still loads and adds its about-box entry; only the lines after the header are
    // gone.
    TBdsResult r = RunTestPlugin(nullptr, L"*");
    EXPECT_EQ(r.ExitCode, 0u) << r.Transcript;
    EXPECT_EQ(AboutReport(r), Lines{}) << r.Transcript;
    EXPECT_EQ(r.CountContaining("--- message:"), 0) << r.Transcript;
}

TEST(Lifecycle, DisabledPatchIsNeitherReportedNorFailed)
{
    // The two items differ in letter case and in the blank after the semicolon, and both must
    // match. Removing Test.Failed also removes the reason for the warning, hence no message box.
    TBdsResult r = RunTestPlugin(nullptr, L"test.failed; Test.AtLoad");
    EXPECT_EQ(AboutReport(r), (Lines{"applied: Test C++ compiler patch [bcc.TestCpp]",
                                     "applied: Test deferred patch [Test.Deferred]"}));
    EXPECT_EQ(r.CountContaining("--- message:"), 0) << r.Transcript;
}

TEST(Lifecycle, WithoutTheCppPersonalityTheCppInstallersStayOut)
{
    TBdsResult r = RunTestPlugin(nullptr, nullptr, {L"-pDelphi"});
    EXPECT_TRUE(r.HasLine("package skipped: bccide.dll (personality CBuilder not selected)")) << r.Transcript;
    // The C++ patch is absent, not listed as failed: an installer whose condition is not met must
    // not register its patch.
    EXPECT_EQ(AboutReport(r), (Lines{"applied: Test patch installed at load [Test.AtLoad]",
                                     "applied: Test deferred patch [Test.Deferred]",
                                     "failed : Test patch without its target [Test.Failed]"}));
    EXPECT_EQ(Warnings(r).size(), 1u);
}

TEST(Lifecycle, AnInstallerThatRaisesReachesTheIdeAsAHostException)
{
    TBdsResult r = RunTestPlugin(L"raise");
    // The registry's C++ error arrives as a host Exception carrying its message.
    EXPECT_TRUE(r.HasLine("expert failed: BrevantoTest: host exception Exception: "
                          "Patch \"Test.NeverRegistered\" not registered in INITWIZARD0001"))
        << r.Transcript;
    // Later installers and the rest of the wizard entry did not run.
    EXPECT_EQ(r.CountContaining("--- about:"), 0) << r.Transcript;
    EXPECT_EQ(r.CountContaining("--- message:"), 0) << r.Transcript;
    // The failed expert does not bring the host down: the run still ends with exit code 0.
    EXPECT_EQ(r.ExitCode, 0u) << r.Transcript;
}

}  // namespace

// The units' finalization knows why it runs: at process end (the IDE's modules may be gone, so
// nothing calls into them) or at an unload by FreeLibrary (full finalization).
TEST(Lifecycle, FinalizationTellsProcessEndFromUnload)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps test processes that run at the same time from sharing a log.
    const std::wstring log = std::wstring(temp) + L"brevanto-finalize-" + std::to_wstring(GetCurrentProcessId()) + L".log";
    auto ReadLog = [&] {
        std::string text;
        HANDLE f = CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        // A missing log reads as empty text, so the comparison fails and shows what was expected.
        if (f == INVALID_HANDLE_VALUE) return text;
        char buf[256];
        DWORD n = 0;
        while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n) text.append(buf, n);
        CloseHandle(f);
        // Deleting after each read lets the second half of the test see only what the second
        // finalization wrote.
        DeleteFileW(log.c_str());
        return text;
    };
    DeleteFileW(log.c_str());

    TBdsOptions o;
    // This reaches only the IDE process that RunExpert starts. The second half loads the DLL into
    // the test process itself and so has to set the variable there.
    o.Env.push_back({L"BrevantoTest.FinalizeLog", log});
    TBdsResult r = RunExpert(L"BrevantoTest", testsupport::TestBinDir() + L"\\BrevantoTest.dll", o);
    EXPECT_EQ(r.ExitCode, 0u) << r.Transcript;
    EXPECT_EQ(ReadLog(), "finalized, process ending\r\n") << "pinned by the wizard entry: finalized when the IDE ends";

    SetEnvironmentVariableW(L"BrevantoTest.FinalizeLog", log.c_str());
    HMODULE m = LoadLibraryW((testsupport::TestBinDir() + L"\\BrevantoTest.dll").c_str());
    ASSERT_NE(m, nullptr);
    // Nothing has called the wizard entry in this process, so the module is not pinned and
    // dropping this one reference unloads it.
    FreeLibrary(m);
    // Removed again so that tests running later in this process do not inherit it.
    SetEnvironmentVariableW(L"BrevantoTest.FinalizeLog", nullptr);
    EXPECT_EQ(ReadLog(), "finalized, unloaded\r\n");
}
