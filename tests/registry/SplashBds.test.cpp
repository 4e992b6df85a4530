// The splash screen in the stand-in IDE without a display: bds.exe with and without Brevanto.dll
// loads the same packages in the same order with the same transcript lines (also with no splash
// screen at all), and with the plug-in the splash label's caption advances with each expected
// design package.
#include "tests/support/BdsRunner.h"
#include "tests/support/PatchFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace testsupport;

std::wstring Dcl(const wchar_t* Name) { return TestBinDir() + L"\\dcl\\" + Name + L".bpl"; }

// The design packages of every run: "Known Packages" (one of them "_"-described, one disabled, one
// missing, one excluded by the default project), and one per personality key.
TIdeKey SplashKey(bool Plugin)
{
    TIdeKey K;
    K.Key = L"BDSSplash";
    K.RootDir = TempFolder(L"BrevantoSplashRoot");
    K.KnownPackages = DefaultKnownPackages();
    if (Plugin) K.Experts = {{L"Brevanto", OutDir() + L"\\Brevanto.dll"}};
    K.DesignPackages = {{Dcl(L"dclact140"), L"Action components"},  {Dcl(L"dcldb140"), L"Database components"},
                        {Dcl(L"dclie140"), L"_Internet components"}, {Dcl(L"dclnet140"), L"Network components"},
                        {Dcl(L"dclstd140"), L"Standard components"}, {TestBinDir() + L"\\dcl\\dclgone140.bpl", L"Gone"}};
    K.DisabledPackages = {Dcl(L"dclact140")};
    K.PersonalityPackages = {{L"Delphi", {{Dcl(L"dclsmp140"), L"Samples"}}}, {L"CBuilder", {{Dcl(L"dcltee140"), L"Charts"}}}};
    K.PersonalityIdePackages = {{L"Delphi", {{Dcl(L"dclmid140"), L"Middle tier"}}}};
    K.DefProject = L"<BorlandProject>\r\n  <Delphi.Personality>\r\n"
                   L"    <Excluded_Packages Name=\"$(BDS)\\bin\\dcldb140.bpl\">Database</Excluded_Packages>\r\n"
                   L"  </Delphi.Personality>\r\n</BorlandProject>\r\n";
    return K;
}

// The lines about the IDE's own loading: modules, packages and design packages. The unloading of
// modules and IDE packages is left out: the plug-in pins itself, and with it what it imports.
std::vector<std::string> LoadingLines(const TBdsResult& R)
{
    std::vector<std::string> Out;
    for (const std::string& L : R.Lines())
        if ((L.rfind("module ", 0) == 0 || L.rfind("package ", 0) == 0 || L.rfind("design package ", 0) == 0 ||
             L.rfind("  ", 0) == 0 || L.rfind("bds: ", 0) == 0) &&
            L.rfind("module unloaded: ", 0) != 0 && L.rfind("package unloaded: ", 0) != 0)
            Out.push_back(L);
    return Out;
}

std::vector<std::string> Captions(const TBdsResult& R)
{
    std::vector<std::string> Out;
    for (const std::string& L : R.Lines())
        if (L.rfind("splash caption: ", 0) == 0) Out.push_back(L.substr(16));
    return Out;
}

TBdsResult RunSplash(bool Plugin, std::vector<std::wstring> Args)
{
    TBdsOptions O;
    O.Args = std::move(Args);
    return RunBds(SplashKey(Plugin), O);
}

