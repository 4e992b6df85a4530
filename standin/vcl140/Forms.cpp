// TCustomForm, TApplication and TScreen of the stand-in VCL. The application window offers every
// message to the main-window hooks first (a hook returning true consumes it), then handles it
// itself. Forms are popup windows owned by the application window; ShowModal runs the
// application's message loop until the form's ModalResult is set (or the application terminates).
// Without a display no window can be made: handles stay 0 and the application's messages are the
// thread's own (posted to window 0).
#include "Vcl.h"

#include "delphi/DesignerHook.h"

#include "delphi/HostString.h"
#include "standin/kit/StandIn.h"

#include <iterator>
#include <vector>

using namespace vcl;
using vclforms::TMessage;

STANDIN_COUNTER(AppDefaultHandled)

namespace {
std::vector<int> CursorHistory; // every cursor the screen was given, oldest first
}

// The cursor values set since the last reset, oldest first, up to Size of them; returns how many.
extern "C" __declspec(dllexport) int StandInCursorHistory(int* Out, int Size)
{
    for (int I = 0; I < Size && I < int(CursorHistory.size()); ++I) Out[I] = CursorHistory[size_t(I)];
    return int(CursorHistory.size());
}
extern "C" __declspec(dllexport) void StandInResetCursorHistory() { CursorHistory.clear(); }
STANDIN_COUNTER(FormSettingChanges)
STANDIN_COUNTER(ProcessMessagePeeks)

