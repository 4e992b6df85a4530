// The stand-in VCL's class tables, object protocol, message dispatch and message loop, without a
// display: the host's calls through its exports, the engine reading and patching its tables.
#include "tests/support/VclHost.h"

#include "delphi/ClassTable.h"
#include "engine/ClassTables.h"

#include <gtest/gtest.h>

using namespace vcl;
using namespace vclhost;
using vclforms::TMessage;

namespace {

void* SlotOf(const void* Class, int Offset) { return ClassView(Class).Header(Offset); }

} // namespace

// Every exported class: its name, parent, instance size and own slot count as the layouts header
// says, and the slots that hold exported methods hold exactly the exported address.
TEST(VclClasses, TablesHaveTheHostShape)
{
    struct Case {
        const char* Export;
        const char* Name;
        const char* Parent; // nil: TPersistent of rtl140
        size_t Size;
        int Slots;
    } const Cases[] = {
        {"@Classes@TComponent@", "TComponent", nullptr, sizeof(TComponentRec), slot::ComponentCount},
        {"@Controls@TControl@", "TControl", "@Classes@TComponent@", sizeof(TControlRec), slot::ControlCount},
        {"@Controls@TWinControl@", "TWinControl", "@Controls@TControl@", sizeof(TWinControlRec), slot::WinControlCount},
        {"@Controls@TGraphicControl@", "TGraphicControl", "@Controls@TControl@", sizeof(TControlRec), slot::GraphicControlCount},
        {"@Forms@TCustomForm@", "TCustomForm", "@Controls@TWinControl@", sizeof(TCustomFormRec), slot::WinControlCount},
        {"@Forms@TForm@", "TForm", "@Forms@TCustomForm@", sizeof(TCustomFormRec), slot::WinControlCount},
        {"@Forms@TApplication@", "TApplication", "@Classes@TComponent@", sizeof(TApplicationRec), slot::ComponentCount},
        {"@Forms@TScreen@", "TScreen", "@Classes@TComponent@", sizeof(TScreenRec), slot::ComponentCount},
        {"@Extctrls@TPanel@", "TPanel", "@Controls@TWinControl@", sizeof(TCustomPanelRec), slot::WinControlCount},
        {"@Stdctrls@TStaticText@", "TStaticText", "@Controls@TWinControl@", sizeof(TWinControlRec), slot::WinControlCount},
        {"@Stdctrls@TButton@", "TButton", "@Controls@TWinControl@", sizeof(TButtonRec), slot::WinControlCount},
        {"@Stdctrls@TCustomLabel@", "TCustomLabel", "@Controls@TGraphicControl@", sizeof(TCustomLabelRec), slot::GraphicControlCount},
        {"@Stdctrls@TLabel@", "TLabel", "@Stdctrls@TCustomLabel@", sizeof(TCustomLabelRec), slot::GraphicControlCount},
        {"@Stdctrls@TCustomListBox@", "TCustomListBox", "@Controls@TWinControl@", sizeof(TCustomListBoxRec), slot::WinControlCount},
        {"@Stdctrls@TListBox@", "TListBox", "@Stdctrls@TCustomListBox@", sizeof(TCustomListBoxRec), slot::WinControlCount},
        {"@Stdctrls@TEdit@", "TEdit", "@Controls@TWinControl@", sizeof(TWinControlRec), slot::WinControlCount},
        {"@Graphics@TBitmap@", "TBitmap", "@Graphics@TGraphic@", sizeof(TBitmapRec), slot::GraphicCount},
        {"@Graphics@TCanvas@", "TCanvas", nullptr, sizeof(TCanvasRec), 3},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        ClassView V(Class(C.Export));
        EXPECT_EQ(V.Header(vmt::SelfPtr), V.Ref());
        EXPECT_EQ(V.Name(), C.Name);
        EXPECT_EQ(size_t(V.InstanceSize()), C.Size);
        EXPECT_EQ(V.VirtualMethodCount(), C.Slots);
        EXPECT_EQ(GetVirtualMethodCount(const_cast<void*>(V.Ref())), C.Slots);
        if (C.Parent) EXPECT_EQ(V.Parent().Ref(), Class(C.Parent));
        else EXPECT_EQ(V.Parent().Name(), "TPersistent");
        for (int I = 0; I < C.Slots; ++I) EXPECT_NE(V.VirtualMethod(I), nullptr) << "slot " << I;
    }
    const void* Form = Class("@Forms@TForm@");
    EXPECT_EQ(SlotOf(Form, 4 * slot::CreateParams), Export("@Forms@TCustomForm@CreateParams$qqrr22Controls@TCreateParams"));
    EXPECT_EQ(SlotOf(Form, 4 * slot::Create), Export("@Forms@TCustomForm@$bctr$qqrp18Classes@TComponent"));
    EXPECT_EQ(SlotOf(Form, vmt::Destroy), Export("@Forms@TCustomForm@$bdtr$qqrv"));
    EXPECT_EQ(SlotOf(Form, vmt::DefaultHandler), Export("@Controls@TWinControl@DefaultHandler$qqrpv"));
    EXPECT_EQ(GetDynamicMethod(const_cast<void*>(Form), WM_SETTINGCHANGE),
              Export("@Forms@TCustomForm@WMSettingChange$qqrr16Messages@TMessage"));
    EXPECT_NE(GetDynamicMethod(const_cast<void*>(Class("@Stdctrls@TCustomListBox@")), WM_LBUTTONDOWN), nullptr);
}

