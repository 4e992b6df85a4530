// End to end: the stand-in IDE loads the plug-in, which patches the stand-in compiler; a scripted
// compile of a generated project gives the same result with every patch disabled and without.
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Two IDE runs differ only in which patches are disabled, and their compile lines must match once
// timings are cut. CompileWith makes one run, Results reduces its transcript, and the test first
// checks that each run really had the patches on or off. These report lines are expected from the
// patched run.
const char* const kApplied[] = {
    "applied: Compiler optimizations (FastUnitSearch) [Compiler.GetSymtabOfUnit]",
    "applied: Compiler optimizations (UnlinkImports) [Compiler.UnlinkImports]",
    "applied: Compiler optimizations (UnitReset) [Compiler.ResetUnits]",
    "applied: Compiler optimizations (KibitzCompilerImplUnitReset) [Compiler.KibitzCompilerImplUnitReset]",
    "applied: Compiler optimizations (UnitFreeAll) [Compiler.UnitFreeAll]",
    "applied: Compiler optimizations (UnitFindByAlias) [Compiler.UnitFindByAlias]",
};

testsupport::TBdsResult CompileWith(const wchar_t* disabled)
{
    testsupport::TIdeKey key;
    key.KnownPackages = testsupport::DefaultKnownPackages();
    key.Experts = {{L"Brevanto", testsupport::OutDir() + L"\\Brevanto.dll"}};
    testsupport::TBdsOptions run;
    run.Env = {{L"Brevanto.DisabledPatches", disabled}};
    // Each command yields one compile line, hence the two results expected below.
    run.Script = L"compile 300 8\ncompile 1200 12\n";
    return testsupport::RunBds(key, run);
}

// The compile lines without their time.
std::vector<std::string> Results(const testsupport::TBdsResult& r)
{
    std::vector<std::string> out;
    // Timing varies between runs, so "compile: units=300 lookups=9 ms=12" is kept as "compile:
    // units=300 lookups=9"; a line without " ms=" stays whole, since find then gives npos.
    for (const std::string& line : r.Lines())
        if (line.rfind("compile: ", 0) == 0) out.push_back(line.substr(0, line.find(" ms=")));
    return out;
}

TEST(CompilerOptimizationInIde, PatchesApplyAndCompileGivesTheSameResults)
{
    testsupport::TBdsResult patched = CompileWith(L"");
    ASSERT_FALSE(patched.TimedOut);
    EXPECT_EQ(patched.ExitCode, 0u) << patched.Transcript;
    for (const char* line : kApplied) EXPECT_TRUE(patched.HasLine(line)) << line << "\n" << patched.Transcript;

    testsupport::TBdsResult unpatched = CompileWith(L"*");
    ASSERT_FALSE(unpatched.TimedOut);
    EXPECT_EQ(unpatched.ExitCode, 0u) << unpatched.Transcript;
    // Without this, a run that ignored the "*" would compare patched with patched and still pass.
    EXPECT_EQ(unpatched.CountContaining("[Compiler.UnlinkImports]"), 0);

    std::vector<std::string> a = Results(patched), b = Results(unpatched);
    // Two empty lists would also be equal, and a[0] is read below.
    ASSERT_EQ(a.size(), 2u) << patched.Transcript;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[0].rfind("compile: units=300 lookups=", 0), 0u) << a[0];
    for (const std::string& line : a) std::printf("%s\n", line.c_str());
}

}  // namespace