namespace vclsi {
namespace {

TCustomFormRec* Form(void* P) { return static_cast<TCustomFormRec*>(P); }
using THooks = std::vector<TMethod>;

TApplicationRec* App = nullptr;
TScreenRec* ScreenObj = nullptr;

THooks& Hooks(TApplicationRec* A) { return *static_cast<THooks*>(A->WindowHooks); }

LRESULT AppMessage(HWND Wnd, UINT Msg, WPARAM W, LPARAM L)
{
    TMessage M{Msg, W, L, 0};
    if (OfferToHooks(M)) return M.Result;
    StandInCount(AppDefaultHandled);
    return Wnd ? DefWindowProcW(Wnd, Msg, W, L) : 0;
}

LRESULT CALLBACK AppWndProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L)
{
    if (Msg == WM_NCCREATE || Msg == WM_CREATE || Msg == WM_NCCALCSIZE) return DefWindowProcW(Wnd, Msg, W, L);
    return AppMessage(Wnd, Msg, W, L);
}

// ---- TCustomForm ---------------------------------------------------------------------------------

HOST_REGISTER void TCustomForm_CreateParams(void* Self, TCreateParams* P)
{
    auto* F = Form(Self);
    TWinControl_CreateParams(Self, P);
    P->Style &= ~DWORD(WS_CHILD | WS_VISIBLE | WS_TABSTOP);
    if (F->BorderStyle == bsNone || F->BorderStyle == bsDialog) { // the system places only overlapped windows
        if (P->X == int32_t(CW_USEDEFAULT)) P->X = 0;
        if (P->Y == int32_t(CW_USEDEFAULT)) P->Y = 0;
    }
    P->Style |= WS_CLIPCHILDREN;
    P->WndParent = App ? App->Handle : nullptr;
    switch (F->BorderStyle) {
    case bsNone: P->Style |= WS_POPUP; break;
    case bsSingle: case bsToolWindow: P->Style |= WS_CAPTION | WS_BORDER; break;
    case bsDialog: P->Style |= WS_POPUP | WS_CAPTION | DS_MODALFRAME; P->ExStyle |= WS_EX_DLGMODALFRAME; break;
    default: P->Style |= WS_CAPTION | WS_THICKFRAME; break;
    }
    if (F->BorderStyle == bsToolWindow || F->BorderStyle == bsSizeToolWin) P->ExStyle |= WS_EX_TOOLWINDOW;
    if (F->BorderStyle != bsNone && (F->BorderIcons & biSystemMenu)) {
        P->Style |= WS_SYSMENU;
        if (F->BorderStyle != bsDialog) {
            if (F->BorderIcons & biMinimize) P->Style |= WS_MINIMIZEBOX;
            if (F->BorderIcons & biMaximize) P->Style |= WS_MAXIMIZEBOX;
        }
    }
}

// Close: a modal form ends its loop with mrCancel; the main form ends the application; any other
// form is hidden.
void CloseForm(void* Self)
{
    auto* F = Form(Self);
    if (F->FormState & fsModal) {
        if (!F->ModalResult) F->ModalResult = mrCancel;
        return;
    }
    if (F->Handle) ShowWindow(F->Handle, SW_HIDE);
    F->Visible = false;
    if (App && App->MainForm == Self) PostQuitMessage(0);
}

HOST_REGISTER void TCustomForm_WMClose(void* Self, TMessage*) { CloseForm(Self); }

// WM_COMMAND from the form's menu clicks the item; from a control, the windowed control's handling.
HOST_REGISTER void TCustomForm_WMCommand(void* Self, TMessage* M)
{
    if (M->LParam == 0 && HIWORD(M->WParam) == 0 && DispatchMenuCommand(Self, LOWORD(M->WParam))) return;
    HostCall<void(void*, TMessage*)>(ClassView(Cls.WinControl->Ref()).DynamicMethod(WM_COMMAND), Self, M);
}

HOST_REGISTER void TCustomForm_WMActivate(void* Self, TMessage* M)
{
    if (LOWORD(M->WParam) != WA_INACTIVE && ScreenObj) ScreenObj->ActiveForm = Self;
    HostCall<void(void*, TMessage*)>(Virtual(Self, vmt::DefaultHandler), Self, M);
}

// The host's handler passes the message on; counted so that tests see which handler ran.
HOST_REGISTER void TCustomForm_WMSettingChange(void* Self, TMessage* M)
{
    StandInCount(FormSettingChanges);
    HostCall<void(void*, TMessage*)>(Virtual(Self, vmt::DefaultHandler), Self, M);
}

HOST_REGISTER void* TCustomForm_Create(const void* ClassOrSelf, uint32_t Alloc, void* Owner)
{
    auto* F = Form(BeginCreate(ClassOrSelf, Alloc));
    TWinControl_Create(F, 0, Owner);
    F->Visible = false;
    F->Left = F->Top = int32_t(CW_USEDEFAULT);
    F->Width = 320, F->Height = 240;
    F->BorderStyle = bsSizeable;
    F->BorderIcons = biSystemMenu | biMinimize | biMaximize;
    if (ScreenObj) {
        if (!ScreenObj->Forms) ScreenObj->Forms = NewList();
        Rtl_TList_Add(ScreenObj->Forms, F);
    }
    if (App && !App->MainForm) App->MainForm = F;
    EndCreate(F, Alloc);
    return F;
}

// The designer interface's IInterface methods (stdcall) and its message filter (register).
void IntfAddRef(void* I) { HostStdcall<uint32_t(void*)>(Slot(ClassOf(I), 4), I); }
void IntfRelease(void* I) { HostStdcall<uint32_t(void*)>(Slot(ClassOf(I), 8), I); }

void SetDesigner(void* Self, void* Designer)
{
    auto* F = Form(Self);
    if (Designer) IntfAddRef(Designer);
    void* Old = F->Designer;
    F->Designer = Designer;
    if (Old) IntfRelease(Old);
}

void* InheritedWndProc = nullptr;

// WndProc: a designed form's messages go to its designer's filter first; what the filter takes
// the form does not handle.
HOST_REGISTER void TCustomForm_WndProc(void* Self, TMessage* M)
{
    if (void* D = Form(Self)->Designer)
        if (HostCall<bool(void*, void*, TMessage*)>(Slot(ClassOf(D), designer::kIsDesignMsg), D, Self, M)) return;
    HostCall<void(void*, TMessage*)>(InheritedWndProc, Self, M);
}

HOST_REGISTER void TCustomForm_Destroy(void* Self, uint32_t Outermost)
{
    BeginDestroy(Self, Outermost);
    SetDesigner(Self, nullptr);
    if (ScreenObj) {
        if (ScreenObj->Forms) Rtl_TList_Remove(ScreenObj->Forms, Self);
        if (ScreenObj->ActiveForm == Self) ScreenObj->ActiveForm = nullptr;
    }
    if (App && App->MainForm == Self) App->MainForm = nullptr;
    TWinControl_Destroy(Self, 0);
    EndDestroy(Self, Outermost);
}

// ---- TApplication --------------------------------------------------------------------------------

HOST_REGISTER void TApplication_Destroy(void* Self, uint32_t Outermost)
{
    BeginDestroy(Self, Outermost);
    auto* A = static_cast<TApplicationRec*>(Self);
    if (A->Handle) DestroyWindow(A->Handle);
    delete static_cast<THooks*>(A->WindowHooks);
    Rtl_UStrClr(&A->Title);
    TComponent_Destroy(Self, 0);
    EndDestroy(Self, Outermost);
}

} // namespace

