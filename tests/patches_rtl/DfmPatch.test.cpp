// "RTL.Classes.ObjectTextToBinary" installed on the stand-in rtl140.bpl: an entry jump to the
// replacement, which then serves every caller of ObjectTextToBinary; nothing written when disabled
// or when the anchor is missing; the routine's bytes back at finalization.
#include "tests/patches_rtl/DfmFixture.h"
#include "tests/patches_rtl/RtlCalls.h"

#include "delphi/RtlImports.h"
#include "engine/Hooking.h"
#include "patches/rtl/DfmOptimization.h"
#include "registry/PatchRegistry.h"
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace testsupport;

namespace {

const wchar_t kId[] = L"RTL.Classes.ObjectTextToBinary";

// Malformed binary the host converts silently wrong is not a case here; a text the two sides tell
// apart is: nesting beyond 1,000 levels fails only with the replacement.
std::string Deep()
{
    std::string S;
    for (int I = 0; I < 1001; ++I) S += "object A: TA\n";
    for (int I = 0; I < 1001; ++I) S += "end\n";
    return S;
}

const char kTarget[] = "@Classes@ObjectTextToBinary$qqrp15Classes@TStreamt1";

} // namespace

TEST(DfmPatch, RedirectsTheRoutineAndRestoresIt)
{
    auto* Body = static_cast<uint8_t*>(const_cast<void*>(dfmtest::HostConverter()));
    ASSERT_NE(Body, nullptr);
    const std::vector<uint8_t> Original(Body, Body + 8);

    // Disabled: not registered, nothing written.
    ResetRegistry();
    SetEnvironmentVariableW(L"Brevanto.DisabledPatches", L"RTL.Classes.ObjectTextToBinary");
    {
        TCodeSnapshot Before(Body, 8);
        DfmOptimization::Install();
        EXPECT_TRUE(Before.Unchanged());
        EXPECT_EQ(PatchState(kId), "");
    }
    SetEnvironmentVariableW(L"Brevanto.DisabledPatches", nullptr);

    // The anchor broken: one byte of the export's name in rtl140's export table. Nothing written.
    {
        ResetRegistry();
        TBrokenByte Break(rtlcalls::ExportName(L"rtl140.bpl", kTarget) + 10);
        TCodeSnapshot Before(Body, 8);
        DfmOptimization::Install();
        EXPECT_TRUE(Before.Unchanged());
        EXPECT_EQ(PatchState(kId), "failed ");
    }
    // The report's find phase notes the missing module by the anchor's name.
    {
        struct TNoRtl : TFindContext {
            HMODULE Module(const wchar_t*) override { return nullptr; }
        } Ctx;
        size_t Count = 0;
        const TPatchFinder* F = DfmOptimization::Finders(Count);
        ASSERT_EQ(Count, 1u);
        EXPECT_STREQ(F[0].Id, kId);
        F[0].Find(Ctx);
        ASSERT_EQ(Ctx.Missing().size(), 1u);
        EXPECT_EQ(Ctx.Missing()[0], L"Classes.ObjectTextToBinary");
        TProcessModules Live;
        F[0].Find(Live);
        EXPECT_TRUE(Live.Complete());
    }

    ResetRegistry();
    EXPECT_TRUE(dfmtest::Convert(Body, Deep()).Ok);
    DfmOptimization::Install();
    ASSERT_EQ(PatchState(kId), "applied");
    EXPECT_EQ(Body[0], 0xE9);
    const int32_t Rel = *reinterpret_cast<int32_t*>(Body + 1);
    EXPECT_EQ(Body + 5 + Rel, GetActualAddr(DfmOptimization::Replacement()));
    EXPECT_EQ(std::memcmp(Body + 5, Original.data() + 5, 3), 0);

    // Callers of the host routine, through rtl140's own import alias too, now get the replacement.
    dfmtest::TConversion Patched = dfmtest::Convert(reinterpret_cast<const void*>(&Rtl_ObjectTextToBinary), Deep());
    EXPECT_EQ(Patched.Message, "Objects nested too deeply on line 1001");
    dfmtest::TConversion Form = dfmtest::Convert(Body, "object A: TA\nend");
    EXPECT_TRUE(Form.Ok);

    DfmOptimization::Finalize();
    EXPECT_EQ(std::vector<uint8_t>(Body, Body + 8), Original);
    EXPECT_TRUE(dfmtest::Convert(Body, Deep()).Ok);
}
