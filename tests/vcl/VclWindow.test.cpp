// The stand-in VCL with real windows under a virtual display: host-side calls build a form with a
// panel, a button, a list box and an edit; Win32 reports the window tree, bounds and focus the
// controls hold; a patched message handler changes what the list box window does; modal forms end
// by ModalResult and by the watcher.
#include "tests/support/VclHost.h"

#include "engine/ClassTables.h"
#include "tests/support/WindowTest.h"

#include <gtest/gtest.h>

using namespace vcl;
using namespace vclhost;
using namespace testsupport;
using vclforms::TMessage;

namespace {

HWND MainWindow = nullptr;
bool MainEnabledDuringModal = true;
void RecordMainEnabled(void*, void*) { MainEnabledDuringModal = IsWindowEnabled(MainWindow) != 0; }

class VclWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HasDisplay()) GTEST_SKIP() << "no display";
    }
};

// The test form: a panel holding a button, a list box with five items, an edit.
struct TTestForm {
    void *Form, *Panel, *Button, *List, *Edit;
    TTestForm()
    {
        Form = CreateForm();
        SetText(Form, L"Stand-in form");
        SetBounds(Form, 100, 80, 400, 300);
        SetClientSize(Form, 420, 260);
        Panel = Create("@Extctrls@TPanel@", Form);
        SetParent(Panel, Form);
        SetBounds(Panel, 8, 8, 200, 100);
        SetText(Panel, L"Panel");
        Button = Create("@Stdctrls@TButton@", Form);
        SetParent(Button, Panel);
        SetBounds(Button, 10, 60, 75, 25);
        SetText(Button, L"OK");
        List = Create("@Stdctrls@TListBox@", Form);
        SetParent(List, Form);
        SetBounds(List, 220, 8, 180, 200);
        for (const wchar_t* I : {L"zero", L"one", L"two", L"three", L"four"}) AddItem(List, I);
        Edit = Create("@Stdctrls@TEdit@", Form);
        SetParent(Edit, Form);
        SetBounds(Edit, 8, 120, 150, 21);
    }
    ~TTestForm() { Free(Form); }
};

// A click on list item Index, as the mouse sends it.
void ClickItem(HWND List, int Index)
{
    RECT R;
    SendMessageW(List, LB_GETITEMRECT, WPARAM(Index), reinterpret_cast<LPARAM>(&R));
    const LPARAM At = MAKELPARAM(R.left + 4, (R.top + R.bottom) / 2);
    SendMessageW(List, WM_LBUTTONDOWN, MK_LBUTTON, At);
    SendMessageW(List, WM_LBUTTONUP, 0, At);
}

int Swallowed = 0;
void SwallowMouseDown(void*, TMessage*) { ++Swallowed; }

} // namespace

