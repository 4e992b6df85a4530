// End to end: the stand-in IDE loads the plug-in, which puts the symbol tables and the directive
// dictionary into the stand-in compiler; the scripted look-ups answer the same with every patch
// disabled and without.
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

testsupport::TBdsResult SymbolsWith(const wchar_t* disabled)
{
    testsupport::TIdeKey key;
    key.KnownPackages = testsupport::DefaultKnownPackages();
    key.Experts = {{L"Brevanto", testsupport::OutDir() + L"\\Brevanto.dll"}};
    testsupport::TBdsOptions run;
    run.Env = {{L"Brevanto.DisabledPatches", disabled}};
    run.Script = L"symbols 60 20000\nsymbols 400 50000\n";
    return testsupport::RunBds(key, run);
}

std::vector<std::string> Results(const testsupport::TBdsResult& r)
{
    std::vector<std::string> out;
    for (const std::string& line : r.Lines())
        if (line.rfind("symbols: ", 0) == 0) out.push_back(line);
    return out;
}

TEST(SymbolTablesInIde, PatchesApplyAndLookUpsAnswerTheSame)
{
    testsupport::TBdsResult patched = SymbolsWith(L"");
    ASSERT_FALSE(patched.TimedOut);
    EXPECT_EQ(patched.ExitCode, 0u) << patched.Transcript;
    EXPECT_TRUE(patched.HasLine("applied: HashTable for SymLookup [Compiler.SymLookup]")) << patched.Transcript;
    EXPECT_TRUE(patched.HasLine("applied: Compiler directives hash table [Compiler.CompDirectivedHash]")) << patched.Transcript;

    testsupport::TBdsResult unpatched = SymbolsWith(L"*");
    ASSERT_FALSE(unpatched.TimedOut);
    EXPECT_EQ(unpatched.ExitCode, 0u) << unpatched.Transcript;
    EXPECT_EQ(unpatched.CountContaining("[Compiler.SymLookup]"), 0);

    std::vector<std::string> a = Results(patched), b = Results(unpatched);
    ASSERT_EQ(a.size(), 2u) << patched.Transcript;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[1].rfind("symbols: units=400 lookups=50000 checksum=", 0), 0u) << a[1];
    for (const std::string& line : a) std::printf("%s\n", line.c_str());
}

}  // namespace