bool OfferToHooks(TMessage& M)
{
    if (!App) return false;
    const THooks Copy = Hooks(App); // a hook may unhook itself
    for (const TMethod& H : Copy)
        if (HostCall<bool(void*, TMessage*)>(H.Code, H.Data, &M)) return true;
    return false;
}

// The five tests ProcessMessage puts a message through after OnMessage, in this order; the first
// that answers true claims it (it is then neither translated nor dispatched). The stand-in has no
// hint window, MDI form or dialog: its tests claim what a test asked them to claim
// (StandInClaimMessage), and the dialog test, the last, takes thread messages (window 0) to the
// application window's handler, since without a display that is where the application's own
// messages go.
enum TMessageTest { mtPreProcess, mtHint, mtMDI, mtKey, mtDialog, mtCount };
UINT ClaimedMessage[mtCount] = {}; // 0: the test claims nothing of its own
volatile LONG TestCalls[mtCount] = {};

bool MessageTest(TMessageTest T, const MSG& Msg)
{
    InterlockedIncrement(&TestCalls[T]);
    if (ClaimedMessage[T] && Msg.message == ClaimedMessage[T]) return true;
    if (T == mtDialog && !Msg.hwnd) {
        AppMessage(nullptr, Msg.message, Msg.wParam, Msg.lParam);
        return true;
    }
    return false;
}

// One message from the queue, as the host's ProcessMessage fetches it: a first look without
// removing it to pick the Unicode or ANSI functions by the target window, then the removing peek.
bool ProcessMessage(TApplicationRec* A, MSG& Msg)
{
    StandInCount(ProcessMessagePeeks);
    if (!PeekMessageW(&Msg, nullptr, 0, 0, PM_NOREMOVE)) return false;
    const bool Unicode = !Msg.hwnd || IsWindowUnicode(Msg.hwnd);
    StandInCount(ProcessMessagePeeks);
    if (!(Unicode ? PeekMessageW(&Msg, nullptr, 0, 0, PM_REMOVE) : PeekMessageA(&Msg, nullptr, 0, 0, PM_REMOVE)))
        return false;
    if (Msg.message == WM_QUIT) {
        A->Terminated = true;
        return true;
    }
    bool Handled = false;
    if (A->OnMessage.Code) HostCall<void(void*, MSG*, bool*)>(A->OnMessage.Code, A->OnMessage.Data, &Msg, &Handled);
    if (MessageTest(mtPreProcess, Msg) || MessageTest(mtHint, Msg) || Handled || MessageTest(mtMDI, Msg) ||
        MessageTest(mtKey, Msg) || MessageTest(mtDialog, Msg))
        return true;
    TranslateMessage(&Msg);
    if (Unicode) DispatchMessageW(&Msg);
    else DispatchMessageA(&Msg);
    return true;
}

void ProcessMessages(TApplicationRec* A)
{
    MSG Msg;
    while (ProcessMessage(A, Msg)) {}
}

// HandleMessage: one message, or wait for the next when none is there.
void HandleMessage(TApplicationRec* A)
{
    MSG Msg;
    if (!ProcessMessage(A, Msg)) WaitMessage();
}

