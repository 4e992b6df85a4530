// The stand-in IDE end to end: bds.exe started by the test support in this test's own Wine
// prefix, with the test expert and test package built beside this executable.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/BdsRunner.h"

using namespace testsupport;

namespace {

// Runs bds.exe as a separate process and judges it from outside, by its exit code and the lines of
// its transcript. A test describes a registry key with packages and experts, adds options such as
// environment variables, a script or a time limit, and compares the result with exact lines. What
// happened before what is read from line positions. The helpers build the key, collect names from
// lines with a common prefix and check the ending that successful runs share.
std::wstring TestFile(const wchar_t* name) { return TestBinDir() + L"\\" + name; }

// A path without a backslash comes back whole, because npos + 1 wraps to 0.
std::string FileNameOf(const std::wstring& path) { return Utf8(path.substr(path.find_last_of(L'\\') + 1)); }

// The names after "<prefix>" of every line that starts with it, in transcript order.
std::vector<std::string> Named(const TBdsResult& r, const std::string& prefix)
{
    std::vector<std::string> out;
    // A line shorter than the prefix compares unequal, so it is skipped. The prefix has to include
    // its colon and blank: "package loaded: " turns "package loaded: vclx140.bpl" into
    // "vclx140.bpl".
    for (const std::string& l : r.Lines())
        if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l.substr(prefix.size()));
    return out;
}

// Fills in just these three fields; a test that needs more, such as DisabledPackages, sets it on
// the result.
TIdeKey Key(const wchar_t* name, std::vector<std::wstring> packages, TNamedValues experts = {})
{
    TIdeKey k;
    k.Key = name;
    k.KnownPackages = std::move(packages);
    k.Experts = std::move(experts);
    return k;
}

// The first part is the name the transcript prints for the expert, the second the file to load.
const TNamedValues kTestExpert = {{L"TestExpert", TestFile(L"BdsTestExpert.dll")}};

void ExpectCleanExit(const TBdsResult& r)
{
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0u) << r.Transcript;
    // Protects the back() call below from an empty transcript. A failed ASSERT leaves only this
    // helper, so the calling test carries on with its own checks.
    ASSERT_FALSE(r.Lines().empty());
    EXPECT_EQ(r.Lines().back(), "bds: exit 0");
}

}  // namespace

