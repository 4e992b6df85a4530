// "Editor.FocusFix": when the IDE becomes the active application again, the active form gets the
// activation back. A main-window hook posts itself a private message on WM_ACTIVATEAPP and, when
// that arrives (after Windows has finished activating the application), activates the screen's
// active form. The hook never consumes a message.
#include "patches/ide/EditorPatches.h"

#include "delphi/HostCall.h"
#include "delphi/VclForms.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"
#include "registry/UnitTable.h"

#include <windows.h>

extern "C" {
// Imported from vcl140.bpl at load (vcl140.imports.def).
void Forms_TApplication_HookMainWindow();
void Forms_TApplication_UnhookMainWindow();
HOST_REGISTER bool Controls_TWinControl_HandleAllocated(void* Self);
HOST_REGISTER HWND Controls_TWinControl_GetHandle(void* Self);
}

namespace {

using vclforms::TMessage;

const wchar_t kPatchId[] = L"Editor.FocusFix";
constexpr UINT kActivateFormMessage = 0x61D;
bool HookInstalled = false;
void* HookEntry = nullptr;

void* VclVariable(const char* Name)
{
    HMODULE Vcl = GetModuleHandleW(L"vcl140.bpl");
    if (!Vcl) return nullptr;
    auto* Var = reinterpret_cast<void**>(GetProcAddress(Vcl, Name));
    return Var ? *Var : nullptr;
}

// The screen's active form's window, when the form exists and its window has been made.
HWND ActiveFormWindow()
{
    auto* Screen = static_cast<uint8_t*>(VclVariable(vclforms::kScreenVar));
    if (!Screen) return nullptr;
    void* Form = *reinterpret_cast<void**>(Screen + vclforms::kScreenActiveFormOffset);
    if (!Form || !Controls_TWinControl_HandleAllocated(Form)) return nullptr;
    return Controls_TWinControl_GetHandle(Form);
}

// TWindowHook, a method with no data object: EAX = nil, EDX = @Message.
bool EditorFocusHook(void* Self, TMessage* Message)
{
    if (Message->Msg == WM_ACTIVATEAPP && Message->WParam != 0) {
        auto* App = static_cast<uint8_t*>(VclVariable(vclforms::kApplicationVar));
        if (App && ActiveFormWindow())
            PostMessageW(*reinterpret_cast<HWND*>(App + vclforms::kApplicationHandleOffset), kActivateFormMessage, 0, 0);
    } else if (Message->Msg == kActivateFormMessage) {
        if (HWND Form = ActiveFormWindow()) SetActiveWindow(Form);
    }
    return false;
}

TMethod Hook() { return TMethod{HookEntry, nullptr}; }

// The hook goes onto the running application object: nothing to find in a module image.
const TPatchFinder kFinders[] = {{kPatchId, nullptr}};

} // namespace

namespace EditorFocusFix {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Editor Focus Fix")) return;
    void* App = VclVariable(vclforms::kApplicationVar);
    if (!App) return;
    HookEntry = RegisterEntry<&EditorFocusHook>();
    HostCall<void(void*, TMethod)>(ProcPtr(&Forms_TApplication_HookMainWindow), App, Hook());
    SetPatchApplied(kPatchId);
    HookInstalled = true;
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }

void Finalize()
{
    // At process end vcl140 may be finalized already: the hook goes with the process.
    if (!HookInstalled || ProcessEnding()) return;
    if (void* App = VclVariable(vclforms::kApplicationVar))
        HostCall<void(void*, TMethod)>(ProcPtr(&Forms_TApplication_UnhookMainWindow), App, Hook());
    HookInstalled = false;
}

} // namespace EditorFocusFix
