// End to end: the stand-in IDE loads the plug-in, which applies the file-check patches to the
// stand-in compiler; the file-check workload gives the same checksum with every patch disabled and
// without, and the call-stack line loses only its class name.
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Whole transcript lines, one per patch. SourceOutdated shows up as its two parts with their own
// ids; the id of the group alone must not be reported, which the test checks separately.
const char* const kApplied[] = {
    "applied: Compiler optimizations (FastCompare) [Compiler.CompareFileName]",
    "applied: Compiler optimizations - MAP file buffer [Compiler.MapFileBuffer]",
    "applied: Compiler optimizations - DCR file buffer [Compiler.DrcFileBuffer]",
    "applied: Compiler optimizations (Less FileAge calls) [Compiler.SourceOutdated.1]",
    "applied: Compiler optimizations (No useless FileAge calls) [Compiler.SourceOutdated.2]",
    "applied: Compiler optimizations (Restore FileExists) [Compiler.BackgroundCompilerFileExists]",
    "applied: Compiler I/O optimizations (FileExists) [Compiler.FileExists]",
    "applied: Compiler optimizations (NoUnitDiscardAfterCompile) [Compiler.NoDiscardUnitsAfterCompile]",
    "applied: Compiler optimizations (SymLookupScope) [Compiler.SymLookupScope]",
    "applied: Compiler optimizations (ImportedSymbol) [Compiler.ImportedSymbol]",
    "applied: Call stack interface to class name optimization [Compiler.InterfaceToClassName]",
};

// Each call starts an IDE of its own, since the setting is read from the environment of that
// process. An empty string disables nothing and "*" disables every patch.
testsupport::TBdsResult RunWith(const wchar_t* disabled)
{
    testsupport::TIdeKey key;
    key.KnownPackages = testsupport::DefaultKnownPackages();
    key.Experts = {{L"Brevanto", testsupport::OutDir() + L"\\Brevanto.dll"}};
    testsupport::TBdsOptions run;
    run.Env = {{L"Brevanto.DisabledPatches", disabled}};
    run.Script = L"filechecks\n";
    return testsupport::RunBds(key, run);
}

// rfind with position 0 matches only at the start of a line. The first match wins, and an empty
// string means that no line has the prefix.
std::string Line(const testsupport::TBdsResult& r, const char* prefix)
{
    for (const std::string& line : r.Lines())
        if (line.rfind(prefix, 0) == 0) return line;
    return "";
}

TEST(FileChecksInIde, PatchesApplyAndTheWorkloadGivesTheSameChecksum)
{
    testsupport::TBdsResult patched = RunWith(L"");
    ASSERT_FALSE(patched.TimedOut);
    EXPECT_EQ(patched.ExitCode, 0u) << patched.Transcript;
    for (const char* line : kApplied) EXPECT_TRUE(patched.HasLine(line)) << line << "\n" << patched.Transcript;
    // The closing bracket keeps the lines of SourceOutdated.1 and SourceOutdated.2 from matching
    // here.
    EXPECT_EQ(patched.CountContaining("[Compiler.SourceOutdated]"), 0);

    testsupport::TBdsResult unpatched = RunWith(L"*");
    ASSERT_FALSE(unpatched.TimedOut);
    EXPECT_EQ(unpatched.ExitCode, 0u) << unpatched.Transcript;
    // Shows that "*" took effect; otherwise two patched runs would be compared with each other and
    // agree.
    EXPECT_EQ(unpatched.CountContaining("[Compiler.CompareFileName]"), 0);

    const std::string a = Line(patched, "filechecks: checksum="), b = Line(unpatched, "filechecks: checksum=");
    // These must stop the test before the substr calls: in an empty line find gives npos, and
    // substr from npos throws.
    ASSERT_FALSE(a.empty()) << patched.Transcript;
    ASSERT_FALSE(b.empty()) << unpatched.Transcript;
    // Splits the line in two. The part before it, with the checksum, must be equal in both runs;
    // the part from it on differs by " [TProjectModule]", which only the unpatched compiler
    // writes.
    const size_t stack = a.find(" stackline=");
    EXPECT_EQ(a.substr(0, stack), b.substr(0, b.find(" stackline=")));
    EXPECT_EQ(b.substr(b.find(" stackline=")), " stackline=00401000 Unit7 line 12 [TProjectModule]");
    EXPECT_EQ(a.substr(stack), " stackline=00401000 Unit7 line 12");
}

}  // namespace
