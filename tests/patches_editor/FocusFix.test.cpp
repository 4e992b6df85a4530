// "Editor.FocusFix" on the stand-in vcl140.bpl: the hook is added to the application's main-window
// hooks; WM_ACTIVATEAPP posts the private activation message, which activates the active form; no
// message is consumed; finalization removes the hook.
#include "tests/support/PatchFixture.h"

#include "patches/ide/EditorPatches.h"

#include <gtest/gtest.h>

#include <vector>

using namespace testsupport;

namespace {

const wchar_t kVcl[] = L"vcl140.bpl";
constexpr UINT kActivateForm = 0x61D;

int Hooks() { return StandIn<int (*)()>(kVcl, "StandInWindowHookCount")(); }
void ActiveForm(int Kind) { StandIn<void (*)(int)>(kVcl, "StandInSetActiveForm")(Kind); }
void Dispatch(UINT Msg, WPARAM W) { StandIn<LRESULT (*)(UINT, WPARAM, LPARAM)>(kVcl, "StandInDispatchAppMessage")(Msg, W, 0); }

// The application's messages that were waiting, run through its window procedure.
std::vector<UINT> Pump()
{
    std::vector<UINT> Out(32);
    int N = StandIn<int (*)(UINT*, int)>(kVcl, "StandInPumpAppMessages")(Out.data(), 32);
    Out.resize(static_cast<size_t>(N < 32 ? N : 32));
    return Out;
}

// The activation message as the application sees it after WM_ACTIVATEAPP(WParam).
bool PostsActivation(WPARAM W)
{
    Pump();
    Dispatch(WM_ACTIVATEAPP, W);
    for (UINT M : Pump())
        if (M == kActivateForm) return true;
    return false;
}

} // namespace

TEST(FocusFix, ActivationOfTheAppReachesTheActiveForm)
{
    ASSERT_NE(LoadStandIn(kVcl), nullptr);
    ActiveForm(2);
    EXPECT_FALSE(PostsActivation(1)); // unpatched: nothing follows WM_ACTIVATEAPP
    const int Before = Hooks();

    // Without the application object the patch cannot hook: failed, nothing added.
    ResetRegistry();
    StandIn<void (*)(int)>(kVcl, "StandInDestroyApplication")(1);
    EditorFocusFix::Install();
    StandIn<void (*)(int)>(kVcl, "StandInDestroyApplication")(0);
    EXPECT_EQ(PatchState(L"Editor.FocusFix"), "failed ");
    EXPECT_EQ(Hooks(), Before);

    ResetRegistry();
    EditorFocusFix::Install();
    ASSERT_EQ(PatchState(L"Editor.FocusFix"), "applied");
    EXPECT_EQ(Hooks(), Before + 1);

    // Activated, with an active form whose window exists: the private message follows, and neither
    // message is consumed by the hook.
    ResetCounter(kVcl, "AppDefaultHandled");
    EXPECT_TRUE(PostsActivation(1));
    EXPECT_EQ(Counter(kVcl, "AppDefaultHandled"), 2);
    // With a display the form is really made the active window.
    HWND Form = StandIn<HWND (*)()>(kVcl, "StandInActiveFormHandle")();
    if (IsWindow(Form)) {
        EXPECT_EQ(GetActiveWindow(), Form);
    }

    EXPECT_FALSE(PostsActivation(0)); // deactivated
    ActiveForm(1);
    EXPECT_FALSE(PostsActivation(1)); // the form's window is not made yet
    ActiveForm(0);
    EXPECT_FALSE(PostsActivation(1)); // no active form
    ResetCounter(kVcl, "AppDefaultHandled");
    Dispatch(kActivateForm, 0);       // the private message without a form: passed on, nothing else
    EXPECT_EQ(Counter(kVcl, "AppDefaultHandled"), 1);

    EditorFocusFix::Finalize();
    EXPECT_EQ(Hooks(), Before);
    ActiveForm(2);
    EXPECT_FALSE(PostsActivation(1));
}
