// End to end: the stand-in IDE loads the plug-in, which indexes the stand-in compiler's package
// list; the scripted package look-ups answer the same with every patch disabled and without.
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const wchar_t kScript[] = L"packages 120 30 20000\npackages 7 3 500\n";

TEST(PackageLookupInIde, PatchAppliesAndLookUpsAnswerTheSame)
{
    std::vector<std::string> answers[2];
    for (int disabled = 0; disabled < 2; ++disabled) {
        const testsupport::TBdsResult r = testsupport::RunScriptWithPlugin(kScript, disabled ? L"*" : L"");
        ASSERT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitCode, 0u) << r.Transcript;
        EXPECT_EQ(r.HasLine("applied: Compiler FindPackage optimization [Compiler.FindPackage]"), !disabled) << r.Transcript;
        for (const std::string& line : r.Lines())
            if (line.rfind("packages: ", 0) == 0) answers[disabled].push_back(line);
        ASSERT_EQ(answers[disabled].size(), 2u) << r.Transcript;
    }
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(answers[0][0].rfind("packages: packages=120 units=30 lookups=20000 checksum=", 0), 0u) << answers[0][0];
}

}  // namespace
