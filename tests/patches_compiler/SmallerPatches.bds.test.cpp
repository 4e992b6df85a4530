// End to end: the stand-in IDE with both personalities loads the plug-in, which applies the resource
// linker, C++ compiler, file-name, unit-reader, warning-text, map-file, linker-buffer,
// generics-match, token-prefetch, strlen, generic-instance and compiler-memory patches; with every
// patch disabled none of them is registered. The same scripted links and C++ compilations print the
// same with every patch disabled and without, apart from the first map line after the header (its
// segment padded with zeros, not blanks) and the resource linker's limit (65534 entries instead of
// 3626), which differ as intended.
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Every compiler, linker, resource-linker and C++ compiler patch of these modules, as the transcript
// lists it applied.
const char* const kApplied[] = {
    "applied: Increase max. resource count [Compiler.rlink32.MaxResCount]",
    "applied: Faster ASCII case insensitive string compare function [bcc.stricmp]",
    "applied: Inline ltolower calls [bcc.ltolowerCalls]",
    "applied: Remove unnecessary PeekMessage calls from DoKibitzProgress [bcc.DoKibitzProgress]",
    "applied: Optimized file name string function [Compiler.FileNameStringFunctions]",
    "applied: Compiler Unit ReadName [Compiler.Unit.RdName]",
    "applied: Compiler loads ResString for warnings it doesn't show [Compiler.WarnLoadResString]",
    "applied: Linker MapFile fprintf [Compiler.MapFile.fprintf]",
    "applied: Increase initial Linker buffer size [Compiler.InitialLinkerBufferSize]",
    "applied: Optimizes the linker's generics match function [Compiler.Linker.GenericsMatch]",
    "applied: Compiler PrefetchToken optimization [Compiler.PrefetchToken]",
    "applied: Remove unnecessary strlen calls [Compiler.StrLenCalls]",
    "applied: Generics instantiation optimization [Compiler.Generics.Inst]",
    "applied: Release unused memory [Compiler.ReleaseUnusedMemory]",
    "applied: Release unused memory [Compiler.ReleaseUnusedMemory.IDE]",
    "applied: Optimized memory shrink function [Compiler.Memory.Shrink]",
};

// The id of an applied line: its bracketed tail.
std::string IdOf(const std::string& Line) { return Line.substr(Line.rfind('[')); }

// Images below, at and above the linker buffer's $8000 bytes (256 bytes a unit); resources within
// the host's limit, above it, at the patched limit and above that.
const wchar_t kScript[] =
    L"link 127 100\n"
    L"link 128 5000\n"
    L"link 129 65534\n"
    L"link 3 65535\n"
    L"cppcompile 12\n"
    L"cppcompile 1\n";

const struct {
    const char* Unpatched;
    const char* Patched;
} kResourceLines[] = {
    {"link: resources 100 linked, limit 3626", "link: resources 100 linked, limit 65534"},
    {"link: resources 5000: linker error 7567, limit 3626", "link: resources 5000 linked, limit 65534"},
    {"link: resources 65534: linker error 7567, limit 3626", "link: resources 65534 linked, limit 65534"},
    {"link: resources 65535: linker error 7567, limit 3626", "link: resources 65535: linker error 7567, limit 65534"},
};
constexpr char kResourcePrefix[] = "link: resources ";
constexpr char kFirstMapLine[] = "link: map line 1: ";

// One run each, shared by the tests.
const testsupport::TBdsResult& Bds(bool Patched)
{
    static const testsupport::TBdsResult patched = testsupport::RunScriptWithPlugin(kScript);
    static const testsupport::TBdsResult unpatched = testsupport::RunScriptWithPlugin(kScript, L"*");
    return Patched ? patched : unpatched;
}

std::vector<std::string> WorkloadLines(const testsupport::TBdsResult& R)
{
    std::vector<std::string> out;
    for (const std::string& line : R.Lines())
        if (line.rfind("link: ", 0) == 0 || line.rfind("cppcompile: ", 0) == 0) out.push_back(line);
    return out;
}