void ShowForm(void* Self)
{
    auto* F = Form(Self);
    F->Visible = true;
    HWND H = TWinControl_GetHandle(Self);
    if (!H) return;
    if (F->Menu) {
        static_cast<TMenuRec*>(F->Menu)->WindowHandle = H;
        SetMenu(H, Menus_TMenu_GetHandle(F->Menu));
    }
    ShowWindow(H, SW_SHOWNORMAL);
    SetForegroundWindow(H);
    SetActiveWindow(H);
    if (ScreenObj) ScreenObj->ActiveForm = Self;
    if (F->ActiveControl) {
        if (HWND C = TWinControl_GetHandle(F->ActiveControl)) SetFocus(C);
    }
}

BOOL CALLBACK CollectEnabled(HWND W, LPARAM P)
{
    if (IsWindowVisible(W) && IsWindowEnabled(W)) reinterpret_cast<std::vector<HWND>*>(P)->push_back(W);
    return TRUE;
}

// ShowModal: the other windows of the thread are disabled, the form shown, the message loop run
// until ModalResult is set; then the form is hidden and the windows enabled again.
int ShowModal(void* Self)
{
    auto* F = Form(Self);
    if (F->Visible && F->Handle && IsWindowVisible(F->Handle)) {
        static const wchar_t kText[] = L"Cannot make a visible window modal";
        wchar_t* Msg = nullptr;
        Rtl_UStrFromPWCharLen(&Msg, kText, int(std::size(kText) - 1));
        void* E = Rtl_Exception_Create(RtlClass::Exception(), 1, Msg);
        Rtl_UStrClr(&Msg);
        Rtl_RaiseExcept(E);
    }
    std::vector<HWND> Disabled;
    EnumThreadWindows(GetCurrentThreadId(), CollectEnabled, reinterpret_cast<LPARAM>(&Disabled));
    for (HWND W : Disabled) EnableWindow(W, FALSE);
    F->FormState |= fsModal;
    F->ModalResult = mrNone;
    if (App) ++App->ModalLevel;
    ShowForm(Self);
    if (ModalShown) ModalShown(Self, F->Handle);
    while (!F->ModalResult) {
        if (App && App->Terminated) {
            F->ModalResult = mrCancel;
            break;
        }
        if (!F->Handle) { // no window to wait for: the loop could never end
            F->ModalResult = mrCancel;
            break;
        }
        HandleMessage(App);
    }
    if (App) --App->ModalLevel;
    for (HWND W : Disabled) EnableWindow(W, TRUE);
    if (F->Handle) ShowWindow(F->Handle, SW_HIDE);
    F->Visible = false;
    F->FormState &= ~fsModal;
    return F->ModalResult;
}

void BuildFormClasses()
{
    TDerivedClass* C = Cls.CustomForm = VCL_MAKE(TCustomForm, Cls.WinControl->Ref(), sizeof(TCustomFormRec));
    C->OverrideVirtual(slot::Create, RTL_ENTRY(Forms_TCustomForm_Create));
    C->OverrideVirtual(slot::CreateParams, RTL_ENTRY(Forms_TCustomForm_CreateParams));
    InheritedWndProc = C->OverrideVirtual(slot::WndProc, RTL_ENTRY(TCustomForm_WndProc));
    C->OverrideRoot(vmt::Destroy, RTL_ENTRY(Forms_TCustomForm_Destroy));
    C->OverrideDynamic(WM_CLOSE, RTL_ENTRY(TCustomForm_WMClose));
    C->OverrideDynamic(WM_COMMAND, RTL_ENTRY(TCustomForm_WMCommand));
    C->OverrideDynamic(WM_ACTIVATE, RTL_ENTRY(TCustomForm_WMActivate));
    C->OverrideDynamic(WM_SETTINGCHANGE, RTL_ENTRY(Forms_TCustomForm_WMSettingChange));
    Cls.Form = VCL_MAKE(TForm, Cls.CustomForm->Ref(), sizeof(TCustomFormRec));
    Cls.Application = VCL_MAKE(TApplication, Cls.Component->Ref(), sizeof(TApplicationRec));
    Cls.Application->OverrideRoot(vmt::Destroy, RTL_ENTRY(TApplication_Destroy));
    Cls.Screen = VCL_MAKE(TScreen, Cls.Component->Ref(), sizeof(TScreenRec));
}