TEST(StandInIde, LoadsPackagesInRegistryOrderRunsTheExpertAndShutsDownInReverse)
{
    // Written out of alphabetical order; the registry decides the order bds.exe must follow.
    TIdeKey key = Key(L"BdsEndToEnd",
                      {IdeModule(L"codetemplates140.bpl"), TestFile(L"BdsTestPackage.bpl"),
                       IdeModule(L"vclx140.bpl"), IdeModule(L"comptoolbar140.bpl")},
                      kTestExpert);
    TBdsOptions opt;
    // Set in the child process; the expert shows it in its about text, where "BdsTest.Value=seen"
    // is expected below.
    opt.Env = {{L"BdsTest.Value", L"seen"}};
    TBdsResult r = RunBds(key, opt);
    ExpectCleanExit(r);

    // The expected order is read back from the registry instead of being taken from the key above,
    // because values need not be enumerated in the order they were written.
    std::vector<std::string> registryOrder;
    for (const std::wstring& v :
         RegistryValueOrder(HKEY_CURRENT_USER, L"Software\\CodeGear\\BdsEndToEnd\\7.0\\Known IDE Packages"))
        registryOrder.push_back(FileNameOf(v));
    // Without this, an empty registry list and an empty transcript would compare as equal.
    ASSERT_EQ(registryOrder.size(), 4u);
    EXPECT_EQ(Named(r, "package loaded: "), registryOrder);
    std::vector<std::string> reverse(registryOrder.rbegin(), registryOrder.rend());
    EXPECT_EQ(Named(r, "package unloaded: "), reverse);
    // The package's own entries run inside its load and its unload.
    EXPECT_EQ(r.LineIndex("BdsTestPackage: Initialize") + 1, r.LineIndex("package loaded: BdsTestPackage.bpl"));
    // Adding 1 demands the very next line, so nothing may be printed between the two. The same
    // pattern is used for the load above and the expert's termination below.
    EXPECT_EQ(r.LineIndex("BdsTestPackage: Finalize") + 1, r.LineIndex("package unloaded: BdsTestPackage.bpl"));
    EXPECT_LT(r.LineIndex("package loaded: comptoolbar140.bpl"), r.LineIndex("expert loaded: TestExpert (BdsTestExpert.dll)"));
    // The editor kernel starts after the packages, before the experts.
    int editor = r.LineStartingWith("editor kernel initialized");
    // The last name in registry order is the last package to load, so being after it means being
    // after all of them.
    EXPECT_GT(editor, r.LineIndex("package loaded: " + registryOrder.back()));
    EXPECT_LT(editor, r.LineIndex("expert loaded: TestExpert (BdsTestExpert.dll)"));
    EXPECT_GT(r.LineIndex("wizard registered"), r.LineIndex("expert loaded: TestExpert (BdsTestExpert.dll)"));
    EXPECT_LT(r.LineIndex("wizard registered"), r.LineIndex("--- about: Test Expert"));

    // Every message box, answered with its default button (the expert reports the answers).
    using TBlocks = std::vector<std::vector<std::string>>;
    // Comparing the whole list of blocks also proves that the box appeared exactly once. 292 is
    // 256 + 32 + 4: Yes and No with a question icon, the second button being the default.
    EXPECT_EQ(r.Blocks("message: Test Expert (flags 292)"), (TBlocks{{"Proceed?"}}));
    // 515 is 512 + 3: Yes, No and Cancel, with the third button as the default.
    EXPECT_EQ(r.Blocks("message: Test Expert (flags 515)"), (TBlocks{{"Indirect box"}}));
    EXPECT_EQ(r.Blocks("message: Error (flags 1)"), (TBlocks{{"Ex box"}}));
    EXPECT_EQ(r.Blocks("message: Test Expert (flags 48)"),
              (TBlocks{{"Hello from the test expert.", "Second line."}}));
    // "answers 7 2 1" follows from the three boxes above: No is 7, Cancel is 2, and the OK of a
    // plain OK/Cancel box is 1.
    EXPECT_EQ(r.Blocks("about: Test Expert"),
              (TBlocks{{"A test expert for the stand-in IDE.", "", "answers 7 2 1", "BdsTest.Value=seen",
                        "register proc accepted", "Toolsapi.BorlandIDEServices same",
                        "unknown service refused"}}));

    // Shutdown: the terminate procedure removes the entry, then the expert and packages unload.
    int removed = r.LineIndex("about removed: Test Expert");
    EXPECT_GT(removed, r.LineIndex("--- message: Test Expert (flags 48)"));
    // Ties the removal to the expert's own termination: the entry goes on the line just before it,
    // while the expert is still loaded.
    EXPECT_EQ(removed + 1, r.LineIndex("expert terminated: TestExpert"));
    EXPECT_LT(r.LineIndex("expert terminated: TestExpert"), r.LineIndex("expert unloaded: TestExpert"));
    EXPECT_LT(r.LineIndex("expert unloaded: TestExpert"), r.LineStartingWith("package unloaded: "));
    EXPECT_LT(r.LineStartingWith("package unloaded: "), r.LineIndex("module unloaded: designide140.bpl"));
}

// The expert runs in another process, so an environment variable selects its behaviour. The key
// has no packages, which shows that an expert can run without any.
TEST(StandInIde, AnEntryTheExpertKeepsStaysAndIsListedByTheScript)
{
    TBdsOptions opt;
    opt.Env = {{L"BDSTEST_EXPERT", L"keep"}};
    // Lists the about entries while the expert is still loaded, so the two lines checked below
    // come from the script and not from shutdown.
    opt.Script = L"about\n";
    TBdsResult r = RunBds(Key(L"BdsKeep", {}, kTestExpert), opt);
    ExpectCleanExit(r);
    EXPECT_TRUE(r.HasLine("about entries: 1"));
    EXPECT_TRUE(r.HasLine("about entry: Test Expert"));
    EXPECT_TRUE(r.HasLine("expert terminated: TestExpert"));
    // The expert did terminate, as checked above, so the missing removal line can only mean that
    // its entry was left in place.
    EXPECT_EQ(r.CountContaining("about removed"), 0) << r.Transcript;
}

