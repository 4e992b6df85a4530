// The debugger patches end to end: bds.exe with both personalities and the real Brevanto.dll lists
// the nine registered debugger patches as applied, and the "debugger" workload script gives the
// host's results with every patch disabled and the same results with them, except the fixes.
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Each entry is compared with a whole line of the about block, so a changed title, id or state
// fails the test. The order of the lines there does not matter, because each is searched for
// separately.
const Lines kApplied = {
    "applied: Debugger PageLoop fix [Debugger.PageLoop]",
    "applied: Debugger Step-Out fix [Debugger.StepOutReturnAddress]",
    "applied: Replace slow C-RTL functions in the Debugger [Debugger.CRTL]",
    "applied: Improved LogView speed [Debugger.LogViewSpeed]",
    "applied: C++ Debug Symbol Reader optimization [Debugger.CppDebugSymbolReader]",
    "applied: Debugger GetModuleFileNameEx memory leak [Debugger.FileNameMemLeak]",
    "applied: Use default error mode for CreateProcess [Debugger.ErrorMode]",
    "applied: Cmdline args are truncated [Debugger.wsprintf.truncargs]",
    "applied: FullExpand HostApp [Debugger.FullExpandHostApp]",
};

struct TRun {
    testsupport::TBdsResult Bds;
    Lines About;
    std::map<std::string, std::string> Workload; // "pageloop" -> the rest of its line
};

// Null leaves the variable unset, so nothing is disabled; L"*" disables the registered patches.
// About is filled only when exactly one block has that heading, so a missing or repeated block
// leaves it empty, which the patched run asserts against.
TRun RunIde(const wchar_t* Disabled)
{
    testsupport::TIdeKey Key;
    Key.KnownPackages = testsupport::DefaultKnownPackages();
    Key.Experts = {{L"Brevanto", testsupport::OutDir() + L"\\Brevanto.dll"}};
    testsupport::TBdsOptions Options;
    Options.Args = {L"-pDelphi;CBuilder"};
    Options.Script = L"debugger\n";
    if (Disabled) Options.Env.push_back({L"Brevanto.DisabledPatches", Disabled});
    TRun R{testsupport::RunBds(Key, Options), {}, {}};
    EXPECT_FALSE(R.Bds.TimedOut);
    auto About = R.Bds.Blocks("about: Brevanto 2010 5.71");
    if (About.size() == 1) R.About = About[0];
    for (const std::string& L : R.Bds.Lines())
        if (L.rfind("debugger ", 0) == 0) {
            // For "debugger pageloop: present 77" the prefix takes 9 characters and the colon is
            // at 17, so the key is the 8 characters "pageloop" and the value starts at 19, past
            // the colon and its space.
            const size_t Colon = L.find(':');
            R.Workload[L.substr(9, Colon - 9)] = L.substr(Colon + 2);
        }
    return R;
}

} // namespace

TEST(DebuggerEndToEnd, NineAppliedAndTheWorkloadAsTheHostExceptTheFixes)
{
    TRun Patched = RunIde(nullptr);
    ASSERT_FALSE(Patched.About.empty()) << Patched.Bds.Transcript;
    for (const std::string& Line : kApplied)
        EXPECT_NE(std::find(Patched.About.begin(), Patched.About.end(), Line), Patched.About.end())
            << Line << "\n" << Patched.Bds.Transcript;

    // The second run uses the same key, arguments and script, so the disabling variable is the one
    // difference between the two sets of results.
    TRun Host = RunIde(L"*");
    for (const std::string& Line : Host.About) EXPECT_EQ(Line.find("[Debugger."), std::string::npos) << Line;

    // Each pair holds the host's text first and the patched text second. Equal halves, as for
    // debughook, mean that the two runs must not differ; in the others the part that changes is
    // the effect of a patch, such as 302 symbol scans falling to 3 with the same sum.
    const std::map<std::string, std::pair<std::string, std::string>> Expected = {
        {"pageloop", {"present 77 absent 200 by record 77; reports 1", "present 77 absent 200 by record 77; reports 0"}},
        {"stepout", {"breakpoint at return address +1", "breakpoint at return address +0"}},
        // The debug-hook filter installs without registering: the variable cannot disable it.
        {"debughook", {"sum 41000; blocks 0", "sum 41000; blocks 0"}},
        {"filename", {"bds.exe; blocks 1", "bds.exe; blocks 0"}},
        {"cmdline", {"started yes; arguments cut at 1023", "started yes; arguments whole"}},
        {"log", {"last refresh saw 2000 lines; refreshes 2000; clear refreshes 1 (saw 0)",
                 "last refresh saw 2000 lines; refreshes at most 4; clear refreshes 1 (saw 0)"}},
        {"symbols", {"sum 4400; debug hook 0; scans 302", "sum 4400; debug hook 0; scans 3"}},
        {"hostapp", {"present as given; missing as given", "present full path; missing as given"}},
    };
    // Eight names from the table plus crtl make nine. The sizes are asserted first because
    // operator[] below would quietly add an empty entry for a missing name.
    ASSERT_EQ(Host.Workload.size(), 9u) << Host.Bds.Transcript;
    ASSERT_EQ(Patched.Workload.size(), 9u) << Patched.Bds.Transcript;
    for (const auto& [Name, Pair] : Expected) {
        EXPECT_EQ(Host.Workload[Name], Pair.first) << Name;
        EXPECT_EQ(Patched.Workload[Name], Pair.second) << Name;
    }
    // The C run-time workload: the same answers and bytes, only the locale calls gone.
    const std::string H = Host.Workload["crtl"], P = Patched.Workload["crtl"];
    // Everything before the "; toupper" marker must agree between the runs. The host's call count
    // is not fixed here, only required to differ from zero.
    EXPECT_EQ(H.substr(0, H.find("; toupper")), P.substr(0, P.find("; toupper"))) << H << "\n" << P;
    // The marker has to be present: without it find gives npos, and substr from there throws.
    EXPECT_EQ(P.substr(P.find("; toupper")), "; toupper calls 0");
    EXPECT_NE(H.substr(H.find("; toupper")), "; toupper calls 0");
}
