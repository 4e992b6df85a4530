// End to end: the stand-in IDE with the plug-in applies the compiler's memory patches; at the end of
// a debug session the compiler's chunk that free memory covers is given back, and it stays with
// every patch disabled (where none of the patches is registered).
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>

namespace {

constexpr wchar_t kScript[] = L"debug-end 256\ndebug-end\n";

TEST(CompilerMemoryInIde, DebugSessionEndGivesTheFreeChunkBackOnlyPatched)
{
    testsupport::TBdsResult patched = testsupport::RunScriptWithPlugin(kScript);
    ASSERT_FALSE(patched.TimedOut);
    EXPECT_EQ(patched.ExitCode, 0u) << patched.Transcript;
    for (const char* line : {"applied: Release unused memory [Compiler.ReleaseUnusedMemory]",
                             "applied: Release unused memory [Compiler.ReleaseUnusedMemory.IDE]",
                             "applied: Optimized memory shrink function [Compiler.Memory.Shrink]",
                             "debug-end: process object deleted, compiler chunks 1 -> 0",
                             "debug-end: process object deleted, compiler chunks 0 -> 0"})
        EXPECT_TRUE(patched.HasLine(line)) << line << "\n" << patched.Transcript;

    testsupport::TBdsResult unpatched = testsupport::RunScriptWithPlugin(kScript, L"*");
    ASSERT_FALSE(unpatched.TimedOut);
    EXPECT_EQ(unpatched.ExitCode, 0u) << unpatched.Transcript;
    EXPECT_EQ(unpatched.CountContaining("debug-end: process object deleted, compiler chunks 1 -> 1"), 2) << unpatched.Transcript;
    for (const char* id : {"[Compiler.ReleaseUnusedMemory]", "[Compiler.ReleaseUnusedMemory.IDE]", "[Compiler.Memory.Shrink]"})
        EXPECT_EQ(unpatched.CountContaining(id), 0) << id;
}

}  // namespace
