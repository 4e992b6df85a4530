// The shared one-export trampoline patch against the vcl140 stand-in: what its find phase notes
// for a missing module or export, and that a missing anchor leaves the patch failed with nothing
// written and no trampoline stored.
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "delphi/DesignerHook.h"
#include "engine/Hooking.h"
#include "registry/TrampolinePatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;

namespace {

const wchar_t kVcl[] = L"vcl140.bpl";
const wchar_t kLabel[] = L"TCustomForm.SetDesigner";

void* Org = nullptr;
void Replacement() {}
void* Hook() { return reinterpret_cast<void*>(&Replacement); }

constexpr TTrampolinePatch kPresent = {L"Test.Present", L"present", kVcl, designer::kSetDesigner, kLabel, &Hook, &Org};
constexpr TTrampolinePatch kNoExport = {L"Test.NoExport", L"no export", kVcl, "@Forms@TCustomForm@NoSuchRoutine$qqrv",
                                        kLabel, &Hook, &Org};
constexpr TTrampolinePatch kNoModule = {L"Test.NoModule", L"no module", L"nosuch140.bpl", designer::kSetDesigner,
                                        kLabel, &Hook, &Org};

} // namespace

TEST(TrampolinePatch, FindNotesTheModuleByNameAndTheExportByLabel)
{
    HMODULE Vcl = LoadStandIn(kVcl);
    ASSERT_NE(Vcl, nullptr);
    const struct {
        const TTrampolinePatch& Patch;
        void* Target;
        std::vector<std::wstring> Missing;
    } Cases[] = {
        {kPresent, GetActualAddr(reinterpret_cast<void*>(GetProcAddress(Vcl, designer::kSetDesigner))), {}},
        {kNoExport, nullptr, {kLabel}},
        {kNoModule, nullptr, {L"nosuch140.bpl", kLabel}},
    };
    for (const auto& C : Cases) {
        TProcessModules Ctx;
        EXPECT_EQ(FindTrampolineTarget(Ctx, C.Patch), C.Target) << C.Patch.Id;
        EXPECT_EQ(Ctx.Missing(), C.Missing) << C.Patch.Id;
    }
    // The report's finder runs the same description under the patch's id.
    constexpr TPatchFinder Finder = TrampolineFinder<kNoModule>();
    EXPECT_STREQ(Finder.Id, L"Test.NoModule");
    TProcessModules Report;
    Finder.Find(Report);
    EXPECT_EQ(Report.Missing(), (std::vector<std::wstring>{L"nosuch140.bpl", kLabel}));
}

TEST(TrampolinePatch, AMissingAnchorLeavesThePatchFailedWithNothingWritten)
{
    HMODULE Vcl = LoadStandIn(kVcl);
    ASSERT_NE(Vcl, nullptr);
    TCodeSnapshot Code = ModuleCode(Vcl);
    ResetRegistry();
    for (const TTrampolinePatch* P : {&kNoExport, &kNoModule}) {
        InstallTrampolinePatch(*P);
        EXPECT_EQ(PatchState(P->Id), "failed ") << P->Id;
    }
    EXPECT_EQ(Org, nullptr);
    EXPECT_TRUE(Code.Unchanged());
}