TEST(SmallerCompilerPatchesInIde, ApplyWithBothPersonalitiesAndNotWhenDisabled)
{
    const testsupport::TBdsResult& patched = Bds(true);
    ASSERT_FALSE(patched.TimedOut);
    EXPECT_EQ(patched.ExitCode, 0u) << patched.Transcript;
    for (const char* line : kApplied) EXPECT_TRUE(patched.HasLine(line)) << line << "\n" << patched.Transcript;
    const testsupport::TBdsResult& unpatched = Bds(false);
    ASSERT_FALSE(unpatched.TimedOut);
    EXPECT_EQ(unpatched.ExitCode, 0u) << unpatched.Transcript;
    for (const char* line : kApplied) EXPECT_EQ(unpatched.CountContaining(IdOf(line)), 0) << line;
}

TEST(SmallerCompilerPatchesInIde, LinkAndCppCompileAnswerTheSameApartFromMapLineAndResourceLimit)
{
    const std::vector<std::string> patched = WorkloadLines(Bds(true)), unpatched = WorkloadLines(Bds(false));
    for (const std::string& line : unpatched) std::printf("%s\n", line.c_str());
    ASSERT_EQ(patched.size(), unpatched.size()) << Bds(true).Transcript << Bds(false).Transcript;
    ASSERT_EQ(Bds(false).CountContaining("link: compile "), 4) << Bds(false).Transcript;
    ASSERT_EQ(Bds(false).CountContaining("cppcompile: "), 2) << Bds(false).Transcript;
    size_t resources = 0, mapLines = 0;
    for (size_t i = 0; i < patched.size(); ++i) {
        const std::string &p = patched[i], &u = unpatched[i];
        if (u.rfind(kResourcePrefix, 0) == 0) {
            ASSERT_LT(resources, std::size(kResourceLines));
            EXPECT_EQ(u, kResourceLines[resources].Unpatched);
            EXPECT_EQ(p, kResourceLines[resources].Patched);
            ++resources;
        } else if (u.rfind(kFirstMapLine, 0) == 0) {
            // "     1    1:00000000" becomes "     1 0001:00000000": number and offset kept.
            EXPECT_EQ(u, std::string(kFirstMapLine) + "     1    1:00000000");
            EXPECT_EQ(p, std::string(kFirstMapLine) + "     1 0001:00000000");
            ++mapLines;
        } else {
            EXPECT_EQ(p, u);
        }
    }
    EXPECT_EQ(resources, std::size(kResourceLines));
    EXPECT_EQ(mapLines, 4u);
    // What every run must show whatever the patches: the link's data intact and read in step, the
    // warnings some switches let through, the last of several C++ files cancelled.
    EXPECT_EQ(Bds(true).CountContaining(" intact"), 4);
    EXPECT_EQ(Bds(true).CountContaining(" in step"), 4);
    EXPECT_EQ(Bds(true).CountContaining("link: map 130 lines"), 1);
    EXPECT_EQ(Bds(true).CountContaining("12 files, 11 compiled (cancelled at file 11), progress 12"), 1);
    EXPECT_EQ(Bds(true).CountContaining("1 files, 1 compiled, progress 1"), 1);
}

// The workloads refuse what they cannot run: a build without units, a C++ compilation without the
// C++ personality; the script stops at the first.
TEST(SmallerCompilerPatchesInIde, WorkloadsReportWhatTheyCannotRun)
{
    const struct {
        const wchar_t* Script;
        const char* Error;
    } kCases[] = {
        {L"link 0 10\n", "link: error: usage: link <units> <resources> (1 to 1000 units)"},
        {L"link 1001 10\n", "link: error: usage: link <units> <resources> (1 to 1000 units)"},
        {L"link 5\n", "link: error: usage: link <units> <resources> (1 to 1000 units)"},
        {L"cppcompile 0\n", "cppcompile: error: usage: cppcompile <files> (1 to 10000)"},
        {L"cppcompile 2\n", "cppcompile: error: the C++ personality (bccide.dll) is not loaded"},
    };
    for (const auto& c : kCases) {
        testsupport::TIdeKey key;
        key.KnownPackages = testsupport::DefaultKnownPackages();
        testsupport::TBdsOptions run;
        run.Args = {L"-pDelphi"};
        run.Script = std::wstring(c.Script) + L"echo not reached\n";
        const testsupport::TBdsResult r = testsupport::RunBds(key, run);
        ASSERT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitCode, 3u) << r.Transcript;
        EXPECT_TRUE(r.HasLine(c.Error)) << c.Error << "\n" << r.Transcript;
        EXPECT_FALSE(r.HasLine("not reached")) << r.Transcript;
    }
}

}  // namespace
