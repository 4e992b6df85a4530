// End to end: the stand-in IDE loads the plug-in, which guards the background compiler and indexes
// the stand-in compiler's memory blocks, symbol imports, debug file tables and package list. The
// scripted owner look-ups and imports, file-index look-ups and package look-ups answer the same with
// every patch disabled and without; the ignored unit-cache patch is never reported.
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The patches of the compiler guards and indexes, as the transcript lists them applied.
const char* const kApplied[] = {
    "applied: Possible deadlock, background compiler calls ProcessMessages [Compiler.ProcessMessages]",
    "applied: Current directory can change while waiting for the compiler lock [ErrorInsight.LockCurrentDir]",
    "applied: GetUnitOf optimization [Compiler.GetUnitOf]",
    "applied: GetUnitOf Import optimization [Compiler.GetUnitOf.Imports]",
    "applied: IDE compile responsiveness [IDE.Compile.BProgress]",
    "applied: Delphi Debugger GetFileIndex optimization [Compiler.DbkGetFileIndex]",
    "applied: Compiler FindPackage optimization [Compiler.FindPackage]",
};

// Each workload twice, a large and a small one; the first line of each names its sizes.
const wchar_t kScript[] = L"owners 300 20000 20000\nowners 40 5000 5000\n"
                          L"fileindex 400 20000\nfileindex 2000 5000\n"
                          L"packages 120 30 20000\npackages 7 3 500\n";
const char* const kFirstLines[] = {
    "owners: units=300 lookups=20000 imports=20000 checksum=",
    "fileindex: files=400 lookups=20000 checksum=",
    "packages: packages=120 units=30 lookups=20000 checksum=",
};

std::string IdOf(const std::string& Line) { return Line.substr(Line.rfind('[')); }

std::vector<std::string> WorkloadLines(const testsupport::TBdsResult& R)
{
    std::vector<std::string> out;
    for (const std::string& line : R.Lines())
        for (const char* prefix : {"owners: ", "fileindex: ", "packages: "})
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

TEST(CompilerIndexesInIde, PatchesApplyAndTheWorkloadsAnswerTheSameWithEveryPatchDisabled)
{
    const testsupport::TBdsResult patched = testsupport::RunScriptWithPlugin(kScript);
    ASSERT_FALSE(patched.TimedOut);
    EXPECT_EQ(patched.ExitCode, 0u) << patched.Transcript;
    for (const char* line : kApplied) EXPECT_TRUE(patched.HasLine(line)) << line << "\n" << patched.Transcript;
    EXPECT_EQ(patched.CountContaining("MemoryManagerError"), 0) << patched.Transcript;
    EXPECT_EQ(patched.CountContaining("KibitzNoClearUnitCache"), 0) << patched.Transcript;

    const testsupport::TBdsResult unpatched = testsupport::RunScriptWithPlugin(kScript, L"*");
    ASSERT_FALSE(unpatched.TimedOut);
    EXPECT_EQ(unpatched.ExitCode, 0u) << unpatched.Transcript;
    for (const char* line : kApplied) EXPECT_EQ(unpatched.CountContaining(IdOf(line)), 0) << line;

    const std::vector<std::string> a = WorkloadLines(patched), b = WorkloadLines(unpatched);
    ASSERT_EQ(a.size(), 6u) << patched.Transcript;
    EXPECT_EQ(a, b);
    for (size_t i = 0; i < std::size(kFirstLines); ++i) EXPECT_EQ(a[2 * i].rfind(kFirstLines[i], 0), 0u) << a[2 * i];
}

}  // namespace