// Owned components go with their owner; a parented control goes with its parent; every block is
// given back. FindComponent ignores letter case.
TEST(VclClasses, OwnershipAndParentsFreeEverything)
{
    Free(CreateForm()); // the screen's form list, made with the first form, stays
    const long Before = LiveBlocks();
    void* Form = CreateForm();
    void* Panel = Create("@Extctrls@TPanel@", Form);
    void* Button = Create("@Stdctrls@TButton@", Form);
    void* Loose = Create("@Stdctrls@TEdit@"); // no owner: freed by its parent only
    SetParent(Panel, Form);
    SetParent(Button, Panel);
    SetParent(Loose, Panel);
    SetText(Button, L"OK");
    SetName(Button, L"OkButton");
    EXPECT_EQ(FindComponent(Form, L"okbutton"), Button);
    EXPECT_EQ(FindComponent(Form, L"Other"), nullptr);
    auto* B = static_cast<TButtonRec*>(Button);
    EXPECT_EQ(B->Owner, Form);
    EXPECT_EQ(B->Parent, Panel);
    EXPECT_EQ(B->Width, 75);
    EXPECT_EQ(GetText(Button), L"OK");
    EXPECT_TRUE(B->Visible);
    EXPECT_FALSE(B->Showing) << "no window shown";
    Free(Form);
    EXPECT_EQ(LiveBlocks(), Before);
}

namespace {
int Swallowed = 0;
void Swallow(void*, TMessage* M)
{
    ++Swallowed;
    M->Result = 77;
}
} // namespace

// Perform goes WindowProc -> Dispatch: the handler in the dynamic-method table (the button's
// reflected click), an unknown message the default handler; replacing the slot with the engine
// changes which code runs, and restoring it brings the host's back.
TEST(VclDispatch, MessagesReachTheirHandlersThroughTheTables)
{
    void* Form = CreateForm();
    void* Button = Create("@Stdctrls@TButton@", Form);
    SetParent(Button, Form);
    static_cast<TButtonRec*>(Button)->ModalResult = mrOk;

    ResetCounter("ButtonClicks");
    ResetCounter("WinControlDefaultHandled");
    Perform(Button, CN_COMMAND, MAKEWPARAM(0, BN_CLICKED));
    EXPECT_EQ(Counter("ButtonClicks"), 1);
    EXPECT_EQ(static_cast<TCustomFormRec*>(Form)->ModalResult, mrOk); // the button's result is its form's
    EXPECT_EQ(Counter("WinControlDefaultHandled"), 0);
    Perform(Button, 0x7FF0);
    EXPECT_EQ(Counter("WinControlDefaultHandled"), 1);

    void* ButtonClass = const_cast<void*>(Class("@Stdctrls@TButton@"));
    void* Old = ReplaceDmtField(ButtonClass, int16_t(CN_COMMAND), RegisterEntry<&Swallow>());
    ASSERT_NE(Old, nullptr);
    Swallowed = 0;
    EXPECT_EQ(Perform(Button, CN_COMMAND, MAKEWPARAM(0, BN_CLICKED)), 77);
    EXPECT_EQ(Swallowed, 1);
    EXPECT_EQ(Counter("ButtonClicks"), 1);
    EXPECT_EQ(ReplaceDmtField(ButtonClass, int16_t(CN_COMMAND), Old), RegisterEntry<&Swallow>());
    Perform(Button, CN_COMMAND, MAKEWPARAM(0, BN_CLICKED));
    EXPECT_EQ(Counter("ButtonClicks"), 2);

    // A replaced WindowProc sees every message first (the host's WindowProc property).
    auto* C = static_cast<TControlRec*>(Button);
    const TMethod Saved = C->WindowProc;
    C->WindowProc = TMethod{RegisterEntry<&Swallow>(), nullptr};
    EXPECT_EQ(Perform(Button, 0x7FF0), 77);
    EXPECT_EQ(Counter("WinControlDefaultHandled"), 1);
    C->WindowProc = Saved;
    Free(Form);
}

