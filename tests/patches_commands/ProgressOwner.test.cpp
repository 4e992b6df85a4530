// "IDE.CompileProgess.PopupMode" under a virtual display: the owner of the compile progress
// window (delphicoreide140's TProgressForm, GetWindow(GW_OWNER)) for main forms of several heights
// and without a main form, unpatched and patched. A class whose slot no longer holds
// TCustomForm.CreateParams leaves the patch failed with nothing written.
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"
#include "tests/support/VclHost.h"
#include "tests/support/WindowTest.h"

#include "delphi/IdeForms.h"
#include "engine/ClassTables.h"
#include "patches/ide/IdeCommandPatches.h"

#include <gtest/gtest.h>

using namespace testsupport;
using namespace vclhost;

namespace {

const wchar_t kPatchId[] = L"IDE.CompileProgess.PopupMode";
constexpr int kNoMainForm = -1;

// The owner of a new progress window while the main form is MainHeight pixels high (or absent).
HWND ProgressOwner(void* Main, int MainHeight, bool& Captioned)
{
    auto* App = Application();
    const void* Class = ModuleExport(ideforms::kDelphiCore, ideforms::kProgressFormClass);
    void* Progress = Create(Class, nullptr);
    if (MainHeight == kNoMainForm) {
        App->MainForm = nullptr;
    } else {
        App->MainForm = Main;
        SetBounds(Main, 40, 40, 400, MainHeight);
    }
    HWND Wnd = StandIn<HWND (*)(void*)>(ideforms::kDelphiCore, "StandInProgressFormHandle")(Progress);
    HWND Owner = GetWindow(Wnd, GW_OWNER);
    Captioned = (GetWindowLongW(Wnd, GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
    Free(Progress);
    App->MainForm = Main;
    return Owner;
}

TEST(ProgressOwner, MainFormOwnsTheProgressWindowWhenTallerThan120Patched)
{
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    ASSERT_NE(LoadStandIn(ideforms::kDelphiCore), nullptr);
    auto* App = Application();
    void* Main = CreateForm();
    App->MainForm = Main;
    Show(Main);
    HWND MainWnd = Handle(Main);
    ASSERT_NE(MainWnd, nullptr);

    const struct {
        int Height;
        bool MainOwns; // patched
    } kCases[] = {{300, true}, {121, true}, {120, false}, {80, false}, {kNoMainForm, false}};
    for (const auto& C : kCases) {
        SCOPED_TRACE(C.Height);
        bool Captioned = false;
        EXPECT_EQ(ProgressOwner(Main, C.Height, Captioned), App->Handle);
        EXPECT_TRUE(Captioned);
    }

    // A slot that no longer holds TCustomForm.CreateParams: failed, the class untouched.
    const void* Class = ModuleExport(ideforms::kDelphiCore, ideforms::kProgressFormClass);
    void** Slot = FindVmtField(const_cast<void*>(Class), ModuleExport(ideforms::kVcl, ideforms::kCreateParams));
    ASSERT_NE(Slot, nullptr);
    {
        TBrokenByte Broken(Slot);
        TCodeSnapshot ClassBlock(static_cast<const uint8_t*>(Class) - 88, 88 + 4 * 16);
        ResetRegistry();
        CompileProgressPopupModeFix::Install();
        EXPECT_EQ(PatchState(kPatchId), "failed ");
        EXPECT_TRUE(ClassBlock.Unchanged());
    }

    ResetRegistry();
    CompileProgressPopupModeFix::Install();
    ASSERT_EQ(PatchState(kPatchId), "applied");
    for (const auto& C : kCases) {
        SCOPED_TRACE(C.Height);
        bool Captioned = false;
        EXPECT_EQ(ProgressOwner(Main, C.Height, Captioned), C.MainOwns ? MainWnd : App->Handle);
        EXPECT_TRUE(Captioned); // the host's parameters otherwise as before
    }

    App->MainForm = nullptr;
    Free(Main);
}

} // namespace