TEST_F(VclWindow, FormTreeBoundsAndFocusMatchWin32)
{
    TTestForm T;
    Show(T.Form);
    ProcessMessages();
    HWND Form = Handle(T.Form), Panel = Handle(T.Panel), Button = Handle(T.Button), List = Handle(T.List),
         Edit = Handle(T.Edit);

    TWindowInfo F = Inspect(Form);
    EXPECT_EQ(F.ClassName, L"TForm");
    EXPECT_EQ(F.Text, L"Stand-in form");
    EXPECT_TRUE(F.Visible);
    EXPECT_EQ(GetWindow(Form, GW_OWNER), Application()->Handle);
    EXPECT_EQ(F.Client.right, 420);
    EXPECT_EQ(F.Client.bottom, 260);
    EXPECT_EQ(F.Window.left, 100);
    EXPECT_EQ(F.Window.top, 80);
    auto* FR = static_cast<TCustomFormRec*>(T.Form);
    EXPECT_EQ(FR->Width, F.Window.right - F.Window.left);
    EXPECT_EQ(FR->Height, F.Window.bottom - F.Window.top);

    EXPECT_EQ(ChildWindows(Form).size(), 3u);
    struct Case {
        HWND Wnd, Parent;
        const wchar_t* Class;
        RECT Bounds;
    } const Cases[] = {
        {Panel, Form, L"TPanel", {8, 8, 208, 108}},
        {Button, Panel, L"TButton", {10, 60, 85, 85}},
        {List, Form, L"TListBox", {220, 8, 400, 208}},
        {Edit, Form, L"TEdit", {8, 120, 158, 141}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(C.Class)));
        TWindowInfo I = Inspect(C.Wnd);
        EXPECT_EQ(I.Parent, C.Parent);
        EXPECT_EQ(I.ClassName, C.Class);
        EXPECT_TRUE(I.Visible);
        EXPECT_EQ(I.InParent.left, C.Bounds.left);
        EXPECT_EQ(I.InParent.top, C.Bounds.top);
        EXPECT_EQ(I.InParent.right, C.Bounds.right);
        EXPECT_EQ(I.InParent.bottom, C.Bounds.bottom);
    }
    EXPECT_EQ(Inspect(Button).Text, L"OK");
    EXPECT_EQ(SendMessageW(List, LB_GETCOUNT, 0, 0), 5);

    // Moving a control through its class table moves its window; the bounds fields follow.
    SetBounds(T.Button, 20, 50, 90, 30);
    TWindowInfo B = Inspect(Button);
    EXPECT_EQ(B.InParent.left, 20);
    EXPECT_EQ(B.InParent.bottom, 80);
    EXPECT_EQ(static_cast<TControlRec*>(T.Button)->Width, 90);

    SetFocus(T.Edit);
    EXPECT_EQ(GetFocus(), Edit);
    EXPECT_TRUE(HostCall<bool(void*)>(Export("@Controls@TWinControl@Focused$qqrv"), T.Edit));
    EXPECT_EQ(Screen()->ActiveForm, T.Form);
    EXPECT_TRUE(TakeScreenshot("form"));

    // Taken off its parent the edit loses its window; given a parent with a window, it gets a new one
    // there.
    SetParent(T.Edit, nullptr);
    EXPECT_FALSE(IsWindow(Edit));
    EXPECT_EQ(static_cast<TWinControlRec*>(T.Edit)->Handle, nullptr);
    SetParent(T.Edit, T.Panel);
    Edit = static_cast<TWinControlRec*>(T.Edit)->Handle;
    ASSERT_TRUE(IsWindow(Edit));
    EXPECT_EQ(GetParent(Edit), Panel);
    EXPECT_EQ(ChildWindows(Form).size(), 2u);
    SetFocus(T.List);
    EXPECT_EQ(GetFocus(), List);
}

