// vcl140.bpl: Application and Screen. The application's window procedure offers every message to
// the main-window hooks first (a hook returning true consumes it), then handles it itself. Without a
// display no window can be made: Application.Handle is then 0 and the application's messages are
// the thread's own (posted to window 0).
#include "delphi/HostCall.h"
#include "delphi/VclForms.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

using vclforms::TMessage;

STANDIN_COUNTER(AppDefaultHandled)

namespace {

struct TWinControlObj {
    const void* ClassRef;
    HWND Handle;
};

struct TApplicationObj {
    uint8_t Fields[0x40];
    std::vector<TMethod> Hooks;
    HWND& Handle() { return *reinterpret_cast<HWND*>(Fields + vclforms::kApplicationHandleOffset); }
};

struct TScreenObj {
    uint8_t Fields[0x60];
    TWinControlObj*& ActiveForm() { return *reinterpret_cast<TWinControlObj**>(Fields + vclforms::kScreenActiveFormOffset); }
};

TApplicationObj* App = nullptr;
TScreenObj* ScreenObj = nullptr;

bool OfferToHooks(TMessage& M)
{
    if (!App) return false;
    const std::vector<TMethod> Hooks = App->Hooks; // a hook may unhook itself
    for (const TMethod& H : Hooks)
        if (HostCall<bool(void*, TMessage*)>(H.Code, H.Data, &M)) return true;
    return false;
}

LRESULT AppMessage(UINT Msg, WPARAM W, LPARAM L)
{
    TMessage M{Msg, W, L, 0};
    if (OfferToHooks(M)) return M.Result;
    StandInCount(AppDefaultHandled);
    return 0;
}

LRESULT CALLBACK AppWndProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L)
{
    if (Msg == WM_NCCREATE || Msg == WM_CREATE || Msg == WM_NCCALCSIZE) return DefWindowProcW(Wnd, Msg, W, L);
    return AppMessage(Msg, W, L);
}

void CreateApplication()
{
    App = new TApplicationObj{};
    ScreenObj = new TScreenObj{};
}

// The application window, made when the package initializes (not under the loader lock).
void CreateApplicationWindow()
{
    if (App->Handle()) return;
    WNDCLASSW C{};
    C.lpfnWndProc = AppWndProc;
    C.hInstance = GetModuleHandleW(L"vcl140.bpl");
    C.lpszClassName = L"TApplication";
    RegisterClassW(&C);
    App->Handle() = CreateWindowExW(0, L"TApplication", L"Stand-in IDE", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    C.hInstance, nullptr);
}

} // namespace

extern "C" {
void* FormsApplication = nullptr; // Forms.Application
void* FormsScreen = nullptr;      // Forms.Screen

// TApplication.HookMainWindow(Hook: TWindowHook): EAX = Self, the method pointer on the stack.
void __attribute__((regparm(3), stdcall)) Forms_TApplication_HookMainWindow(void* Self, uint32_t, uint32_t, TMethod Hook)
{
    auto* A = static_cast<TApplicationObj*>(Self);
    for (const TMethod& H : A->Hooks)
        if (H.Code == Hook.Code && H.Data == Hook.Data) return;
    A->Hooks.push_back(Hook);
}

void __attribute__((regparm(3), stdcall)) Forms_TApplication_UnhookMainWindow(void* Self, uint32_t, uint32_t, TMethod Hook)
{
    auto* A = static_cast<TApplicationObj*>(Self);
    for (size_t I = 0; I < A->Hooks.size(); ++I)
        if (A->Hooks[I].Code == Hook.Code && A->Hooks[I].Data == Hook.Data) {
            A->Hooks.erase(A->Hooks.begin() + static_cast<ptrdiff_t>(I));
            return;
        }
}

HOST_REGISTER bool Controls_TWinControl_HandleAllocated(TWinControlObj* Self) { return Self->Handle != nullptr; }

HOST_REGISTER HWND Controls_TWinControl_GetHandle(TWinControlObj* Self)
{
    if (!Self->Handle)
        Self->Handle = CreateWindowExW(0, L"STATIC", L"form", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                       nullptr, nullptr);
    return Self->Handle;
}
}

// ---- Observation and driving --------------------------------------------------------------------

extern "C" __declspec(dllexport) int StandInWindowHookCount() { return App ? static_cast<int>(App->Hooks.size()) : -1; }

// Screen.ActiveForm: 0 none, 1 a form whose window is not made yet, 2 a form with its window (a real
// one when a display is there, else a stand-in handle value).
extern "C" __declspec(dllexport) void StandInSetActiveForm(int Kind)
{
    TWinControlObj*& Form = ScreenObj->ActiveForm();
    delete Form;
    Form = nullptr;
    if (Kind == 0) return;
    Form = new TWinControlObj{nullptr, nullptr};
    if (Kind == 2) {
        Form->Handle = CreateWindowExW(0, L"STATIC", L"form", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100,
                                       nullptr, nullptr, nullptr, nullptr);
        if (!Form->Handle) Form->Handle = reinterpret_cast<HWND>(0x4D2);
    }
}

extern "C" __declspec(dllexport) HWND StandInActiveFormHandle()
{
    return ScreenObj && ScreenObj->ActiveForm() ? ScreenObj->ActiveForm()->Handle : nullptr;
}

// Sends a message to the application window procedure (hooks first).
extern "C" __declspec(dllexport) LRESULT StandInDispatchAppMessage(UINT Msg, WPARAM W, LPARAM L) { return AppMessage(Msg, W, L); }

// Runs the application's messages waiting in the thread's queue; returns how many, and the
// message numbers (up to Max) in Out.
extern "C" __declspec(dllexport) int StandInPumpAppMessages(UINT* Out, int Max)
{
    int N = 0;
    MSG M;
    while (PeekMessageW(&M, nullptr, 0, 0, PM_REMOVE)) {
        if (M.hwnd && M.hwnd != App->Handle()) {
            DispatchMessageW(&M);
            continue;
        }
        if (N < Max) Out[N] = M.message;
        ++N;
        if (M.hwnd)
            DispatchMessageW(&M);
        else
            AppMessage(M.message, M.wParam, M.lParam);
    }
    return N;
}

// Gone != 0: the application object goes away, as at the IDE's shutdown (Forms.Application
// becomes nil); Gone = 0: it is back.
extern "C" __declspec(dllexport) void StandInDestroyApplication(int Gone) { FormsApplication = Gone ? nullptr : App; }

namespace {
void FormsInit()
{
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
