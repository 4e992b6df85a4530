// The GDI and image-list patches end to end: bds.exe with the real Brevanto.dll runs the "gdi"
// workload once with every patch and once with "Brevanto.DisabledPatches" = "*": the same pixels
// and image data, saves that no longer change, and fewer live GDI objects patched.
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

testsupport::TBdsResult RunIde(const wchar_t* Disabled)
{
    testsupport::TIdeKey Key;
    Key.KnownPackages = testsupport::DefaultKnownPackages();
    Key.Experts = {{L"Brevanto", testsupport::OutDir() + L"\\Brevanto.dll"}};
    testsupport::TBdsOptions Options;
    if (Disabled) Options.Env.push_back({L"Brevanto.DisabledPatches", Disabled});
    Options.Script = L"gdi 30 12 9\n";
    testsupport::TBdsResult R = testsupport::RunBds(Key, Options);
    EXPECT_FALSE(R.TimedOut);
    EXPECT_EQ(R.ExitCode, 0u);
    return R;
}

std::string Line(const testsupport::TBdsResult& R, const char* Prefix)
{
    const int I = R.LineStartingWith(Prefix);
    return I < 0 ? "" : R.Lines()[size_t(I)];
}

long Made(const std::string& LiveLine)
{
    long N = -1;
    std::sscanf(LiveLine.c_str(), "gdi: live objects %ld made", &N);
    return N;
}

} // namespace

TEST(GdiEndToEnd, SamePixelsAndDataFewerLiveObjectsPatched)
{
    const testsupport::TBdsResult All = RunIde(nullptr);
    const testsupport::TBdsResult None = RunIde(L"*");

    for (const char* Applied : {"applied: Reduces the IDE's ToolBar GDI handle usage [IDE.GDIHandles.ToolBar]",
                                "applied: Reduces the IDE's TTabs scroller GDI handle usage [IDE.GDIHandles.TabScroller]",
                                "applied: Reduces the IDE's ToolBar GDI handle usage [IDE.GDIHandles.ImageList]",
                                "applied: Fix streaming of TImageList [IDE.ImageList.Write]",
                                "applied: Vista icon support [IDE.VistaIconFix]"})
        EXPECT_TRUE(All.HasLine(Applied)) << Applied << "\n" << All.Transcript;
    EXPECT_EQ(None.CountContaining("IDE.GDIHandles"), 0) << None.Transcript;

    const std::string Patched = Line(All, "gdi: pixels "), Host = Line(None, "gdi: pixels ");
    ASSERT_FALSE(Patched.empty()) << All.Transcript;
    ASSERT_FALSE(Host.empty()) << None.Transcript;
    const size_t Saves = Patched.find(", saves ");
    EXPECT_EQ(Patched.substr(0, Saves), Host.substr(0, Host.find(", saves "))); // pixels and image data
    EXPECT_NE(Patched.find("saves stable"), std::string::npos) << Patched;
    EXPECT_NE(Host.find("saves changing"), std::string::npos) << Host;

    const std::string LivePatched = Line(All, "gdi: live objects "), LiveHost = Line(None, "gdi: live objects ");
    std::printf("unpatched: %s\npatched:   %s\n", LiveHost.c_str(), LivePatched.c_str());
    ASSERT_GE(Made(LiveHost), 0);
    ASSERT_GE(Made(LivePatched), 0);
    EXPECT_LT(Made(LivePatched), Made(LiveHost));
    // What is left after destroying everything is Wine's own cache of screen DCs, in both runs.
}
