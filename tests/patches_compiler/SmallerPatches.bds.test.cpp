// End to end: the stand-in IDE with both personalities loads the plug-in, which applies the resource
// linker, C++ compiler, file-name, unit-reader, warning-text, map-file, linker-buffer and
// generics-match patches; with every patch disabled none of them is registered.
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>

#include <string>

namespace {

testsupport::TBdsResult RunWith(const wchar_t* Disabled)
{
    testsupport::TIdeKey key;
    key.KnownPackages = testsupport::DefaultKnownPackages();
    key.Experts = {{L"Brevanto", testsupport::OutDir() + L"\\Brevanto.dll"}};
    testsupport::TBdsOptions run;
    run.Env = {{L"Brevanto.DisabledPatches", Disabled}};
    return testsupport::RunBds(key, run);
}

const char* const kApplied[] = {
    "applied: Increase max. resource count [Compiler.rlink32.MaxResCount]",
    "applied: Faster ASCII case insensitive string compare function [bcc.stricmp]",
    "applied: Inline ltolower calls [bcc.ltolowerCalls]",
    "applied: Remove unnecessary PeekMessage calls from DoKibitzProgress [bcc.DoKibitzProgress]",
    "applied: Optimized file name string function [Compiler.FileNameStringFunctions]",
    "applied: Compiler Unit ReadName [Compiler.Unit.RdName]",
    "applied: Linker MapFile fprintf [Compiler.MapFile.fprintf]",
    "applied: Increase initial Linker buffer size [Compiler.InitialLinkerBufferSize]",
    "applied: Optimizes the linker's generics match function [Compiler.Linker.GenericsMatch]",
    "applied: Generics instantiation optimization [Compiler.Generics.Inst]",
};

TEST(SmallerCompilerPatchesInIde, ApplyWithBothPersonalitiesAndNotWhenDisabled)
{
    testsupport::TBdsResult patched = RunWith(L"");
    ASSERT_FALSE(patched.TimedOut);
    EXPECT_EQ(patched.ExitCode, 0u) << patched.Transcript;
    for (const char* line : kApplied) EXPECT_TRUE(patched.HasLine(line)) << line << "\n" << patched.Transcript;
    EXPECT_TRUE(patched.HasLine("applied: Compiler loads ResString for warnings it doesn't show [Compiler.WarnLoadResString]")) << patched.Transcript;
    testsupport::TBdsResult unpatched = RunWith(L"*");
    ASSERT_FALSE(unpatched.TimedOut);
    for (const char* id : {"[Compiler.rlink32.MaxResCount]", "[bcc.stricmp]", "[bcc.ltolowerCalls]", "[bcc.DoKibitzProgress]",
                           "[Compiler.FileNameStringFunctions]", "[Compiler.Unit.RdName]", "[Compiler.WarnLoadResString]",
                           "[Compiler.MapFile.fprintf]", "[Compiler.InitialLinkerBufferSize]",
                           "[Compiler.Linker.GenericsMatch]", "[Compiler.Generics.Inst]"})
        EXPECT_EQ(unpatched.CountContaining(id), 0) << id;
}

}  // namespace