TEST(StandInIde, AMissingPackageAndAMissingExpertEachGiveOneLineAndTheRestLoads)
{
    std::wstring noPackage = TestFile(L"NoSuchPackage.bpl");
    std::wstring noExpert = TestFile(L"NoSuchExpert.dll");
    // The missing package stands between two good ones and the missing expert before the good one,
    // so giving up at the first failure would show in the checks below.
    TIdeKey key = Key(L"BdsMissing", {IdeModule(L"vclx140.bpl"), noPackage, IdeModule(L"comptoolbar140.bpl")},
                      {{L"Gone", noExpert}, kTestExpert[0]});
    TBdsResult r = RunBds(key, {});
    ExpectCleanExit(r);
    // A count of 1 together with the exact line below means the missing file is mentioned there
    // and nowhere else.
    EXPECT_EQ(r.CountContaining("NoSuchPackage"), 1) << r.Transcript;
    EXPECT_TRUE(r.HasLine("package missing: NoSuchPackage.bpl (" + Utf8(noPackage) + ")"));
    EXPECT_EQ(r.CountContaining("NoSuchExpert"), 1) << r.Transcript;
    EXPECT_TRUE(r.HasLine("expert missing: Gone (" + Utf8(noExpert) + ")"));
    // Name order, although the key was written with vclx140.bpl first.
    EXPECT_EQ(Named(r, "package loaded: "), (std::vector<std::string>{"comptoolbar140.bpl", "vclx140.bpl"}));
    EXPECT_TRUE(r.HasLine("expert loaded: TestExpert (BdsTestExpert.dll)"));
    EXPECT_EQ(r.Blocks("about: Test Expert").size(), 1u);
}

TEST(StandInIde, ADisabledPackageIsSkipped)
{
    TIdeKey key = Key(L"BdsDisabled", {IdeModule(L"vclx140.bpl"), IdeModule(L"comptoolbar140.bpl")});
    // Named in another letter case: the same file.
    std::wstring disabled = IdeModule(L"COMPTOOLBAR140.BPL");
    key.DisabledPackages = {disabled};
    TBdsResult r = RunBds(key, {});
    ExpectCleanExit(r);
    EXPECT_EQ(Named(r, "package loaded: "), std::vector<std::string>{"vclx140.bpl"});
    // The line prints the name as the package list spells it, not the upper-case form from the
    // disabled list.
    EXPECT_TRUE(r.HasLine("package skipped: comptoolbar140.bpl (disabled)")) << r.Transcript;
}

