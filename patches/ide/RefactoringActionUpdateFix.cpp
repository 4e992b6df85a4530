// "IDE.RefactoringCmdsUpdate": every key press updates all actions of the Refactor submenu, and
// each update runs a code-insight check, even while the background parser is busy. The update
// routine U, TCustomAction.Execute, TMenu.IsShortCut and the import-namespace command get
// trampolines: Execute and IsShortCut note the action being executed and the key pressed; U then
// leaves an action alone during a key press for another shortcut, disables it while the parser is
// busy or a background compile runs, and otherwise runs inside the kibitzing monitor, as the
// import-namespace command does. Ignored without refactoride140.bpl. Not restored.
#include "patches/ide/IdeCommandPatches.h"

#include "delphi/HostCall.h"
#include "delphi/HelpInsightHost.h"
#include "delphi/RefactorCommands.h"
#include "delphi/SehFrames.h"
#include "delphi/VclControls.h"
#include "delphi/ViewCommandHost.h"
#include "engine/Signatures.h"
#include "patches/ide/BackgroundParserUtils.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdint>

using vclforms::TMessage;

namespace {

const wchar_t kPatchId[] = L"IDE.RefactoringCmdsUpdate";

// push ebx; push esi; mov esi,edx; mov ebx,eax; mov eax,esi; mov edx,[TCustomAction]; call (as);
// xor ecx,ecx; mov edx,[ebx+4]; call U (+24); pop esi; pop ebx; ret
const int16_t RefactorUpdateStart[] = {0x53, 0x56, 0x8B, 0xF2, 0x8B, 0xD8, 0x8B, 0xC6, 0x8B, 0x15, -1,
                                       -1,   -1,   -1,   0xE8, -1,   -1,   -1,   -1,   0x33, 0xC9, 0x8B,
                                       0x53, 0x04, 0xE8, -1,   -1,   -1,   -1,   0x5E, 0x5B, 0xC3};
static_assert(sizeof RefactorUpdateStart / 2 == 32);
constexpr int kUpdateCall = 24;

struct TTargets {
    void* Update;             // U
    void* ImportNamespace;
    void* Execute;            // TCustomAction.Execute
    void* IsShortCut;         // TMenu.IsShortCut
    void* ShortCutFromMessage;
    void* SetEnabled;
    void* BackgroundCompileActive;
    const void* KibitzingMonitor;
    void* Start;
    void* Finished;
};

bool FindTargets(TFindContext& Ctx, TTargets& T)
{
    using namespace refactorhost;
    using namespace viewcmdhost;
    Ctx.Need(Ctx.Module(kRefactorIde), L"refactoride140.bpl");
    auto* MenuUpdate = static_cast<uint8_t*>(Ctx.Need(Ctx.Export(kRefactorIde, kMenuItemUpdate), L"TDelphiRefactorMenuItem.Update"));
    if (MenuUpdate && Ctx.Need(FindMethodPtr(MenuUpdate, RefactorUpdateStart, 1) == MenuUpdate, L"RefactorUpdateStart"))
        T.Update = RelCallTarget(MenuUpdate + kUpdateCall);
    T.ImportNamespace = Ctx.Need(Ctx.Export(kRefactorIde, kImportNamespaceExecute), L"TRefactorCommands.actnImportNamespaceExecute");
    T.Execute = Ctx.Need(Ctx.Export(kVcl, kActionExecute), L"TCustomAction.Execute");
    T.IsShortCut = Ctx.Need(Ctx.Export(kVcl, kMenuIsShortCut), L"TMenu.IsShortCut");
    T.ShortCutFromMessage = Ctx.Need(Ctx.Export(kVcl, kShortCutFromMessage), L"ShortCutFromMessage");
    T.SetEnabled = Ctx.Need(Ctx.Export(kVcl, kSetEnabled), L"TCustomAction.SetEnabled");
    T.BackgroundCompileActive = Ctx.Need(Ctx.Export(kCoreIde, helpinsighthost::kGetBackgroundCompileActive),
                                         L"Cominout.GetBackgroundCompileActive");
    T.KibitzingMonitor = Ctx.Need(BackgroundParserUtils::DataExport(Ctx, kCoreIde, kKibitzingMonitorClass), L"TKibitzingMonitor");
    T.Start = Ctx.Need(Ctx.Export(kCoreIde, kKibitzingStart), L"TKibitzingMonitor.Start");
    T.Finished = Ctx.Need(Ctx.Export(kCoreIde, kKibitzingFinished), L"TKibitzingMonitor.Finished");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

TTargets T{};
void* OrgUpdate = nullptr;
void* OrgExecute = nullptr;
void* OrgIsShortCut = nullptr;
void* OrgImportNamespace = nullptr;

// Live during one Execute / one IsShortCut; nested calls see their own values.
void* LastExecutedAction = nullptr;
uint16_t CurrentShortCut = 0;

bool ExecuteHook(void* Action)
{
    void* Saved = LastExecutedAction;
    LastExecutedAction = Action;
    bool Result = false;
    HostTryFinally([&] { Result = HostCall<bool(void*)>(OrgExecute, Action); }, [&] { LastExecutedAction = Saved; });
    return Result;
}

bool IsShortCutHook(void* Menu, TMessage* KeyMessage)
{
    const uint16_t Saved = CurrentShortCut;
    CurrentShortCut = HostCall<uint16_t(TMessage*)>(T.ShortCutFromMessage, KeyMessage);
    bool Result = false;
    HostTryFinally([&] { Result = HostCall<bool(void*, TMessage*)>(OrgIsShortCut, Menu, KeyMessage); },
                   [&] { CurrentShortCut = Saved; });
    return Result;
}

// Runs Body inside the kibitzing monitor (Finished also when Body raises).
template <typename B>
void Kibitzing(B&& Body)
{
    HostCall<void(const void*, uint8_t)>(T.Start, T.KibitzingMonitor, viewcmdhost::kKibitzSecondKind);
    HostTryFinally(Body, [&] { HostCall<void(const void*)>(T.Finished, T.KibitzingMonitor); });
}

void Disable(void* Action) { HostCall<void(void*, bool)>(T.SetEnabled, Action, false); }

void RefactorUpdateHook(void* Action, void* Item, bool Flag)
{
    if (!Flag && HostCall<bool()>(T.BackgroundCompileActive)) return Disable(Action);
    if (Action != LastExecutedAction) {
        // A key press updates only the action it may trigger.
        if (CurrentShortCut && static_cast<vcl::TCustomActionRec*>(Action)->ShortCut != CurrentShortCut) return;
        if (BackgroundParserUtils::IsParsing()) return Disable(Action);
    }
    Kibitzing([&] { HostCall<void(void*, void*, bool)>(OrgUpdate, Action, Item, Flag); });
}

void ImportNamespaceHook(void* Self, void* Sender)
{
    Kibitzing([&] { HostCall<void(void*, void*)>(OrgImportNamespace, Self, Sender); });
}

} // namespace

namespace RefactoringActionUpdateFix {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Refactor menu item OnUpdate")) return;
    if (!GetModuleHandleW(refactorhost::kRefactorIde)) {
        SetPatchIgnored(kPatchId);
        return;
    }
    TProcessModules Ctx;
    TTargets Found{};
    if (!FindTargets(Ctx, Found)) return;
    T = Found; // read by the hooks once the jumps are in place
    TPatchWrites W;
    void* Update = W.Trampoline(Found.Update, RegisterEntry<&RefactorUpdateHook>());
    void* Execute = W.Trampoline(Found.Execute, RegisterEntry<&ExecuteHook>());
    void* IsShortCut = W.Trampoline(Found.IsShortCut, RegisterEntry<&IsShortCutHook>());
    void* Import = W.Trampoline(Found.ImportNamespace, RegisterEntry<&ImportNamespaceHook>());
    if (!Update || !Execute || !IsShortCut || !Import) return;
    OrgUpdate = Update;
    OrgExecute = Execute;
    OrgIsShortCut = IsShortCut;
    OrgImportNamespace = Import;
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() {}

} // namespace RefactoringActionUpdateFix
