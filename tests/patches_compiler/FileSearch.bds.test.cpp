// End to end: the stand-in IDE loads the plug-in, which puts the directory cache in front of the
// stand-in compiler's file search; three builds over a tree of search directories give the same
// checksum with every patch disabled and without, a unit open in the editor and never saved included.
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* const kApplied[] = {
    "applied: Compiler optimizations (FileSearch cache) [Compiler.FileSearchCache]",
    "applied: KibitzGetValidSymbols current directory fix [Compiler.KibitzGetValidSymbols]",
    "applied: Directory search cache [Compiler.DirectorySearch]",
};

testsupport::TBdsResult RunWith(const wchar_t* Disabled)
{
    testsupport::TIdeKey key;
    key.KnownPackages = testsupport::DefaultKnownPackages();
    key.Experts = {{L"Brevanto", testsupport::OutDir() + L"\\Brevanto.dll"}};
    testsupport::TBdsOptions run;
    run.Env = {{L"Brevanto.DisabledPatches", Disabled}};
    run.Script = L"filesearch\n";
    return testsupport::RunBds(key, run);
}

std::string Line(const testsupport::TBdsResult& R, const char* Prefix)
{
    for (const std::string& line : R.Lines())
        if (line.rfind(Prefix, 0) == 0) return line;
    return "";
}

TEST(FileSearchInIde, TheCacheIsAppliedAndTheBuildsGiveTheSameChecksum)
{
    testsupport::TBdsResult patched = RunWith(L"");
    ASSERT_FALSE(patched.TimedOut);
    EXPECT_EQ(patched.ExitCode, 0u) << patched.Transcript;
    for (const char* line : kApplied) EXPECT_TRUE(patched.HasLine(line)) << line << "\n" << patched.Transcript;
    EXPECT_EQ(patched.CountContaining("refused off the main thread"), 0);

    testsupport::TBdsResult unpatched = RunWith(L"*");
    ASSERT_FALSE(unpatched.TimedOut);
    EXPECT_EQ(unpatched.ExitCode, 0u) << unpatched.Transcript;
    EXPECT_EQ(unpatched.CountContaining("[Compiler.DirectorySearch]"), 0);

    const std::string a = Line(patched, "filesearch: checksum="), b = Line(unpatched, "filesearch: checksum=");
    ASSERT_FALSE(a.empty()) << patched.Transcript;
    EXPECT_EQ(a, b) << unpatched.Transcript;
    EXPECT_EQ(a.find("found=0"), std::string::npos) << a;
    // The unit only in the editor is found, with its buffer's date.
    EXPECT_NE(a.find("unsaved=52A74800"), std::string::npos) << a;
}

}  // namespace