TApplicationRec* Application() { return App; }
TScreenRec* Screen() { return ScreenObj; }

void CreateApplication()
{
    App = static_cast<TApplicationRec*>(TComponent_Create(Cls.Application->Ref(), 1, nullptr));
    App->WindowHooks = new THooks;
    ScreenObj = static_cast<TScreenRec*>(TComponent_Create(Cls.Screen->Ref(), 1, nullptr));
}

// The application window, made when the package initializes (not under the loader lock).
void CreateApplicationWindow()
{
    if (App->Handle) return;
    WNDCLASSW C{};
    C.lpfnWndProc = AppWndProc;
    C.hInstance = GetModuleHandleW(L"vcl140.bpl");
    C.lpszClassName = L"TApplication";
    RegisterClassW(&C);
    App->Handle = CreateWindowExW(0, L"TApplication", L"Stand-in IDE", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  C.hInstance, nullptr);
}

} // namespace vclsi

using namespace vclsi;

extern "C" {
void* FormsApplication = nullptr; // Forms.Application
STANDIN_COUNTER(ProcessMessagesCalls)  // calls of the export, on any thread
void* FormsScreen = nullptr;      // Forms.Screen

// TApplication.HookMainWindow(Hook: TWindowHook): EAX = Self, the method pointer on the stack.
void __attribute__((regparm(3), stdcall)) Forms_TApplication_HookMainWindow(void* Self, uint32_t, uint32_t, TMethod Hook)
{
    THooks& H = Hooks(static_cast<TApplicationRec*>(Self));
    for (const TMethod& E : H)
        if (E.Code == Hook.Code && E.Data == Hook.Data) return;
    H.push_back(Hook);
}

void __attribute__((regparm(3), stdcall)) Forms_TApplication_UnhookMainWindow(void* Self, uint32_t, uint32_t, TMethod Hook)
{
    THooks& H = Hooks(static_cast<TApplicationRec*>(Self));
    for (size_t I = 0; I < H.size(); ++I)
        if (H[I].Code == Hook.Code && H[I].Data == Hook.Data) {
            H.erase(H.begin() + static_cast<ptrdiff_t>(I));
            return;
        }
}

// Initialize: the application window (when not made yet).
HOST_REGISTER void Forms_TApplication_Initialize(void*) { CreateApplicationWindow(); }
HOST_REGISTER bool Forms_TApplication_ProcessMessage(void* Self, MSG* Msg)
{
    return ProcessMessage(static_cast<TApplicationRec*>(Self), *Msg);
}
// The five message tests (var Msg: TMsg): Boolean.
HOST_REGISTER bool Forms_TApplication_IsPreProcessMessage(void*, MSG* Msg) { return MessageTest(mtPreProcess, *Msg); }
HOST_REGISTER bool Forms_TApplication_IsHintMsg(void*, MSG* Msg) { return MessageTest(mtHint, *Msg); }
HOST_REGISTER bool Forms_TApplication_IsMDIMsg(void*, MSG* Msg) { return MessageTest(mtMDI, *Msg); }
HOST_REGISTER bool Forms_TApplication_IsKeyMsg(void*, MSG* Msg) { return MessageTest(mtKey, *Msg); }
HOST_REGISTER bool Forms_TApplication_IsDlgMsg(void*, MSG* Msg) { return MessageTest(mtDialog, *Msg); }
HOST_REGISTER void Forms_TApplication_ProcessMessages(void* Self)
{
    StandInCount(ProcessMessagesCalls);
    ProcessMessages(static_cast<TApplicationRec*>(Self));
}
HOST_REGISTER void Forms_TApplication_HandleMessage(void* Self) { HandleMessage(static_cast<TApplicationRec*>(Self)); }
// Run: the main form is shown, then messages are handled until Terminate (or WM_QUIT).
HOST_REGISTER void Forms_TApplication_Run(void* Self)
{
    auto* A = static_cast<TApplicationRec*>(Self);
    if (A->MainForm) ShowForm(A->MainForm);
    while (!A->Terminated) HandleMessage(A);
}
HOST_REGISTER void Forms_TApplication_Terminate(void*) { PostQuitMessage(0); }
HOST_REGISTER HWND Forms_TApplication_GetMainFormHandle(void* Self)
{
    auto* A = static_cast<TApplicationRec*>(Self);
    return A->MainForm ? TWinControl_GetHandle(A->MainForm) : nullptr;
}

HOST_REGISTER void* Forms_TCustomForm_Create(const void* C, uint32_t A, void* Owner) { return TCustomForm_Create(C, A, Owner); }
HOST_REGISTER void Forms_TCustomForm_Destroy(void* Self, uint32_t O) { TCustomForm_Destroy(Self, O); }
// SetDesigner(const Value: IDesignerHook), entered the way compiled host code is (the patch for
// the designer's guidelines builds a trampoline over it).
HOST_REGISTER void Forms_TCustomForm_SetDesignerBody(void* Self, void* Designer) { SetDesigner(Self, Designer); }
HOST_REGISTER void Forms_TCustomForm_CreateParams(void* Self, TCreateParams* P) { TCustomForm_CreateParams(Self, P); }
HOST_REGISTER void Forms_TCustomForm_WMSettingChange(void* Self, TMessage* M) { TCustomForm_WMSettingChange(Self, M); }
HOST_REGISTER void Forms_TCustomForm_Show(void* Self) { ShowForm(Self); }
HOST_REGISTER int Forms_TCustomForm_ShowModal(void* Self) { return ShowModal(Self); }
HOST_REGISTER void Forms_TCustomForm_Close(void* Self) { CloseForm(Self); }
// SetMenu(Value: TMainMenu): the menu bar of the form's window.
HOST_REGISTER void Forms_TCustomForm_SetMenu(void* Self, void* Menu)
{
    auto* F = Form(Self);
    F->Menu = Menu;
    if (Menu) static_cast<TMenuRec*>(Menu)->WindowHandle = F->Handle;
    if (F->Handle) SetMenu(F->Handle, Menu ? Menus_TMenu_GetHandle(Menu) : nullptr);
}
HOST_REGISTER void Forms_TCustomForm_SetModalResult(void* Self, int Value) { Form(Self)->ModalResult = Value; }
// ClientWidth / ClientHeight: the window's outer size follows from its styles.
HOST_REGISTER void Forms_TCustomForm_SetClientWidth(void* Self, int Value)
{
    auto* F = Form(Self);
    TCreateParams P;
    HostCall<void(void*, TCreateParams*)>(VSlot(Self, slot::CreateParams), Self, &P);
    RECT R{0, 0, Value, 100};
    AdjustWindowRectEx(&R, P.Style, FALSE, P.ExStyle);
    SetBounds(Self, F->Left, F->Top, R.right - R.left, F->Height);
}
HOST_REGISTER void Forms_TCustomForm_SetClientHeight(void* Self, int Value)
{
    auto* F = Form(Self);
    TCreateParams P;
    HostCall<void(void*, TCreateParams*)>(VSlot(Self, slot::CreateParams), Self, &P);
    RECT R{0, 0, 100, Value};
    AdjustWindowRectEx(&R, P.Style, FALSE, P.ExStyle);
    SetBounds(Self, F->Left, F->Top, F->Width, R.bottom - R.top);
}
// TCursor is 16-bit: only DX counts.
HOST_REGISTER void Forms_TScreen_SetCursor(void* Self, int Value)
{
    const int16_t Cursor = static_cast<int16_t>(Value & 0xFFFF);
    CursorHistory.push_back(Cursor);
    static_cast<TScreenRec*>(Self)->Cursor = Cursor;
    SetCursor(LoadCursorW(nullptr, Cursor == -11 ? IDC_WAIT : IDC_ARROW)); // crHourGlass = -11
}
}