namespace {
std::vector<UINT> Seen;
UINT Claim = 0;
void OnMessage(void*, MSG* Msg, bool* Handled)
{
    Seen.push_back(Msg->message);
    if (Msg->message == Claim) *Handled = true;
}
} // namespace

// ProcessMessages: every message through OnMessage first; one it claims goes no further; WM_QUIT
// sets the terminate flag instead of being dispatched.
TEST(VclApplication, ProcessMessagesGoesThroughOnMessage)
{
    TApplicationRec* App = Application();
    ProcessMessages();
    App->OnMessage = TMethod{RegisterEntry<&OnMessage>(), nullptr};
    Seen.clear();
    Claim = WM_USER + 2;
    ResetCounter("AppDefaultHandled");
    PostThreadMessageW(GetCurrentThreadId(), WM_USER + 1, 0, 0);
    PostThreadMessageW(GetCurrentThreadId(), WM_USER + 2, 0, 0);
    ProcessMessages();
    EXPECT_EQ(Seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
    EXPECT_EQ(Counter("AppDefaultHandled"), 1); // only the unclaimed one reached the application

    EXPECT_FALSE(App->Terminated);
    PostQuitMessage(0);
    ResetCounter("ProcessMessagePeeks");
    ProcessMessages();
    EXPECT_TRUE(App->Terminated);
    EXPECT_EQ(Seen.size(), 2u); // WM_QUIT is not offered to OnMessage
    // The host looks at each message twice (a peek without removing it, then the removing one),
    // and once more to find the queue empty.
    EXPECT_EQ(Counter("ProcessMessagePeeks"), 3);
    App->Terminated = false;

    // Run handles messages until Terminate's WM_QUIT arrives.
    Seen.clear();
    PostThreadMessageW(GetCurrentThreadId(), WM_USER + 3, 0, 0);
    HostCall<void(void*)>(Export("@Forms@TApplication@Terminate$qqrv"), App);
    HostCall<void(void*)>(Export("@Forms@TApplication@Run$qqrv"), App);
    EXPECT_TRUE(App->Terminated);
    EXPECT_EQ(Seen, (std::vector<UINT>{WM_USER + 3}));
    App->Terminated = false;
    App->OnMessage = TMethod{};
}

namespace {
int SettingChanges = 0;
void OwnSettingChange(void*, TMessage*) { ++SettingChanges; }
} // namespace

// A form's WM_SETTINGCHANGE handler sits in TCustomForm's table, so a form class's lookup finds
// it there; replacing it from any form class changes it for every form, restoring puts it back.
// The screen lists every form while it exists.
TEST(VclForms, SettingChangeHandlerAndTheScreensForms)
{
    void* A = CreateForm();
    void* B = CreateForm();
    auto* Forms = Screen()->Forms;
    auto Count = [&] { return static_cast<int32_t*>(Forms)[2]; };
    const int WithBoth = Count();
    ResetCounter("FormSettingChanges");
    Perform(A, WM_SETTINGCHANGE);
    EXPECT_EQ(Counter("FormSettingChanges"), 1);

    void* FormClass = const_cast<void*>(Class("@Forms@TForm@"));
    void* Host = ReplaceDmtField(FormClass, WM_SETTINGCHANGE, RegisterEntry<&OwnSettingChange>());
    EXPECT_EQ(Host, Export("@Forms@TCustomForm@WMSettingChange$qqrr16Messages@TMessage"));
    SettingChanges = 0;
    Perform(B, WM_SETTINGCHANGE);
    EXPECT_EQ(SettingChanges, 1);
    EXPECT_EQ(Counter("FormSettingChanges"), 1);
    EXPECT_EQ(ReplaceDmtField(FormClass, WM_SETTINGCHANGE, Host), RegisterEntry<&OwnSettingChange>());
    Perform(B, WM_SETTINGCHANGE);
    EXPECT_EQ(Counter("FormSettingChanges"), 2);

    Free(A);
    EXPECT_EQ(Count(), WithBoth - 1);
    Free(B);
    EXPECT_EQ(Count(), WithBoth - 2);
}
