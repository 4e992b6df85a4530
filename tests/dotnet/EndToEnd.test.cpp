// The managed patches end to end: bds.exe with the real Brevanto.dll reports both applied; the
// component registrations, the assembly's methods and the serializer compile give the same
// results with every patch disabled and without (the shipped script's entries are disabled), and
// a second run in the same prefix serves the serializer from the cache without a compiler run.
#include "standin/csc/CompilerLog.h"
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

std::wstring CompilerLog() { return testsupport::TestBinDir() + L"\\dotnet_e2e_csc.log"; }

int CompilerRuns() { return csclog::Runs(CompilerLog()); }

TRun RunIde(const wchar_t* Disabled)
{
    testsupport::TIdeKey Key;
    Key.KnownPackages = testsupport::DefaultKnownPackages();
    Key.Experts = {{L"Brevanto", testsupport::OutDir() + L"\\Brevanto.dll"}};
    testsupport::TBdsOptions Options;
    if (Disabled) Options.Env.push_back({L"Brevanto.DisabledPatches", Disabled});
    std::wstring Script = L"register 3\nregister 2\n";
    for (int M = 0; M < 8; ++M) Script += L"ilrun " + std::to_wstring(M) + L" 4 9\nilrun " + std::to_wstring(M) + L" 9 4\n";
    Script += L"xmlserializer Item 1\nxmlserializer Order 2 error\n";
    Options.Script = Script;
    Options.Env.push_back({L"STANDIN_CSC_LOG", CompilerLog()});
    TRun R{testsupport::RunBds(Key, Options), {}, {}};
    EXPECT_FALSE(R.Bds.TimedOut);
    auto About = R.Bds.Blocks("about: Brevanto 2010 5.71");
    if (About.size() == 1) R.About = About[0];
    for (const std::string& L : R.Bds.Lines())
        if (L.starts_with("register:") || L.starts_with("ilrun:") || L.starts_with("xmlserializer:"))
            R.Work.push_back(L);
    return R;
}

bool Has(const Lines& L, const std::string& Line) { return std::find(L.begin(), L.end(), Line) != L.end(); }

} // namespace

TEST(DotNetEndToEnd, AppliedSameResultsDisabledAndCachedOnTheSecondRun)
{
    DeleteFileW(CompilerLog().c_str());
    TRun All = RunIde(nullptr);
    ASSERT_FALSE(All.About.empty()) << All.Bds.Transcript;
    EXPECT_TRUE(Has(All.About, "applied: Borland.Studio.Delphi.dll patches [IDE.DotNetPatches]")) << All.Bds.Transcript;
    EXPECT_TRUE(Has(All.About, "applied: .NET XmlSerializer compiler output cache [Start.XmlSerializer]"))
        << All.Bds.Transcript;
    ASSERT_EQ(All.Work.size(), 20u) << All.Bds.Transcript;
    EXPECT_EQ(All.Work[0], "register: registrations 1, classes 3");
    EXPECT_EQ(All.Work[1], "register: registrations 2, classes 5");
    EXPECT_EQ(All.Work[2], "ilrun: method 0 (4, 9) = 9");
    EXPECT_EQ(All.Work[6], "ilrun: method 2 (4, 9) = 5");
    EXPECT_TRUE(All.Work[18].starts_with("xmlserializer: Item exit 0, output ")) << All.Work[18];
    EXPECT_EQ(All.Work[19].substr(0, 27), "xmlserializer: Order exit 1");
    EXPECT_EQ(CompilerRuns(), 2);

    TRun None = RunIde(L"*");
    for (const std::string& L : None.About) EXPECT_EQ(L.find("[IDE.DotNetPatches]"), std::string::npos) << L;
    EXPECT_EQ(None.Work, All.Work) << None.Bds.Transcript;
    EXPECT_EQ(CompilerRuns(), 4);

    // The first compile of the next run is served from the cache; the second (the hook is gone
    // after the first) compiles.
    TRun Again = RunIde(nullptr);
    EXPECT_EQ(Again.Work, All.Work) << Again.Bds.Transcript;
    EXPECT_EQ(CompilerRuns(), 5);
}