// ---- Observation and driving --------------------------------------------------------------------

extern "C" __declspec(dllexport) int StandInWindowHookCount() { return App ? static_cast<int>(Hooks(App).size()) : -1; }

// Screen.ActiveForm: 0 none, 1 a form whose window is not made yet, 2 a form with its window (a real
// one when a display is there, else a stand-in handle value).
extern "C" __declspec(dllexport) void StandInSetActiveForm(int Kind)
{
    void* Old = ScreenObj->ActiveForm;
    if (Old) {
        if (reinterpret_cast<uintptr_t>(static_cast<TCustomFormRec*>(Old)->Handle) == 0x4D2)
            static_cast<TCustomFormRec*>(Old)->Handle = nullptr;
        Free(Old);
    }
    ScreenObj->ActiveForm = nullptr;
    if (Kind == 0) return;
    void* F = CreateComponent(Cls.Form->Ref(), nullptr);
    if (Kind == 2) {
        ShowForm(F);
        if (!Form(F)->Handle) Form(F)->Handle = reinterpret_cast<HWND>(0x4D2);
    }
    ScreenObj->ActiveForm = F;
}

extern "C" __declspec(dllexport) HWND StandInActiveFormHandle()
{
    return ScreenObj && ScreenObj->ActiveForm ? Form(ScreenObj->ActiveForm)->Handle : nullptr;
}

