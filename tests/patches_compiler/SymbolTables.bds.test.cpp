// End to end: the stand-in IDE loads the plug-in, which puts the symbol tables and the directive
// dictionary into the stand-in compiler (the scripted look-ups answer the same with every patch
// disabled and without), keeps error insight's look-ups from marking the project and lets code
// insight go on past errors.
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

testsupport::TBdsResult RunWith(const wchar_t* Disabled, const wchar_t* Script)
{
    return testsupport::RunScriptWithPlugin(Script, Disabled);
}

testsupport::TBdsResult SymbolsWith(const wchar_t* Disabled) { return RunWith(Disabled, L"symbols 60 20000\nsymbols 400 50000\n"); }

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

// Error insight's look-up then marking, twice: each look-up suppresses the marking after it; unpatched
// both markings reach the IDE.
TEST(ErrorInsightKibitzedInIde, ALookUpSuppressesTheNextMarkingOnly)
{
    auto run = [](const wchar_t* Disabled) { return RunWith(Disabled, L"lookup System\nlookup System\n"); };
    testsupport::TBdsResult patched = run(L"");
    ASSERT_FALSE(patched.TimedOut);
    EXPECT_TRUE(patched.HasLine("applied: Prevent ErrorInsight from always setting KibitzedSinceCompiled flag "
                                "[ErrorInsight.SetKibitzedSinceCompiled]")) << patched.Transcript;
    EXPECT_EQ(patched.CountContaining("lookup: System not loaded, not marked"), 2) << patched.Transcript;
    testsupport::TBdsResult unpatched = run(L"*");
    ASSERT_FALSE(unpatched.TimedOut);
    EXPECT_EQ(unpatched.CountContaining("lookup: System not loaded, marked"), 2) << unpatched.Transcript;
}

// A code-insight compilation on a second thread goes on past 249 errors, a build stops at its
// first; unpatched both stop at the first.
TEST(CompilerFixInIde, CodeInsightGoesOnPastErrors)
{
    const wchar_t* script = L"source MainUnit 0 2 main\nsource Many 300 0\nkibitz MainUnit,Many\nbuild\n";
    testsupport::TBdsResult patched = RunWith(L"", script);
    ASSERT_FALSE(patched.TimedOut);
    EXPECT_EQ(patched.ExitCode, 0u) << patched.Transcript;
    for (const char* line : {"applied: CodeInsight Event Handler assignment fix [Compiler.InitEventHandlerAssignFix]",
                             "applied: CodeInsight ignore errors [Compiler.KibitzIgnoreErrors]",
                             "applied: CodeInsight SkipBody bugfix [Compiler.SkipBody]",
                             "applied: Compiler optimizations (MainUnitFinalize) [Compiler.MainUnitFinalize]"})
        EXPECT_TRUE(patched.HasLine(line)) << line << "\n" << patched.Transcript;
    EXPECT_TRUE(patched.HasLine("kibitz: W=2 G=1 E0=249 E1=1 end=250:1")) << patched.Transcript;
    EXPECT_TRUE(patched.HasLine("build: W=2 G=1 E1=1 end=1:1")) << patched.Transcript;

    testsupport::TBdsResult unpatched = RunWith(L"*", script);
    ASSERT_FALSE(unpatched.TimedOut);
    EXPECT_TRUE(unpatched.HasLine("kibitz: W=2 G=1 E1=1 end=1:1")) << unpatched.Transcript;
    EXPECT_TRUE(unpatched.HasLine("build: W=2 G=1 E1=1 end=1:1")) << unpatched.Transcript;
}

}  // namespace
