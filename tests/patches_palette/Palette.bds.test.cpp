// End to end: the stand-in IDE loads the plug-in with "BrevantoDisablePackageCache" set; the palette
// look-ups, the toolbar refill and the notifier-list patches are applied with the package-cache
// switch, and the palette, toolbar and package-cache workloads answer as with every patch disabled,
// apart from the package cache, which is then neither written nor read.
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* const kApplied[] = {
    "applied: Reduce unnecessary calls to IntfCast [IDE.IntfCastReduction]",
    "applied: Uses TInterfaceList.GetThreadUnsafe for TBasePaletteGroup.GetItem [IDE.IntfCastReduction.MoreSpeed]",
    "applied: Performance fix the component toolbar [IDE.CompToolbarSpeed]",
    "applied: Optimized AddToList (AddNotifier) function [IDE.AddToList]",
    "applied: Disables the palette and package cache [IDE.DisablePackageCache]",
};

testsupport::TBdsResult RunWith(const wchar_t* Disabled)
{
    testsupport::TIdeKey Key;
    Key.KnownPackages = testsupport::DefaultKnownPackages();
    Key.Experts = {{L"Brevanto", testsupport::OutDir() + L"\\Brevanto.dll"}};
    Key.Globals = {{L"BrevantoDisablePackageCache", L"1"}};
    testsupport::TBdsOptions Run;
    Run.Env = {{L"Brevanto.DisabledPatches", Disabled}};
    Run.Script = L"palette\nfilltabs\npackagecache\n";
    return testsupport::RunBds(Key, Run);
}

std::string Line(const testsupport::TBdsResult& R, const char* Prefix, int Nth = 0)
{
    for (const std::string& L : R.Lines())
        if (L.rfind(Prefix, 0) == 0 && Nth-- == 0) return L;
    return "";
}

TEST(PaletteInIde, PatchesApplyAndTheWorkloadsAnswerAlike)
{
    const testsupport::TBdsResult Patched = RunWith(L"");
    ASSERT_FALSE(Patched.TimedOut);
    EXPECT_EQ(Patched.ExitCode, 0u) << Patched.Transcript;
    for (const char* L : kApplied) EXPECT_TRUE(Patched.HasLine(L)) << L << "\n" << Patched.Transcript;
    EXPECT_EQ(Patched.CountContaining("isn'a a TInterfaceList"), 0); // the generated palette has none

    const testsupport::TBdsResult Unpatched = RunWith(L"*");
    ASSERT_FALSE(Unpatched.TimedOut);
    EXPECT_EQ(Unpatched.ExitCode, 0u) << Unpatched.Transcript;
    EXPECT_EQ(Unpatched.CountContaining("[IDE.IntfCastReduction"), 0);

    // The same answers: palette look-ups, toolbar tabs, and the toolbar's answers outside a refill.
    const struct {
        const char* Prefix;
        int Nth;
    } kLines[] = {{"palette: ", 0}, {"filltabs: ", 0}, {"filltabs: ", 1}};
    for (const auto& L : kLines) {
        const std::string A = Line(Patched, L.Prefix, L.Nth), B = Line(Unpatched, L.Prefix, L.Nth);
        ASSERT_FALSE(B.empty()) << Unpatched.Transcript;
        EXPECT_EQ(A, B);
    }
    EXPECT_EQ(Line(Unpatched, "palette: ").find(" found 0,"), std::string::npos) << Line(Unpatched, "palette: ");
    EXPECT_EQ(Line(Unpatched, "packagecache: "), "packagecache: files written 2, cache read yes");
    EXPECT_EQ(Line(Patched, "packagecache: "), "packagecache: files written 0, cache read no");
}

}  // namespace
