// End to end: the stand-in IDE loads the plug-in, which indexes the stand-in compiler's package
// list; the scripted package look-ups answer the same with every patch disabled and without.
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

testsupport::TBdsResult RunWith(const wchar_t* Disabled)
{
    testsupport::TIdeKey key;
    key.KnownPackages = testsupport::DefaultKnownPackages();
    key.Experts = {{L"Brevanto", testsupport::OutDir() + L"\\Brevanto.dll"}};
    testsupport::TBdsOptions run;
    run.Env = {{L"Brevanto.DisabledPatches", Disabled}};
    run.Script = L"packages 120 30 20000\npackages 7 3 500\n";
    return testsupport::RunBds(key, run);
}

std::vector<std::string> Results(const testsupport::TBdsResult& r)
{
    std::vector<std::string> out;
    for (const std::string& line : r.Lines())
        if (line.rfind("packages: ", 0) == 0) out.push_back(line);
    return out;
}

TEST(PackageLookupInIde, PatchAppliesAndLookUpsAnswerTheSame)
{
    testsupport::TBdsResult patched = RunWith(L"");
    ASSERT_FALSE(patched.TimedOut);
    EXPECT_EQ(patched.ExitCode, 0u) << patched.Transcript;
    EXPECT_TRUE(patched.HasLine("applied: Compiler FindPackage optimization [Compiler.FindPackage]")) << patched.Transcript;

    testsupport::TBdsResult unpatched = RunWith(L"*");
    ASSERT_FALSE(unpatched.TimedOut);
    EXPECT_EQ(unpatched.ExitCode, 0u) << unpatched.Transcript;
    EXPECT_EQ(unpatched.CountContaining("[Compiler.FindPackage]"), 0);

    const std::vector<std::string> a = Results(patched), b = Results(unpatched);
    ASSERT_EQ(a.size(), 2u) << patched.Transcript;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[0].rfind("packages: packages=120 units=30 lookups=20000 checksum=", 0), 0u) << a[0];
}

}  // namespace