TEST(SplashInTheIde, SameLoadingWithAndWithoutThePluginAndTheCaptionAdvances)
{
    const std::wstring Captures = TempFolder(L"BrevantoSplashCaptures");
    struct Case {
        std::vector<std::wstring> Args;
        std::vector<std::string> Captions; // with the plug-in; empty: no splash label
    } Cases[] = {
        // Total 7 (dcltee, dclsmp, dclmid, dclstd, dclnet, dclact, dclgone; dcldb excluded, dclie
        // "_"): dclact disabled counts as done at once; the missing dclgone is done when asked
        // for; dclie is not expected and leaves the bar.
        {{L"--splash-capture", Captures},
         {"Brevanto 2010 5.71|", "Brevanto 2010 5.71|14%", "Brevanto 2010 5.71|28%", "Brevanto 2010 5.71|28%",
          "Brevanto 2010 5.71|42%", "Brevanto 2010 5.71|57%", "Brevanto 2010 5.71|71%", "Brevanto 2010 5.71|85%",
          "Brevanto 2010 5.71|100%"}},
        // Delphi only: dcltee (CBuilder) neither loaded nor counted, Total 6.
        {{L"-pDelphi", L"--splash-capture", Captures},
         {"Brevanto 2010 5.71|", "Brevanto 2010 5.71|16%", "Brevanto 2010 5.71|33%", "Brevanto 2010 5.71|33%",
          "Brevanto 2010 5.71|50%", "Brevanto 2010 5.71|66%", "Brevanto 2010 5.71|83%", "Brevanto 2010 5.71|100%"}},
        // No splash screen: nothing to take a position, every load still passes.
        {{L"--no-splash", L"--splash-capture", Captures}, {}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(Utf8(C.Args[0]));
        const TBdsResult Host = RunSplash(false, C.Args), Patched = RunSplash(true, C.Args);
        ASSERT_EQ(Host.ExitCode, 0u) << Host.Transcript;
        ASSERT_EQ(Patched.ExitCode, 0u) << Patched.Transcript;
        EXPECT_EQ(LoadingLines(Patched), LoadingLines(Host)) << Patched.Transcript;
        EXPECT_TRUE(Patched.HasLine("expert loaded: Brevanto (Brevanto.dll)"));
        // Without the plug-in there is no label; the design packages load all the same.
        const size_t Asked = C.Captions.empty() ? 0 : C.Captions.size() - 1;
        EXPECT_EQ(Captions(Host).size(), 0u);
        EXPECT_EQ(Host.CountContaining("splash label: none"), C.Captions.empty() ? 0 : int(Asked + 1));
        EXPECT_EQ(Captions(Patched), C.Captions) << Patched.Transcript;
        EXPECT_EQ(Patched.CountContaining("splash label: "), int(C.Captions.size()));
    }
}

TEST(SplashInTheIde, DesignPackagesInOrderWithTheirOutcomes)
{
    const TBdsResult R = RunSplash(true, {});
    ASSERT_EQ(R.ExitCode, 0u) << R.Transcript;
    const std::string Gone = Utf8(TestBinDir() + L"\\dcl\\dclgone140.bpl");
    const std::vector<std::string> Want = {
        "design package skipped: dclact140.bpl (disabled)",
        "design package loaded: dcldb140.bpl",
        "design package missing: dclgone140.bpl (" + Gone + ")",
        "design package loaded: dclie140.bpl",
        "design package loaded: dclnet140.bpl",
        "design package loaded: dclstd140.bpl",
        "design package loaded: dclsmp140.bpl",
        "design package loaded: dclmid140.bpl",
        "design package loaded: dcltee140.bpl",
    };
    std::vector<std::string> Got;
    for (const std::string& L : R.Lines())
        if (L.rfind("design package ", 0) == 0 && L.find("unloaded") == std::string::npos) Got.push_back(L);
    EXPECT_EQ(Got, Want) << R.Transcript;
    // Every design package after the experts, and unloaded at shutdown before the IDE packages.
    EXPECT_LT(R.LineIndex("expert loaded: Brevanto (Brevanto.dll)"), R.LineIndex(Want[1]));
    EXPECT_GT(R.LineIndex("package unloaded: vclx140.bpl"), R.LineIndex("design package unloaded: dcldb140.bpl"));
    // The splash screen never appears in the about box.
    for (const auto& Block : R.Blocks("about: Brevanto 2010 5.71"))
        for (const std::string& L : Block) EXPECT_EQ(L.find("Splash"), std::string::npos) << L;
}

// "*" disables every registered patch; the splash screen is not one of them.
TEST(SplashInTheIde, DisablingAllPatchesLeavesTheSplash)
{
    TBdsOptions O;
    O.Args = {L"--splash-capture", TempFolder(L"BrevantoSplashCaptures")};
    O.Env = {{L"Brevanto.DisabledPatches", L"*"}};
    const TBdsResult R = RunBds(SplashKey(true), O);
    ASSERT_EQ(R.ExitCode, 0u) << R.Transcript;
    const std::vector<std::string> C = Captions(R);
    ASSERT_FALSE(C.empty()) << R.Transcript;
    EXPECT_EQ(C.front(), "Brevanto 2010 5.71|");
    EXPECT_EQ(C.back(), "Brevanto 2010 5.71|100%");
}

// A core without the TDesignPackage constructor: bds loads its IDE packages itself, the plug-in
// hooks only the design-package loader, and the bar still advances.
TEST(SplashInTheIde, NoPackageConstructorNoHookNoCrash)
{
    const std::wstring Bin = TempFolder(L"BrevantoSplashNoCtor");
    for (const wchar_t* M : {L"bds.exe", L"rtl140.bpl", L"vcl140.bpl", L"designide140.bpl", L"delphicoreide140.bpl"})
        ASSERT_TRUE(CopyFileW(IdeModule(M).c_str(), (Bin + L"\\" + M).c_str(), FALSE)) << Utf8(M);
    ASSERT_TRUE(CopyFileW((TestBinDir() + L"\\nopakmgr\\coreide140.bpl").c_str(), (Bin + L"\\coreide140.bpl").c_str(),
                          FALSE));
    TBdsOptions O;
    O.BdsExe = Bin + L"\\bds.exe";
    O.Args = {L"--splash-capture", TempFolder(L"BrevantoSplashCaptures")};
    TBdsResult Runs[2];
    for (bool Plugin : {false, true}) {
        TIdeKey K;
        K.Key = L"BDSSplashNoCtor";
        K.KnownPackages = {Bin + L"\\delphicoreide140.bpl"};
        if (Plugin) K.Experts = {{L"Brevanto", OutDir() + L"\\Brevanto.dll"}};
        for (const wchar_t* N : {L"dclnet140", L"dclsmp140", L"dclstd140"}) K.DesignPackages.push_back({Dcl(N), L"Design"});
        Runs[Plugin] = RunBds(K, O);
        ASSERT_EQ(Runs[Plugin].ExitCode, 0u) << Runs[Plugin].Transcript;
    }
    EXPECT_TRUE(Runs[1].HasLine("package loaded: delphicoreide140.bpl")) << Runs[1].Transcript;
    EXPECT_EQ(LoadingLines(Runs[1]), LoadingLines(Runs[0])) << Runs[1].Transcript;
    EXPECT_EQ(Captions(Runs[1]), (std::vector<std::string>{"Brevanto 2010 5.71|", "Brevanto 2010 5.71|0%",
                                                           "Brevanto 2010 5.71|50%", "Brevanto 2010 5.71|100%"}))
        << Runs[1].Transcript;
    for (const wchar_t* M : {L"bds.exe", L"rtl140.bpl", L"vcl140.bpl", L"designide140.bpl", L"delphicoreide140.bpl",
                             L"coreide140.bpl"})
        DeleteFileW((Bin + L"\\" + M).c_str());
}

TEST(SplashInTheIde, BadSplashArguments)
{
    WriteIdeKey(SplashKey(false));
    for (std::vector<std::wstring> Args : std::vector<std::vector<std::wstring>>{
             {L"--splash-capture"}, {L"--splash-capture", L"C:\\no\\such\\folder"}, {L"--splash-hold", L"soon"},
             {L"--splash-hold"}}) {
        Args.insert(Args.begin(), L"-rBDSSplash");
        TBdsOptions O;
        O.Args = Args;
        const TBdsResult R = RunBdsProcess(O);
        EXPECT_EQ(R.ExitCode, 2u) << R.Transcript;
        EXPECT_EQ(R.LineStartingWith("bds: error: --splash-"), 0) << R.Transcript;
    }
}

} // namespace
