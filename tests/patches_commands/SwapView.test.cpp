// "IDE.FileRemovalSwitchTextToFormFix": delphicoreide140's SwapSourceFormView switching a module
// between its text view and its form, unpatched and patched on the same folder: the text view's
// temporary files (GetFileAttributesW) and the list that names them (live count) after each
// branch; a clean-up step that raises still frees the list. A broken byte of the site, or a call
// at X+95 that no longer reaches TObject.Free, writes nothing.
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "delphi/HostSeh.h"
#include "delphi/IdeForms.h"
#include "patches/ide/IdeCommandPatches.h"

#include <gtest/gtest.h>

#include <string>

using namespace testsupport;

namespace {

const wchar_t* const kDelphi = ideforms::kDelphiCore;
const wchar_t kPatchId[] = L"IDE.FileRemovalSwitchTextToFormFix";
constexpr int kFiles = 3;

struct TSwitch {
    int FilesLeft;
    long ListsLive;
    bool FormShown; // after
    bool Raised;
};

TSwitch Switch(bool FormShown, bool StepRaises = false)
{
    const std::wstring Folder = TempFolder(L"swap view");
    StandIn<void (*)(int)>(kDelphi, "StandInRaiseInSwapCleanup")(StepRaises);
    ResetCounter(kDelphi, "TempListsLive");
    TSwitch R{};
    THostException E;
    R.Raised = !HostTryExcept(
        [&] { R.FormShown = StandIn<bool (*)(bool, const wchar_t*, int)>(kDelphi, "StandInSwapView")(FormShown, Folder.c_str(), kFiles); },
        &E);
    if (R.Raised) E.Release();
    StandIn<void (*)(int)>(kDelphi, "StandInRaiseInSwapCleanup")(0);
    R.ListsLive = Counter(kDelphi, "TempListsLive");
    for (int I = 0; I < kFiles; ++I) {
        const std::wstring F = Folder + L"\\view" + std::to_wstring(I) + L".~tmp";
        if (GetFileAttributesW(F.c_str()) != INVALID_FILE_ATTRIBUTES) {
            ++R.FilesLeft;
            DeleteFileW(F.c_str());
        }
    }
    return R;
}

TEST(SwapView, TextToFormRemovesTheTemporaryFilesOnlyPatched)
{
    ASSERT_NE(LoadStandIn(kDelphi), nullptr);
    auto* Site = static_cast<uint8_t*>(ModuleExport(kDelphi, "StandInSwapViewSite"));
    ASSERT_NE(Site, nullptr);

    const struct {
        bool FormShown; // before the switch: false is text to form
        int LeftUnpatched;
    } kBranches[] = {{false, kFiles}, {true, 0}};
    for (const auto& B : kBranches) {
        SCOPED_TRACE(B.FormShown);
        const TSwitch R = Switch(B.FormShown);
        EXPECT_EQ(R.FilesLeft, B.LeftUnpatched);
        EXPECT_EQ(R.ListsLive, 0);
        EXPECT_NE(R.FormShown, B.FormShown);
        EXPECT_FALSE(R.Raised);
    }

    // A broken site, and a call at X+95 that reaches something else than TObject.Free.
    for (int At : {0, 89, 96}) {
        SCOPED_TRACE(At);
        TBrokenByte Broken(Site + At);
        TCodeSnapshot Code = ModuleCode(LoadStandIn(kDelphi));
        ResetRegistry();
        FileRemovalWhenSwitchTextToFormFix::Install();
        EXPECT_EQ(PatchState(kPatchId), "failed ");
        EXPECT_TRUE(Code.Unchanged());
    }

    ResetRegistry();
    FileRemovalWhenSwitchTextToFormFix::Install();
    ASSERT_EQ(PatchState(kPatchId), "applied");
    EXPECT_FALSE(InImage(RelTarget(Site + 95), LoadStandIn(kDelphi)));
    EXPECT_EQ(RelTarget(Site + 4), static_cast<const uint8_t*>(ModuleExport(kDelphi, "StandInSwapCleanupStep")));
    for (const auto& B : kBranches) {
        SCOPED_TRACE(B.FormShown);
        const TSwitch R = Switch(B.FormShown);
        EXPECT_EQ(R.FilesLeft, 0);
        EXPECT_EQ(R.ListsLive, 0);
        EXPECT_NE(R.FormShown, B.FormShown);
    }

    // The clean-up step raising on the text-to-form branch: the exception goes on, the list is freed.
    const TSwitch Raising = Switch(false, true);
    EXPECT_TRUE(Raising.Raised);
    EXPECT_EQ(Raising.ListsLive, 0);
    EXPECT_EQ(Raising.FilesLeft, kFiles);
    // And the next switch works as before.
    EXPECT_EQ(Switch(false).FilesLeft, 0);
}

} // namespace