TEST(StandInIde, FaultsInsidePackagesAndExpertsAreReportedAndStartUpGoesOn)
{
    // Each row sets one variable that makes either the package or the expert misbehave, and gives
    // the line expected for it. The "host" row raises an exception object, so its class and
    // message are printed where the "raise" row has only a code.
    struct {
        const wchar_t* var;
        const wchar_t* value;
        const char* line;
    } cases[] = {
        {L"BDSTEST_PACKAGE", L"fault", "package failed: BdsTestPackage.bpl: access violation (0xC0000005) in Initialize"},
        {L"BDSTEST_PACKAGE", L"raise", "package failed: BdsTestPackage.bpl: host exception (0x0EEDFADE) in Initialize"},
        {L"BDSTEST_PACKAGE", L"host", "package failed: BdsTestPackage.bpl: host exception Exception: package refused in Initialize"},
        {L"BDSTEST_EXPERT", L"fault", "expert failed: TestExpert: access violation (0xC0000005) in INITWIZARD0001"},
        {L"BDSTEST_EXPERT", L"raise", "expert failed: TestExpert: host exception (0x0EEDFADE) in INITWIZARD0001"},
        {L"BDSTEST_EXPERT", L"decline", "expert declined: TestExpert (INITWIZARD0001 returned false)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.var) + "=" + Utf8(c.value));
        TBdsOptions opt;
        opt.Env = {{c.var, c.value}};
        // Printed by the script after start-up, so the line proves that the process got past the
        // fault.
        opt.Script = L"echo after start-up\n";
        // Package and expert are both present in every run, so the one that is not at fault must
        // still go through its normal life.
        TBdsResult r = RunBds(Key(L"BdsFaults", {TestFile(L"BdsTestPackage.bpl")}, kTestExpert), opt);
        ExpectCleanExit(r);
        EXPECT_TRUE(r.HasLine(c.line)) << r.Transcript;
        EXPECT_TRUE(r.HasLine("after start-up"));
        // Decides all three expectations below. For the "decline" row it is false: the package is
        // finalized, the expert is not terminated and no about box appears.
        bool packageFailed = std::wstring(c.var) == L"BDSTEST_PACKAGE";
        // A failed package is not finalized; a failed expert is not terminated.
        EXPECT_EQ(r.HasLine("BdsTestPackage: Finalize"), !packageFailed);
        EXPECT_EQ(r.HasLine("expert terminated: TestExpert"), packageFailed);
        EXPECT_EQ(r.Blocks("about: Test Expert").size(), packageFailed ? 1u : 0u);
    }
}

TEST(StandInIde, ScriptCommandsAndTheCompilerModuleFromBdsOwnFolder)
{
    // A copy of bds.exe in a folder of its own, with the fake compiler module beside it.
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    // GetTempPathW returns a path ending in a backslash, so the folder name is appended directly.
    std::wstring bin = std::wstring(tmp) + L"bds-script-test";
    // The result is ignored because the folder may remain from an earlier run; the copies below
    // overwrite what is in it.
    CreateDirectoryW(bin.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW((IdeBinDir() + L"\\bds.exe").c_str(), (bin + L"\\bds.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(TestFile(L"fakedcc\\dcc140.dll").c_str(), (bin + L"\\dcc140.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(IdeModule(L"rtl140.bpl").c_str(), (bin + L"\\rtl140.bpl").c_str(), FALSE));

    TBdsOptions opt;
    opt.BdsExe = bin + L"\\bds.exe";
    opt.Script = L"# a comment\n\necho hello  world\r\ncompile 12 3\ncompile 0 1\necho not reached\n";
    TBdsResult r = RunBds(Key(L"BdsScript", {}), opt);
    // A script error ends the process with 3, so ExpectCleanExit does not apply here.
    EXPECT_EQ(r.ExitCode, 3u) << r.Transcript;
    EXPECT_TRUE(r.HasLine("hello  world"));
    EXPECT_TRUE(r.HasLine("compile: 12 units, 3 uses each"));
    EXPECT_TRUE(r.HasLine("compile: error 5: 0 units, 1 uses each"));
    EXPECT_TRUE(r.HasLine("script error: line 5: compile failed")) << r.Transcript;
    EXPECT_FALSE(r.HasLine("not reached"));
    EXPECT_EQ(r.Lines().back(), "bds: exit 3");

    // An unknown command, a missing count, a count that is not a number and a negative one. The
    // last three must all give the usage line.
    struct {
        const wchar_t* script;
        const char* line;
    } errors[] = {
        {L"frobnicate now\necho not reached\n", "script error: line 1: unknown command 'frobnicate'"},
        {L"compile 12\n", "compile: error: usage: compile <units> <usesPerUnit>"},
        {L"compile 12 x\n", "compile: error: usage: compile <units> <usesPerUnit>"},
        {L"compile -1 2\n", "compile: error: usage: compile <units> <usesPerUnit>"},
    };
    for (const auto& e : errors) {
        opt.Script = e.script;
        TBdsResult bad = RunBds(Key(L"BdsScript", {}), opt);
        EXPECT_EQ(bad.ExitCode, 3u) << e.line;
        EXPECT_TRUE(bad.HasLine(e.line)) << bad.Transcript;
        EXPECT_FALSE(bad.HasLine("not reached"));
    }

    // Without dcc140.dll in bds.exe's folder, one in the current directory is not taken.
    ASSERT_TRUE(DeleteFileW((bin + L"\\dcc140.dll").c_str()));
    opt.Script = L"compile 1 1\n";
    // This folder does hold a dcc140.dll, the one copied from it earlier, so a search of the
    // current directory would succeed.
    opt.CurrentDir = TestBinDir() + L"\\fakedcc";
    TBdsResult planted = RunBds(Key(L"BdsScript", {}), opt);
    EXPECT_EQ(planted.ExitCode, 3u);
    // Equal positions mean that the compile line found is the load error naming the full path
    // beside bds.exe.
    EXPECT_EQ(planted.LineStartingWith("compile: error: cannot load " + Utf8(bin) + "\\dcc140.dll"),
              planted.LineStartingWith("compile: ")) << planted.Transcript;
    EXPECT_FALSE(planted.HasLine("compile: 1 units, 1 uses each"));
    DeleteFileW((bin + L"\\bds.exe").c_str());
    DeleteFileW((bin + L"\\rtl140.bpl").c_str());
    // Removes only an empty folder, so it comes after the files; dcc140.dll was already deleted
    // above.
    RemoveDirectoryW(bin.c_str());
}

TEST(StandInIde, CommandLineAndPersonalities)
{
    // RunBdsProcess is given no key, so the key is written first and named by the -r argument in
    // the rows below.
    WriteIdeKey(Key(L"BdsArgs", {}));
    // Exit code 2 stands for arguments that make no sense, 1 for a well-formed argument whose
    // script or registry key does not exist.
    struct {
        std::vector<std::wstring> args;
        DWORD exit;
        const char* line;
    } bad[] = {
        {{L"-rBdsArgs", L"-x"}, 2, "bds: error: unknown argument: -x"},
        {{L"-rBdsArgs", L"-pPascal"}, 2, "bds: error: unknown personality: Pascal"},
        {{L"-rBdsArgs", L"-p;"}, 2, "bds: error: -p names no personality"},
        {{L"-rBdsArgs", L"--script"}, 2, "bds: error: --script needs a file"},
        {{L"-rBdsArgs", L"--script", L"C:\\no such script.txt"}, 1, "bds: error: cannot read script C:\\no such script.txt"},
        {{L"-rNoSuchIdeKey"}, 1, "bds: error: registry key HKCU\\Software\\CodeGear\\NoSuchIdeKey\\7.0 not found"},
    };
    for (const auto& c : bad) {
        TBdsOptions opt;
        opt.Args = c.args;
        TBdsResult r = RunBdsProcess(opt);
        EXPECT_EQ(r.ExitCode, c.exit) << c.line;
        EXPECT_TRUE(r.HasLine(c.line)) << r.Transcript;
        EXPECT_EQ(r.LineStartingWith("package "), -1);  // nothing was loaded
    }

    TIdeKey key = Key(L"BdsPersonalities", {IdeModule(L"bccide.dll"), IdeModule(L"Borland.Studio.Delphi.dll"),
                                            IdeModule(L"vclx140.bpl")});
    // "-pcbuilder" checks that letter case does not matter, and the row without an argument that
    // both personalities are then selected. vclx140.bpl belongs to neither and is expected in
    // every run.
    struct {
        const wchar_t* arg;
        const char* names;
        std::vector<std::string> loaded;
        const char* skipped;
    } runs[] = {
        {L"-pDelphi", "bds: personalities Delphi", {"Borland.Studio.Delphi.dll", "vclx140.bpl"},
         "package skipped: bccide.dll (personality CBuilder not selected)"},
        {L"-pcbuilder", "bds: personalities CBuilder", {"bccide.dll", "vclx140.bpl"},
         "package skipped: Borland.Studio.Delphi.dll (personality Delphi not selected)"},
        {nullptr, "bds: personalities Delphi;CBuilder", {"Borland.Studio.Delphi.dll", "bccide.dll", "vclx140.bpl"}, nullptr},
    };
    for (const auto& p : runs) {
        SCOPED_TRACE(p.names);
        TBdsOptions opt;
        if (p.arg) opt.Args = {p.arg};
        TBdsResult r = RunBds(key, opt);
        ExpectCleanExit(r);
        EXPECT_TRUE(r.HasLine(p.names));
        std::vector<std::string> loaded = Named(r, "package loaded: ");
        // Load order is not the point here. Sorting is by character code, which puts the capital B
        // of "Borland" before "bccide"; the expected lists are written that way.
        std::sort(loaded.begin(), loaded.end());
        EXPECT_EQ(loaded, p.loaded);
        // With nothing to skip both sides are -1, so a skip line that should not be there fails
        // the test as well.
        EXPECT_EQ(r.LineStartingWith("package skipped: "), p.skipped ? r.LineIndex(p.skipped) : -1) << r.Transcript;
    }
}

TEST(StandInIde, AHangingExpertIsEndedAtTheTimeoutAndTheTranscriptSoFarReturned)
{
    TBdsOptions opt;
    // Makes the expert hang, so the run can end only through the time limit.
    opt.Env = {{L"BDSTEST_EXPERT", L"hang"}};
    opt.TimeoutMs = 8000;  // long enough for start-up on a loaded machine
    TBdsResult r = RunBds(Key(L"BdsHang", {IdeModule(L"vclx140.bpl")}, kTestExpert), opt);
    EXPECT_TRUE(r.TimedOut);
    EXPECT_NE(r.ExitCode, 0u);
    // Written before the hang, so it must be in the transcript even though the process did not
    // finish by itself.
    EXPECT_TRUE(r.HasLine("expert loaded: TestExpert (BdsTestExpert.dll)")) << r.Transcript;
    EXPECT_FALSE(r.HasLine("bds: exit 0"));
}
