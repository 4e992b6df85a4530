// "IDE.WindowRestoreFix": the IDE main form's own WM_SETTINGCHANGE handler restores the main
// window, so a maximized or minimized IDE loses that state whenever a system setting changes. The
// handler in the main form's class is replaced by one that runs only TCustomForm's handling; the
// replaced handler is put back at unload.
#include "patches/ide/IdeCommandPatches.h"

#include "delphi/HostCall.h"
#include "delphi/IdeForms.h"
#include "delphi/VclControls.h"
#include "engine/ClassTables.h"
#include "patches/ide/BackgroundParserUtils.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

using vclforms::TMessage;

namespace {

const wchar_t kPatchId[] = L"IDE.WindowRestoreFix";

struct TTargets {
    void** ApplicationVar;  // Forms.Application
    void* WMSettingChange;  // TCustomForm.WMSettingChange
};

// What the module images hold.
bool FindTargets(TFindContext& Ctx, TTargets& T)
{
    using namespace ideforms;
    Ctx.Need(Ctx.Module(kVcl), L"vcl140.bpl");
    T.ApplicationVar = static_cast<void**>(
        Ctx.Need(BackgroundParserUtils::DataExport(Ctx, kVcl, vclforms::kApplicationVar), L"Forms.Application"));
    T.WMSettingChange = Ctx.Need(Ctx.Export(kVcl, kWMSettingChange), L"TCustomForm.WMSettingChange");
    return Ctx.Complete();
}

// What only the running IDE has: its main form, and the handler cell of the form's class.
void** FindHandlerCell(TFindContext& Ctx, const TTargets& T, void*& Class)
{
    auto* App = static_cast<vcl::TApplicationRec*>(*T.ApplicationVar);
    void* MainForm = Ctx.Need(App ? App->MainForm : nullptr, L"Application.MainForm");
    if (!MainForm) return nullptr;
    Class = *static_cast<void**>(MainForm);
    return Ctx.Need(FindDmtField(Class, WM_SETTINGCHANGE), L"main form WM_SETTINGCHANGE handler");
}

void Find(TFindContext& Ctx)
{
    TTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

void* InheritedHandler = nullptr; // TCustomForm.WMSettingChange
void** PatchedCell = nullptr;
void* SavedHandler = nullptr;
void* MainFormClass = nullptr;
HMODULE ClassModule = nullptr;    // the module holding that class (nil: none)

// WMSettingChange(Self, var Message) of the main form: the form's own handling is left out.
void SettingChangeHook(void* Self, TMessage* Message)
{
    HostCall<void(void*, TMessage*)>(InheritedHandler, Self, Message);
}

HMODULE ModuleOf(const void* Address)
{
    HMODULE M = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<const wchar_t*>(Address), &M);
    return M;
}

} // namespace

namespace WMSettingsChangeFix {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Stop IDE from restoring the main window on WM_SETTINGSCHANGE")) return;
    TProcessModules Ctx;
    TTargets T{};
    if (!FindTargets(Ctx, T)) return;
    void* Class = nullptr;
    void** Cell = FindHandlerCell(Ctx, T, Class);
    if (!Cell) return;
    void* Saved = *Cell;
    InheritedHandler = T.WMSettingChange; // read by the hook once the cell points at it
    TPatchWrites W;
    W.Pointer(Cell, RegisterEntry<&SettingChangeHook>());
    if (!CommitPatch(kPatchId, W)) return;
    PatchedCell = Cell;
    SavedHandler = Saved;
    MainFormClass = Class;
    ClassModule = ModuleOf(Class);
}

// The main form's handler back, while the module holding its class is still there.
void Uninstall()
{
    if (!PatchedCell) return;
    if (!ClassModule || ModuleOf(MainFormClass) == ClassModule) {
        TPatchWrites W;
        W.Pointer(PatchedCell, SavedHandler);
        if (!W.Commit()) return;
    }
    PatchedCell = nullptr;
    SavedHandler = nullptr;
    MainFormClass = nullptr;
    ClassModule = nullptr;
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() { Uninstall(); }

} // namespace WMSettingsChangeFix