// WM_LBUTTONDOWN reaches the list box's handler in its dynamic-method table, which lets the
// LISTBOX window select the item; with the slot replaced (the engine's ReplaceDmtField) the click
// no longer selects; restored, it does again. A message no table handles reaches DefaultHandler and
// the window's own procedure.
TEST_F(VclWindow, PatchedMessageHandlerChangesWhatTheWindowDoes)
{
    TTestForm T;
    Show(T.Form);
    HWND List = Handle(T.List);
    ResetCounter("ListBoxMouseDowns");
    ClickItem(List, 2);
    EXPECT_EQ(SendMessageW(List, LB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(ItemIndex(T.List), 2);
    EXPECT_EQ(Counter("ListBoxMouseDowns"), 1);

    void* ListClass = const_cast<void*>(Class("@Stdctrls@TListBox@"));
    void* Host = ReplaceDmtField(ListClass, WM_LBUTTONDOWN, RegisterEntry<&SwallowMouseDown>());
    ASSERT_NE(Host, nullptr);
    Swallowed = 0;
    ClickItem(List, 4);
    EXPECT_EQ(Swallowed, 1);
    EXPECT_EQ(SendMessageW(List, LB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(Counter("ListBoxMouseDowns"), 1);
    ASSERT_NE(ReplaceDmtField(ListClass, WM_LBUTTONDOWN, Host), nullptr);
    ClickItem(List, 4);
    EXPECT_EQ(SendMessageW(List, LB_GETCURSEL, 0, 0), 4);
    EXPECT_EQ(Counter("ListBoxMouseDowns"), 2);

    ResetCounter("WinControlDefaultHandled");
    SendMessageW(Handle(T.Edit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"typed"));
    EXPECT_GE(Counter("WinControlDefaultHandled"), 1);
    EXPECT_EQ(GetText(T.Edit), L"typed");
}

// ShowModal runs until ModalResult is set: by a button with a modal result (a real click message
// posted before the loop starts), and by the watcher's WM_CLOSE (mrCancel). The other windows are
// disabled only while the modal form runs.
TEST_F(VclWindow, ModalFormEndsByModalResultAndByTheWatcher)
{
    TTestForm Main;
    Show(Main.Form);
    HWND MainWnd = Handle(Main.Form);

    void* Dialog = CreateForm();
    SetText(Dialog, L"Dialog");
    static_cast<TCustomFormRec*>(Dialog)->BorderStyle = bsDialog;
    void* Ok = Create("@Stdctrls@TButton@", Dialog);
    SetParent(Ok, Dialog);
    SetText(Ok, L"OK");
    HostCall<void(void*, int)>(Export("@Stdctrls@TButton@SetModalResult$qqri"), Ok, mrOk);
    static_cast<TButtonRec*>(Ok)->OnClick = TMethod{RegisterEntry<&RecordMainEnabled>(), nullptr};
    MainWindow = MainWnd;
    {
        TModalWatcher Watch(GetCurrentThreadId(), 10000);
        PostMessageW(Handle(Ok), BM_CLICK, 0, 0);
        EXPECT_EQ(ShowModal(Dialog), mrOk);
        EXPECT_FALSE(Watch.Fired());
    }
    EXPECT_FALSE(MainEnabledDuringModal); // the other windows are disabled while the dialog runs
    EXPECT_FALSE(IsWindowVisible(Handle(Dialog)));
    EXPECT_TRUE(IsWindowEnabled(MainWnd));
    EXPECT_EQ(Inspect(Handle(Dialog)).Style & WS_THICKFRAME, 0);

    {
        TModalWatcher Watch(GetCurrentThreadId(), 300);
        EXPECT_EQ(ShowModal(Dialog), mrCancel);
        EXPECT_TRUE(Watch.Fired());
    }
    EXPECT_TRUE(IsWindowEnabled(MainWnd));
    Free(Dialog);
}

namespace {
int Clicks = 0;
void CountClick(void*, void*) { ++Clicks; }
} // namespace

// A form's main menu is its window's menu bar; a key pressed in any control of the form reaches
// the menu's shortcuts, and a menu command (WM_COMMAND from the menu) clicks the item.
TEST_F(VclWindow, FormMenuTakesShortCutsAndCommands)
{
    TTestForm T;
    void* Menu = Create("@Menus@TMainMenu@", T.Form);
    void* Item = Create("@Menus@TMenuItem@", T.Form);
    HostCall<void(void*, void*)>(Export("@Menus@TMenuItem@Add$qqrp15Menus@TMenuItem"), static_cast<TMenuRec*>(Menu)->Items, Item);
    HostCall<void(void*, uint16_t)>(Export("@Menus@TMenuItem@SetShortCut$qqrus"), Item, uint16_t(scCtrl | 'K'));
    static_cast<TMenuItemRec*>(Item)->OnClick = TMethod{RegisterEntry<&CountClick>(), nullptr};
    HostCall<void(void*, void*)>(Export("@Forms@TCustomForm@SetMenu$qqrp15Menus@TMainMenu"), T.Form, Menu);
    Show(T.Form);
    HWND Form = Handle(T.Form);
    EXPECT_EQ(GetMenu(Form), HostCall<HMENU(void*)>(Export("@Menus@TMenu@GetHandle$qqrv"), Menu));

    Clicks = 0;
    BYTE Keys[256] = {};
    Keys[VK_CONTROL] = 0x80;
    SetKeyboardState(Keys);
    SendMessageW(Handle(T.Edit), WM_KEYDOWN, 'K', 1);
    EXPECT_EQ(Clicks, 1);
    Keys[VK_CONTROL] = 0;
    SetKeyboardState(Keys);
    SendMessageW(Handle(T.Edit), WM_KEYDOWN, 'K', 1); // plain K: the edit's
    EXPECT_EQ(Clicks, 1);
    SendMessageW(Form, WM_COMMAND, MAKEWPARAM(static_cast<TMenuItemRec*>(Item)->Command, 0), 0);
    EXPECT_EQ(Clicks, 2);
    EXPECT_TRUE(TakeScreenshot("menu"));
}
