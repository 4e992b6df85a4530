// "RTL.Classes.ObjectTextToBinary" end to end: bds.exe with the real Brevanto.dll reports it applied,
// and a generated 4 MB form converts through rtl140's export to the same bytes with the patch and
// with every patch disabled.
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const char kApplied[] = "applied: ObjectTextToBinary performance optimization [RTL.Classes.ObjectTextToBinary]";

// Both runs use the same script, so their dfm lines can be compared. A null Disabled leaves the
// environment variable out of the options, while L"*" turns off every patch. A timeout is a
// non-fatal failure: the result is still returned, so the caller can print its transcript.
testsupport::TBdsResult RunIde(const wchar_t* Disabled)
{
    testsupport::TIdeKey Key;
    Key.KnownPackages = testsupport::DefaultKnownPackages();
    Key.Experts = {{L"Brevanto", testsupport::OutDir() + L"\\Brevanto.dll"}};
    testsupport::TBdsOptions Options;
    Options.Script = L"dfm 4096 7\n";
    if (Disabled) Options.Env.push_back({L"Brevanto.DisabledPatches", Disabled});
    testsupport::TBdsResult R = testsupport::RunBds(Key, Options);
    EXPECT_FALSE(R.TimedOut);
    return R;
}

std::string DfmLine(const testsupport::TBdsResult& R)
{
    const int I = R.LineStartingWith("dfm: ");
    return I >= 0 ? R.Lines()[size_t(I)] : std::string();
}

} // namespace

TEST(DfmEndToEnd, AppliedAndTheSameConversionWithoutIt)
{
    testsupport::TBdsResult Patched = RunIde(nullptr);
    auto About = Patched.Blocks("about: Brevanto 2010 5.71");
    ASSERT_EQ(About.size(), 1u) << Patched.Transcript;
    EXPECT_NE(std::find(About[0].begin(), About[0].end(), kApplied), About[0].end()) << Patched.Transcript;
    const std::string Line = DfmLine(Patched);
    // DfmLine gives an empty string when no such line was printed. Without this check, two runs
    // that both lack the line would compare as equal at the end.
    EXPECT_EQ(Line.rfind("dfm: ", 0), 0u) << Patched.Transcript;
    EXPECT_EQ(Line.find("error"), std::string::npos) << Patched.Transcript;
    std::printf("%s\n", Line.c_str());

    testsupport::TBdsResult Host = RunIde(L"*");
    // Shows that the second run really went without the patch; otherwise the comparison below
    // would set the patch against itself.
    EXPECT_EQ(Host.CountContaining("RTL.Classes.ObjectTextToBinary"), 0) << Host.Transcript;
    EXPECT_EQ(DfmLine(Host), Line) << Host.Transcript;
}
