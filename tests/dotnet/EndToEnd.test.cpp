// The managed patches end to end: bds.exe with the real Brevanto.dll reports them applied; the
// component registrations and the assembly's methods give the same results with every patch
// disabled and without (the shipped script's entries are disabled).
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

struct TRun {
    testsupport::TBdsResult Bds;
    Lines About;
    Lines Work; // register and ilrun lines
};

TRun RunIde(const wchar_t* Disabled)
{
    testsupport::TIdeKey Key;
    Key.KnownPackages = testsupport::DefaultKnownPackages();
    Key.Experts = {{L"Brevanto", testsupport::OutDir() + L"\\Brevanto.dll"}};
    testsupport::TBdsOptions Options;
    if (Disabled) Options.Env.push_back({L"Brevanto.DisabledPatches", Disabled});
    std::wstring Script = L"register 3\nregister 2\n";
    for (int M = 0; M < 8; ++M) Script += L"ilrun " + std::to_wstring(M) + L" 4 9\nilrun " + std::to_wstring(M) + L" 9 4\n";
    Options.Script = Script;
    TRun R{testsupport::RunBds(Key, Options), {}, {}};
    EXPECT_FALSE(R.Bds.TimedOut);
    auto About = R.Bds.Blocks("about: Brevanto 2010 5.71");
    if (About.size() == 1) R.About = About[0];
    for (const std::string& L : R.Bds.Lines())
        if (L.starts_with("register:") || L.starts_with("ilrun:")) R.Work.push_back(L);
    return R;
}

bool Has(const Lines& L, const std::string& Line) { return std::find(L.begin(), L.end(), Line) != L.end(); }

} // namespace

TEST(DotNetEndToEnd, AppliedAndSameResultsDisabled)
{
    TRun All = RunIde(nullptr);
    ASSERT_FALSE(All.About.empty()) << All.Bds.Transcript;
    EXPECT_TRUE(Has(All.About, "applied: Borland.Studio.Delphi.dll patches [IDE.DotNetPatches]")) << All.Bds.Transcript;
    ASSERT_EQ(All.Work.size(), 18u) << All.Bds.Transcript;
    EXPECT_EQ(All.Work[0], "register: registrations 1, classes 3");
    EXPECT_EQ(All.Work[1], "register: registrations 2, classes 5");
    EXPECT_EQ(All.Work[2], "ilrun: method 0 (4, 9) = 9");
    EXPECT_EQ(All.Work[6], "ilrun: method 2 (4, 9) = 5");

    TRun None = RunIde(L"*");
    for (const std::string& L : None.About) EXPECT_EQ(L.find("[IDE.DotNetPatches]"), std::string::npos) << L;
    EXPECT_EQ(None.Work, All.Work) << None.Bds.Transcript;
}
