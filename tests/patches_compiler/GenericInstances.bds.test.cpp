// End to end: the stand-in IDE with both personalities loads the plug-in, which applies the generic
// instance searches' patch; with every patch disabled it is not registered.
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>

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

TEST(GenericInstancesInIde, AppliesWithBothPersonalitiesAndNotWhenDisabled)
{
    const testsupport::TBdsResult patched = RunWith(L"");
    ASSERT_FALSE(patched.TimedOut);
    EXPECT_EQ(patched.ExitCode, 0u) << patched.Transcript;
    EXPECT_TRUE(patched.HasLine("applied: Generics instantiation optimization [Compiler.Generics.Inst]")) << patched.Transcript;
    const testsupport::TBdsResult unpatched = RunWith(L"*");
    ASSERT_FALSE(unpatched.TimedOut);
    EXPECT_EQ(unpatched.ExitCode, 0u) << unpatched.Transcript;
    EXPECT_EQ(unpatched.CountContaining("[Compiler.Generics.Inst]"), 0);
}

}  // namespace