// Sends a message to the application window procedure (hooks first).
extern "C" __declspec(dllexport) LRESULT StandInDispatchAppMessage(UINT Msg, WPARAM W, LPARAM L)
{
    return AppMessage(nullptr, Msg, W, L);
}

// Runs the application's messages waiting in the thread's queue; returns how many, and the
// message numbers (up to Max) in Out.
extern "C" __declspec(dllexport) int StandInPumpAppMessages(UINT* Out, int Max)
{
    int N = 0;
    MSG M;
    while (PeekMessageW(&M, nullptr, 0, 0, PM_REMOVE)) {
        if (M.hwnd && M.hwnd != App->Handle) {
            DispatchMessageW(&M);
            continue;
        }
        if (N < Max) Out[N] = M.message;
        ++N;
        if (M.hwnd)
            DispatchMessageW(&M);
        else
            AppMessage(nullptr, M.message, M.wParam, M.lParam);
    }
    return N;
}

// Test T (0 pre-processing, 1 hint, 2 MDI, 3 key, 4 dialog) claims messages numbered Msg from now
// on (0: none).
extern "C" __declspec(dllexport) void StandInClaimMessage(int T, UINT Msg)
{
    if (T >= 0 && T < mtCount) ClaimedMessage[T] = Msg;
}
// How often test T ran since the last reset (-1 resets all and answers 0).
extern "C" __declspec(dllexport) LONG StandInMessageTestCalls(int T)
{
    if (T < 0) {
        for (volatile LONG& C : TestCalls) C = 0;
        return 0;
    }
    return T < mtCount ? TestCalls[T] : 0;
}

// Gone != 0: the application object goes away, as at the IDE's shutdown (Forms.Application
// becomes nil); Gone = 0: it is back.
extern "C" __declspec(dllexport) void StandInDestroyApplication(int Gone) { FormsApplication = Gone ? nullptr : App; }

namespace {
void FormsInit()
{
    if (!Cls.Component) BuildClasses();
    if (!App) CreateApplication();
    FormsApplication = App;
    FormsScreen = ScreenObj;
}
void FormsPackageInit()
{
    FormsInit();
    CreateApplicationWindow();
}
const TPackageUnitEntry kUnits[] = {{&FormsPackageInit, nullptr}};
} // namespace

STANDIN_PACKAGE(L"VCL", STANDIN_UNITS(kUnits))

BOOL WINAPI DllMain(HINSTANCE, DWORD Reason, LPVOID)
{
    // The application object exists as soon as the package is mapped (its unit initialization in
    // the host), also where the package is bound at load rather than loaded by the IDE.
    if (Reason == DLL_PROCESS_ATTACH) FormsInit();
    return TRUE;
}

STANDIN_HOST_ENTRY(Forms_TCustomForm_SetDesigner, "_Forms_TCustomForm_SetDesignerBody")
