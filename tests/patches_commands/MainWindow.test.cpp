// "IDE.WindowRestoreFix" under a virtual display: the IDE's main form (coreide140's TAppBuilder)
// maximized or minimized, then WM_SETTINGCHANGE sent to its window. Unpatched the form's own
// handler restores the window; patched the state stays, TCustomForm's handling runs either way,
// and unloading puts the form's handler back. Without a main form nothing is written.
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"
#include "tests/support/VclHost.h"
#include "tests/support/WindowTest.h"

#include "engine/ClassTables.h"
#include "patches/ide/IdeCommandPatches.h"

#include <gtest/gtest.h>

using namespace testsupport;
using namespace vclhost;

namespace {

const wchar_t kCore[] = L"coreide140.bpl";
const wchar_t kPatchId[] = L"IDE.WindowRestoreFix";

void Pump()
{
    for (int I = 0; I < 5; ++I) {
        ProcessMessages();
        Sleep(20);
    }
}

struct TOutcome {
    bool Kept;          // IsZoomed / IsIconic still true
    UINT ShowCmd;       // GetWindowPlacement
    long FormHandled;   // TCustomForm.WMSettingChange ran
    long OwnRestores;   // the main form's own handler restored the window
};

// The main form put in State (SW_MAXIMIZE or SW_MINIMIZE), then a setting change.
TOutcome SettingChange(HWND Wnd, int State)
{
    ShowWindow(Wnd, SW_RESTORE);
    ShowWindow(Wnd, State);
    Pump();
    ResetCounter("FormSettingChanges");
    testsupport::ResetCounter(kCore, "MainFormRestores");
    SendMessageW(Wnd, WM_SETTINGCHANGE, 0, 0);
    Pump();
    WINDOWPLACEMENT P{sizeof P};
    GetWindowPlacement(Wnd, &P);
    return {State == SW_MAXIMIZE ? IsZoomed(Wnd) != FALSE : IsIconic(Wnd) != FALSE, P.showCmd,
            vclhost::Counter("FormSettingChanges"), testsupport::Counter(kCore, "MainFormRestores")};
}

TEST(WindowRestore, MainWindowKeepsItsStateOnSettingChangePatched)
{
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    ASSERT_NE(LoadStandIn(kCore), nullptr);
    auto* App = Application();
    void* Main = StandIn<void* (*)()>(kCore, "StandInCreateMainForm")();
    ASSERT_NE(Main, nullptr);
    ASSERT_EQ(App->MainForm, Main);
    SetBounds(Main, 40, 40, 400, 300);
    Show(Main);
    HWND Wnd = Handle(Main);
    ASSERT_NE(Wnd, nullptr);
    void* Class = *static_cast<void**>(Main);
    void** Cell = FindDmtField(Class, WM_SETTINGCHANGE);
    ASSERT_NE(Cell, nullptr);
    void* OwnHandler = *Cell;

    // Without a main form the patch fails and writes nothing.
    ResetRegistry();
    App->MainForm = nullptr;
    WMSettingsChangeFix::Install();
    App->MainForm = Main;
    EXPECT_EQ(PatchState(kPatchId), "failed ");
    EXPECT_EQ(*Cell, OwnHandler);

    const struct {
        int State;
        UINT ShowCmd;
    } kStates[] = {{SW_MAXIMIZE, SW_SHOWMAXIMIZED}, {SW_MINIMIZE, SW_SHOWMINIMIZED}};
    for (const auto& S : kStates) {
        SCOPED_TRACE(S.State);
        const TOutcome Before = SettingChange(Wnd, S.State);
        EXPECT_FALSE(Before.Kept);
        EXPECT_EQ(Before.ShowCmd, UINT(SW_SHOWNORMAL));
        EXPECT_EQ(Before.FormHandled, 1);
        EXPECT_EQ(Before.OwnRestores, 1);
    }

    ResetRegistry();
    WMSettingsChangeFix::Install();
    ASSERT_EQ(PatchState(kPatchId), "applied");
    EXPECT_NE(*Cell, OwnHandler);
    for (const auto& S : kStates) {
        SCOPED_TRACE(S.State);
        const TOutcome After = SettingChange(Wnd, S.State);
        EXPECT_TRUE(After.Kept);
        EXPECT_EQ(After.ShowCmd, S.ShowCmd);
        EXPECT_EQ(After.FormHandled, 1);
        EXPECT_EQ(After.OwnRestores, 0);
    }

    // Unloading puts the form's own handler back: the window is restored again.
    WMSettingsChangeFix::Uninstall();
    EXPECT_EQ(*Cell, OwnHandler);
    const TOutcome Restored = SettingChange(Wnd, SW_MAXIMIZE);
    EXPECT_FALSE(Restored.Kept);
    EXPECT_EQ(Restored.OwnRestores, 1);

    App->MainForm = nullptr;
    Free(Main);
}

} // namespace
