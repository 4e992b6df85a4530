// "IDE.Designer.SmallErrorDlgs" under a virtual display: delphicoreide140's recover-inheritance and
// read-error dialogs shown modally, unpatched and patched, read through Win32 while they run
// (styles, captions, texts, list items, enabled and visible states, control rectangles before and
// after the dialog is resized) and answered with a button. A class whose instance size is not the
// layout's leaves the patch failed with nothing written.
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"
#include "tests/support/VclHost.h"
#include "tests/support/WindowTest.h"

#include "delphi/ClassTable.h"
#include "delphi/FormErrorDialogs.h"
#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"
#include "patches/ide/IdeCommandPatches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;
using namespace vcl;

namespace {

// Both the failed and the applied installs are looked up in the registry under this id.
const wchar_t kPatchId[] = L"IDE.Designer.SmallErrorDlgs";
// Two different amounts, so a control that grows or moves along the wrong axis fails the checks.
constexpr int kGrowW = 100, kGrowH = 60;

// What a callback saw of a shown dialog.
struct TSeen {
    // The defaults are chosen partly to fail a check if the callback never ran: the style has no
    // WS_SYSMENU, and ListEnabled is true where false is expected.
    LONG Style = 0;
    std::wstring Caption, Message;
    SIZE Client{};
    std::vector<std::wstring> Items;
    // LB_GETCURSEL answers -1 for "no selection", so -2 means that the list was not asked at all.
    int ListSel = -2, ChoiceSel = -2;
    bool ListEnabled = true, ListButtonEnabled = false, OptionalVisible = false;
    HWND ButtonParent = nullptr;
    // The indexes follow the Tracked array of the callback that filled them, so the checks depend
    // on that order. A control on a panel has coordinates relative to the panel, not to the
    // dialog.
    std::vector<RECT> Before, After; // control rectangles in their parents, before and after the resize
    // Both stay empty when the buttons sit directly on the dialog.
    RECT PanelBefore{}, PanelAfter{};
};
// The shown-callback is a plain function pointer without a context argument, so it reports through
// this global. Each callback clears it first, and the check functions read it after the modal call
// has returned.
TSeen Seen;
// For the recover dialog 0 is OK and anything else Cancel; for the read-error dialog it is the
// index into Buttons.
int ClickIndex = 0;          // which answer the callback clicks
bool RaiseInDialog = false;  // the callback raises a host exception instead

// Reads the texts in list order. A failing LB_GETCOUNT gives -1, so the loop does not run and the
// result is empty. LB_GETTEXT takes no length limit, so test items have to fit into 255
// characters.
std::vector<std::wstring> Items(HWND List)
{
    std::vector<std::wstring> R;
    for (LRESULT I = 0, N = SendMessageW(List, LB_GETCOUNT, 0, 0); I < N; ++I) {
        wchar_t B[256]{};
        SendMessageW(List, LB_GETTEXT, WPARAM(I), reinterpret_cast<LPARAM>(B));
        R.push_back(B);
    }
    return R;
}
// A client rectangle starts at 0,0, so right and bottom are already the width and height.
SIZE ClientOf(HWND W)
{
    RECT R;
    GetClientRect(W, &R);
    return {R.right, R.bottom};
}
HWND H(void* Control) { return vclhost::Handle(Control); }
// Enlarges the outer window; the frame keeps its thickness, so the client area grows by the same
// 100 by 60. The zero position is ignored because of SWP_NOMOVE. SetWindowPos returns after the
// size messages were handled, so the new control rectangles can be read at once.
void Grow(HWND Dlg)
{
    RECT R;
    GetWindowRect(Dlg, &R);
    SetWindowPos(Dlg, nullptr, 0, 0, R.right - R.left + kGrowW, R.bottom - R.top + kGrowH, SWP_NOMOVE | SWP_NOZORDER);
}
// Comes last in a callback, since the click ends the dialog and its controls can no longer be
// read.
void Answer(void* Button)
{
    // Raised from inside the modal show, so the exception has to pass through the code that
    // created the dialog.
    if (RaiseInDialog) RaiseHostException(RtlClass::Exception(), L"failed while shown");
    SendMessageW(H(Button), BM_CLICK, 0, 0);
}

// Runs while the dialog is modal: record everything, resize, record the rectangles again, then
// answer. The state is taken before Grow so that the client size and Before describe the dialog as
// it opened.
void OnRecoverShown(void* Form, HWND Wnd)
{
    auto* D = static_cast<TRecoverFormInheritenceRec*>(Form);
    Seen = {};
    Seen.Style = GetWindowLongW(Wnd, GWL_STYLE);
    Seen.Caption = Inspect(Wnd).Text;
    Seen.Message = Inspect(H(D->Message)).Text;
    Seen.Client = ClientOf(Wnd);
    Seen.Items = Items(H(D->List));
    Seen.ListSel = int(SendMessageW(H(D->List), LB_GETCURSEL, 0, 0));
    Seen.ChoiceSel = int(SendMessageW(H(D->Choice), LB_GETCURSEL, 0, 0));
    Seen.ListEnabled = IsWindowEnabled(H(D->List));
    Seen.ListButtonEnabled = IsWindowEnabled(H(D->ListButton));
    // IsWindowVisible also requires visible parents, so this is meaningful only once the dialog
    // itself is shown.
    Seen.OptionalVisible = IsWindowVisible(H(D->Optional));
    // The order is fixed by CheckRecover: entry 4 has to be the OK button, and the rows of kMoves
    // follow the same sequence.
    void* Tracked[] = {D->Message, D->List, D->Bevel, D->CancelButton, D->OkButton, D->Choice};
    for (void* C : Tracked) Seen.Before.push_back(Inspect(H(C)).InParent);
    Grow(Wnd);
    for (void* C : Tracked) Seen.After.push_back(Inspect(H(C)).InParent);
    Answer(ClickIndex ? D->CancelButton : D->OkButton);
}

void OnReadErrorShown(void* Form, HWND Wnd)
{
    auto* D = static_cast<TReadErrorDlgRec*>(Form);
    Seen = {};
    Seen.Style = GetWindowLongW(Wnd, GWL_STYLE);
    Seen.Caption = Inspect(Wnd).Text;
    Seen.Message = Inspect(H(D->Message)).Text;
    Seen.Client = ClientOf(Wnd);
    // The parent tells the two layouts apart: the dialog itself, or a panel that holds the
    // buttons.
    Seen.ButtonParent = GetParent(H(D->Buttons[0]));
    // CheckReadError relies on this order: the buttons at 0 to 2, the content at 3, the message at
    // 4.
    void* Tracked[] = {D->Buttons[0], D->Buttons[1], D->Buttons[2], D->Content, D->Message};
    for (void* C : Tracked) Seen.Before.push_back(Inspect(H(C)).InParent);
    if (Seen.ButtonParent != Wnd) Seen.PanelBefore = Inspect(Seen.ButtonParent).InParent;
    Grow(Wnd);
    for (void* C : Tracked) Seen.After.push_back(Inspect(H(C)).InParent);
    if (Seen.ButtonParent != Wnd) Seen.PanelAfter = Inspect(Seen.ButtonParent).InParent;
    Answer(D->Buttons[ClickIndex]);
}

using TOnShown = void (*)(void (*)(void*, HWND));
using TRecover = int (*)(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, bool);
using TReadError = int (*)(const wchar_t*, const wchar_t*);

int Width(const RECT& R) { return R.right - R.left; }
int Height(const RECT& R) { return R.bottom - R.top; }

// Made from the first three arguments of the Recover call: the missing TBase, the replacement
// TForm and the form Form2.
const wchar_t kRecoverText[] = L"The form 'Form2' inherits from 'TBase', which cannot be found. Its inheritance can be replaced by 'TForm'.";
// The message passed in stands in the middle and the form's name does not occur, so one text
// serves all three names.
const wchar_t kReadText[] = L"Error reading form: Property Foo does not exist. Ignore the error and continue?";

struct TRecoverCase {
    const wchar_t* D;
    bool E;
    std::vector<std::wstring> Items;
};
// The quoted "Label 1" has to arrive as one item, with its space and without the quotes. The empty
// D checks the dialog with an empty list, together with E set.
const TRecoverCase kRecoverCases[] = {
    {L"Button1,\"Label 1\",Edit1", false, {L"Button1", L"Label 1", L"Edit1"}},
    {L"", true, {}},
};

// Runs every recover-inheritance case; Patched tells what the layout must show.
void CheckRecover(bool Patched)
{
    // The same answers, texts and states are expected in both modes; Patched changes only the
    // frame, the sizes and the reaction to a resize.
    auto Recover = StandIn<TRecover>(formdlgs::kDelphiCore, "StandInRecoverInheritance");
    StandIn<TOnShown>(formdlgs::kVcl, "StandInOnShowModal")(&OnRecoverShown);
    for (const auto& C : kRecoverCases)
        for (int Click : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "D '" << testing::PrintToString(std::wstring(C.D)) << "' E " << C.E << " click " << Click);
            // Reset for every run, so the zero expected below proves that this very dialog was
            // freed.
            ResetCounter(formdlgs::kDelphiCore, "ErrorDialogsAlive");
            ClickIndex = Click;
            {
                // Limits a dialog that nobody answers to ten seconds. The block ends the watcher
                // before the results are checked.
                TModalWatcher Watcher(GetCurrentThreadId(), 10000);
                EXPECT_EQ(Recover(L"TBase", L"TForm", L"Form2", C.D, C.E), Click ? mrCancel : mrOk);
                EXPECT_FALSE(Watcher.Fired());
            }
            EXPECT_EQ(Counter(formdlgs::kDelphiCore, "ErrorDialogsAlive"), 0);
            EXPECT_EQ(Seen.Message, kRecoverText);
            EXPECT_EQ(Seen.Items, C.Items);
            EXPECT_FALSE(Seen.ListEnabled);
            EXPECT_EQ(Seen.ListButtonEnabled, *C.D != 0);
            // With items the first one is selected; an empty list reports -1.
            EXPECT_EQ(Seen.ListSel, *C.D ? 0 : -1);
            EXPECT_EQ(Seen.ChoiceSel, 1);
            EXPECT_EQ(Seen.OptionalVisible, !C.E);
            // WS_THICKFRAME is the sizeable border, the visible sign of the patched dialog.
            EXPECT_EQ((Seen.Style & WS_THICKFRAME) != 0, Patched);
            EXPECT_TRUE(Seen.Style & WS_SYSMENU);
            EXPECT_FALSE(Seen.Style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
            ASSERT_EQ(Seen.Before.size(), 6u);
            // Entry 4 of Tracked is the OK button.
            const RECT& Ok = Seen.Before[4];
            if (Patched) { // 8 pixels right of and below the corner button, then 200 wider
                // Patched, the button ends at 277 + 75 + 200 = 552 and the client area is 560
                // wide. Unpatched it ends at 352 in a client area of 360, so the right margin is 8
                // either way.
                EXPECT_EQ(Seen.Client.cx, Ok.right + 8);
                EXPECT_EQ(Ok.right, 277 + 75 + 200);
                EXPECT_EQ(Seen.Client.cy, Ok.bottom + 8);
            } else {
                EXPECT_EQ(Seen.Client.cx, 360);
                EXPECT_EQ(Ok.right, 277 + 75);
            }
            // After the resize: {dx left, dy top, dw, dh} per tracked control.
            const int G = Patched ? 1 : 0;
            // Rows follow Tracked: the message grows both ways, the list only widens, the bevel
            // moves down and widens, both buttons keep their size and move with the corner, and
            // the choice stays. Unpatched, G is 0 and every expected change becomes 0.
            const int kMoves[6][4] = {{0, 0, kGrowW, kGrowH}, {0, 0, kGrowW, 0}, {0, kGrowH, kGrowW, 0},
                                      {kGrowW, kGrowH, 0, 0}, {kGrowW, kGrowH, 0, 0}, {0, 0, 0, 0}};
            for (size_t I = 0; I < 6; ++I) {
                SCOPED_TRACE(I);
                const RECT &B = Seen.Before[I], &A = Seen.After[I];
                EXPECT_EQ(A.left - B.left, G * kMoves[I][0]);
                EXPECT_EQ(A.top - B.top, G * kMoves[I][1]);
                EXPECT_EQ(Width(A) - Width(B), G * kMoves[I][2]);
                EXPECT_EQ(Height(A) - Height(B), G * kMoves[I][3]);
            }
        }
    // Detaches the callback, which would otherwise treat the next modal form as a recover dialog
    // and read it through the wrong record.
    StandIn<TOnShown>(formdlgs::kVcl, "StandInOnShowModal")(nullptr);
}

void CheckReadError(bool Patched)
{
    auto ReadError = StandIn<TReadError>(formdlgs::kDelphiCore, "StandInReadError");
    StandIn<TOnShown>(formdlgs::kVcl, "StandInOnShowModal")(&OnReadErrorShown);
    const struct {
        const wchar_t* Name;
        const wchar_t* PatchedCaption;
    } kCases[] = {{L"Form1", L"Error Reading Form: 'Form1'"}, {L"", L"Error Reading Form"}, {L"O'Brien", L"Error Reading Form: 'O''Brien'"}};
    // The expected modal result of each button, indexed like Buttons.
    const int kResults[] = {5, 8, mrCancel};
    for (const auto& C : kCases)
        for (int Click : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << testing::PrintToString(std::wstring(C.Name)) << " click " << Click);
            ResetCounter(formdlgs::kDelphiCore, "ErrorDialogsAlive");
            ClickIndex = Click;
            {
                TModalWatcher Watcher(GetCurrentThreadId(), 10000);
                EXPECT_EQ(ReadError(L"Property Foo does not exist", C.Name), kResults[Click]);
                EXPECT_FALSE(Watcher.Fired());
            }
            EXPECT_EQ(Counter(formdlgs::kDelphiCore, "ErrorDialogsAlive"), 0);
            EXPECT_EQ(Seen.Caption, Patched ? C.PatchedCaption : L"Error Reading Form");
            EXPECT_EQ(Seen.Message, kReadText);
            EXPECT_EQ((Seen.Style & WS_THICKFRAME) != 0, Patched);
            EXPECT_TRUE(Seen.Style & WS_SYSMENU);
            EXPECT_FALSE(Seen.Style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
            ASSERT_EQ(Seen.Before.size(), 5u);
            if (!Patched) {
                // The unpatched dialog has no panel layout to check; it is enough that no right
                // edge follows the resize.
                for (size_t I = 0; I < 5; ++I) EXPECT_EQ(Seen.After[I].right, Seen.Before[I].right) << I;
                continue;
            }
            // The panel: the bottom strip of the client area, a button and 4 pixels high.
            const RECT& P = Seen.PanelBefore;
            // The panel and the client size are both in the dialog's coordinates, so they compare
            // directly.
            EXPECT_EQ(P.left, 0);
            EXPECT_EQ(P.right, Seen.Client.cx);
            EXPECT_EQ(P.bottom, Seen.Client.cy);
            EXPECT_EQ(Height(P), 25 + 4);
            EXPECT_EQ(Seen.PanelAfter.bottom, Seen.Client.cy + kGrowH);
            EXPECT_EQ(Width(Seen.PanelAfter), Seen.Client.cx + kGrowW);
            // Buttons on the panel, top 2: third := W - w3 - 8, second := W - w3 - w2 - 12,
            // first := W - w3 - w2 - w1 - 16; they follow the panel's right edge.
            const int W = Width(P), kLefts[] = {W - 3 * 75 - 16, W - 2 * 75 - 12, W - 75 - 8};
            // With a panel 400 wide and buttons of 75 the left edges are 159, 238 and 317. That
            // leaves gaps of 4 between the buttons and 8 at the right edge.
            for (int I = 0; I < 3; ++I) {
                SCOPED_TRACE(I);
                EXPECT_EQ(Seen.Before[I].left, kLefts[I]);
                EXPECT_EQ(Seen.Before[I].top, 2);
                // The panel widens by kGrowW and the buttons move by the same amount. Their top
                // stays 2 because it is measured within the panel, which itself moved down.
                EXPECT_EQ(Seen.After[I].left, kLefts[I] + kGrowW);
                EXPECT_EQ(Seen.After[I].top, 2);
            }
            // The content fills the rest within its margins (3), the message the content within 8.
            const RECT& Content = Seen.Before[3];
            EXPECT_EQ(Content.left, 3);
            EXPECT_EQ(Content.top, 3);
            EXPECT_EQ(Content.right, Seen.Client.cx - 3);
            // The content and the panel share the dialog as parent, so the content's bottom can be
            // compared with the panel's top.
            EXPECT_EQ(Content.bottom, P.top - 3);
            // Relative to the content, hence the comparison with its width and height rather than
            // with its edges.
            const RECT& Msg = Seen.Before[4];
            EXPECT_EQ(Msg.left, 8);
            EXPECT_EQ(Msg.top, 8);
            EXPECT_EQ(Msg.right, Width(Content) - 8);
            EXPECT_EQ(Msg.bottom, Height(Content) - 8);
            EXPECT_EQ(Width(Seen.After[4]) - Width(Msg), kGrowW);
            EXPECT_EQ(Height(Seen.After[4]) - Height(Msg), kGrowH);
        }
    StandIn<TOnShown>(formdlgs::kVcl, "StandInOnShowModal")(nullptr);
}

// One test with a fixed order: the unpatched checks, the failing installs, then the real install.
// The patch is not taken out again, so nothing that needs the unpatched dialogs may follow it.
TEST(ErrorDialogs, LargerSizeableDialogsWithTheSameAnswersPatched)
{
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    ASSERT_NE(LoadStandIn(formdlgs::kDelphiCore), nullptr);
    CheckRecover(false);
    CheckReadError(false);

    // A host class whose instance size is not the layout's: failed, nothing written.
    HMODULE Core = GetModuleHandleW(formdlgs::kDelphiCore);
    auto* Setup = reinterpret_cast<uint8_t*>(GetProcAddress(Core, formdlgs::kRecoverSetup));
    auto* ReadErr = reinterpret_cast<uint8_t*>(GetProcAddress(Core, formdlgs::kFormReadError));
    // One class is broken at a time, and either one alone has to keep both entry points untouched.
    for (const char* Class : {formdlgs::kRecoverClass, formdlgs::kReadErrorClass}) {
        SCOPED_TRACE(Class);
        // The exported symbol is the class pointer; the instance size is a field at a fixed offset
        // from it.
        auto* Size = reinterpret_cast<uint8_t*>(GetProcAddress(Core, Class)) + vmt::InstanceSize;
        TBrokenByte Broken(Size);
        TCodeSnapshot A(Setup, 16), B(ReadErr, 16);
        // Starts from an empty registry, so that PatchState reports this install and not the one
        // of the previous round.
        ResetRegistry();
        SmallDfmLoadErrorDlgsPatch::Install();
        EXPECT_EQ(PatchState(kPatchId), "failed ");
        EXPECT_TRUE(A.Unchanged());
        EXPECT_TRUE(B.Unchanged());
    }

    ResetRegistry();
    SmallDfmLoadErrorDlgsPatch::Install();
    ASSERT_EQ(PatchState(kPatchId), "applied");
    CheckRecover(true);
    CheckReadError(true);

    // A raise while the read-error dialog is shown still frees it.
    StandIn<TOnShown>(formdlgs::kVcl, "StandInOnShowModal")(&OnReadErrorShown);
    ResetCounter(formdlgs::kDelphiCore, "ErrorDialogsAlive");
    // Set only around this one call. Answer raises before it would click, so the value left in
    // ClickIndex does not matter.
    RaiseInDialog = true;
    THostException E;
    // HostTryExcept returns false when the body raised, and E then holds the exception until it is
    // released.
    EXPECT_FALSE(HostTryExcept([&] { StandIn<TReadError>(formdlgs::kDelphiCore, "StandInReadError")(L"x", L"F"); }, &E));
    RaiseInDialog = false;
    E.Release();
    EXPECT_EQ(Counter(formdlgs::kDelphiCore, "ErrorDialogsAlive"), 0);
    StandIn<TOnShown>(formdlgs::kVcl, "StandInOnShowModal")(nullptr);
}

} // namespace
