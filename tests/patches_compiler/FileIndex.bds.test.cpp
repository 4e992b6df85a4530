// End to end: the stand-in IDE loads the plug-in, which indexes the stand-in compiler's debug file
// tables; the scripted look-ups answer the same with every patch disabled and without, and the
// ignored unit-cache patch is never reported.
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
    run.Script = L"fileindex 400 20000\nfileindex 2000 5000\n";
    return testsupport::RunBds(key, run);
}

std::vector<std::string> Results(const testsupport::TBdsResult& r)
{
    std::vector<std::string> out;
    for (const std::string& line : r.Lines())
        if (line.rfind("fileindex: ", 0) == 0) out.push_back(line);
    return out;
}

TEST(FileIndexInIde, PatchAppliesAndLookUpsAnswerTheSame)
{
    testsupport::TBdsResult patched = RunWith(L"");
    ASSERT_FALSE(patched.TimedOut);
    EXPECT_EQ(patched.ExitCode, 0u) << patched.Transcript;
    EXPECT_TRUE(patched.HasLine("applied: Delphi Debugger GetFileIndex optimization [Compiler.DbkGetFileIndex]"))
        << patched.Transcript;
    EXPECT_EQ(patched.CountContaining("KibitzNoClearUnitCache"), 0) << patched.Transcript;

    testsupport::TBdsResult unpatched = RunWith(L"*");
    ASSERT_FALSE(unpatched.TimedOut);
    EXPECT_EQ(unpatched.ExitCode, 0u) << unpatched.Transcript;
    EXPECT_EQ(unpatched.CountContaining("[Compiler.DbkGetFileIndex]"), 0);

    const std::vector<std::string> a = Results(patched), b = Results(unpatched);
    ASSERT_EQ(a.size(), 2u) << patched.Transcript;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[0].rfind("fileindex: files=400 lookups=20000 checksum=", 0), 0u) << a[0];
}

}  // namespace
