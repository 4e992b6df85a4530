// "IDE.CompileProgess.PopupMode": the compile progress window is owned by the application window,
// so it can fall behind the IDE's main form. TProgressForm's CreateParams slot gets a replacement
// that makes the main form the owner, once the main form is taller than a bare caption. Without a
// main form (the IDE starting or closing) the window keeps the owner the host gives it.
#include "patches/ide/IdeCommandPatches.h"

#include "delphi/HostCall.h"
#include "delphi/IdeForms.h"
#include "delphi/VclControls.h"
#include "engine/ClassTables.h"
#include "patches/ide/BackgroundParserUtils.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

namespace {

const wchar_t kPatchId[] = L"IDE.CompileProgess.PopupMode";

struct TTargets {
    void* ProgressForm;     // the class reference
    void** ApplicationVar;  // Forms.Application
    void* CreateParams;     // TCustomForm.CreateParams
    void* GetMainFormHandle;
    void** Slot;            // TProgressForm's slot holding CreateParams
};

bool FindTargets(TFindContext& Ctx, TTargets& T)
{
    using namespace ideforms;
    Ctx.Need(Ctx.Module(kDelphiCore), L"delphicoreide140.bpl");
    Ctx.Need(Ctx.Module(kVcl), L"vcl140.bpl");
    using BackgroundParserUtils::DataExport;
    T.ProgressForm = Ctx.Need(DataExport(Ctx, kDelphiCore, kProgressFormClass), L"TProgressForm");
    T.ApplicationVar = static_cast<void**>(Ctx.Need(DataExport(Ctx, kVcl, vclforms::kApplicationVar), L"Forms.Application"));
    T.CreateParams = Ctx.Need(Ctx.Export(kVcl, kCreateParams), L"TCustomForm.CreateParams");
    T.GetMainFormHandle = Ctx.Need(Ctx.Export(kVcl, kGetMainFormHandle), L"TApplication.GetMainFormHandle");
    return Ctx.Complete();
}

// The slot is filled when the class is built, which an image never runs: only the installer asks.
bool FindSlot(TFindContext& Ctx, TTargets& T)
{
    T.Slot = Ctx.Need(FindVmtField(T.ProgressForm, T.CreateParams), L"TProgressForm.CreateParams slot");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

TTargets Host{}; // read by the replacement once the slot points at it

// CreateParams(Self, var Params) of TProgressForm.
void CreateParamsHook(void* Self, vcl::TCreateParams* Params)
{
    HostCall<void(void*, vcl::TCreateParams*)>(Host.CreateParams, Self, Params);
    auto* App = static_cast<vcl::TApplicationRec*>(*Host.ApplicationVar);
    if (!App || !App->MainForm) return;
    if (static_cast<vcl::TControlRec*>(App->MainForm)->Height <= ideforms::kMinMainFormHeight) return;
    Params->WndParent = HostCall<HWND(void*)>(Host.GetMainFormHandle, App);
}

} // namespace

namespace CompileProgressPopupModeFix {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Sets CompileProgess hwndParent to Application.MainFormHandle")) return;
    TProcessModules Ctx;
    TTargets T{};
    if (!FindTargets(Ctx, T) || !FindSlot(Ctx, T)) return;
    Host = T;
    TPatchWrites W;
    W.Pointer(T.Slot, RegisterEntry<&CreateParamsHook>());
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() {}

} // namespace CompileProgressPopupModeFix
