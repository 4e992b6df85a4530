// "IDE.HelpInsightViewCmd": the View > HelpInsight action. Its update handler, which runs on every
// idle cycle, no longer asks the module's HelpInsight interface each time: it is enabled from the
// option, the current module and editor, the background compile state and the module's interface
// alone. Its execute handler shows the hourglass and runs inside a code-insight kibitzing session,
// and asks the module's interface once before the host's handler runs; cursor and session are
// reset on every path.
#include "patches/ide/CurrentModule.h"
#include "patches/ide/IDEEnvOptions.h"
#include "patches/ide/ParserPatches.h"

#include "delphi/HelpInsightHost.h"
#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "delphi/ToolsApi.h"
#include "delphi/ViewCommandHost.h"
#include "engine/Hooking.h"
#include "patches/ide/BackgroundParserUtils.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdio>

namespace {

using namespace viewcmdhost;

const wchar_t kPatchId[] = L"IDE.HelpInsightViewCmd";

struct TViewTargets {
    IDEEnvOptions::TEnvOptionTargets Options;
    void* Update;
    void* Execute;
    void* SetEnabled;
    void* SetCursor;
    void** ScreenVar;
    const void* KibitzingMonitor;
    void* Start;
    void* Finished;
    void* BackgroundCompileActive;
    const void* SafecallException;
};

bool FindTargets(TFindContext& Ctx, TViewTargets& T)
{
    using BackgroundParserUtils::DataExport;
    IDEEnvOptions::FindEnvOptionTargets(Ctx, T.Options);
    T.Update = Ctx.Need(Ctx.Export(kCoreIde, kHelpInsightUpdate), L"TViewCommands.actnViewHelpInsightUpdate");
    T.Execute = Ctx.Need(Ctx.Export(kCoreIde, kHelpInsightExecute), L"TViewCommands.actnViewHelpInsightExecute");
    T.SetEnabled = Ctx.Need(Ctx.Export(kVcl, kSetEnabled), L"TCustomAction.SetEnabled");
    T.SetCursor = Ctx.Need(Ctx.Export(kVcl, kSetCursor), L"TScreen.SetCursor");
    T.ScreenVar = Ctx.Need(static_cast<void**>(DataExport(Ctx, kVcl, kScreenVar)), L"Forms.Screen");
    T.KibitzingMonitor = Ctx.Need(DataExport(Ctx, kCoreIde, kKibitzingMonitorClass), L"TKibitzingMonitor");
    T.Start = Ctx.Need(Ctx.Export(kCoreIde, kKibitzingStart), L"TKibitzingMonitor.Start");
    T.Finished = Ctx.Need(Ctx.Export(kCoreIde, kKibitzingFinished), L"TKibitzingMonitor.Finished");
    T.BackgroundCompileActive = Ctx.Need(Ctx.Export(kCoreIde, helpinsighthost::kGetBackgroundCompileActive),
                                         L"Cominout.GetBackgroundCompileActive");
    T.SafecallException = Ctx.Need(DataExport(Ctx, kRtl, kSafecallExceptionClass), L"ESafecallException");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TViewTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

TViewTargets T{};
void* OrgHelpInsightExecute = nullptr;

// Conditions 2 to 5 of the action's state: a current module with a current editor, no background
// compile, the module's HelpInsight interface. Every interface released.
bool ModuleReady()
{
    void* Module = CurrentIdeModule();
    if (!Module) return false;
    void* Editor = nullptr;
    void* Insight = nullptr;
    bool Ready = false;
    HostTryFinally(
        [&] {
            IntfCall<void(void*, void**)>(Module, helpinsighthost::kCurrentEditorSlot, Module, &Editor);
            if (!Editor || HostCall<bool()>(T.BackgroundCompileActive)) return;
            Ready = IntfQuery(Module, helpinsighthost::IID_HelpInsightModule, &Insight);
        },
        [&] {
            for (void* I : {Insight, Editor, Module})
                if (I) IntfRelease(I);
        });
    return Ready;
}

void GuardedHelpInsightUpdate(void*, void* Sender)
{
    HostBoundary([&] {
        // A missing option disables the action instead of raising on every idle cycle.
        void* Option = IDEEnvOptions::FindEnvOption(kHelpInsightOption);
        const bool Enabled = Option && IDEEnvOptions::IsPropField(Option) && IDEEnvOptions::PropFieldBool(Option) &&
                             ModuleReady();
        HostCall<void(void*, bool)>(T.SetEnabled, Sender, Enabled);
    });
}

void* Screen()
{
    void* S = nullptr;
    return SafeRead(&S, T.ScreenVar, sizeof S) ? S : nullptr;
}

void SetCursor(int16_t Cursor)
{
    if (void* S = Screen()) HostCall<void(void*, int16_t)>(T.SetCursor, S, Cursor);
}

void GuardedHelpInsightExecute(void* Self, void* Sender)
{
    HostBoundary([&] {
        long Status = 0;
        SetCursor(crHourGlass);
        HostTryFinally(
            [&] {
                HostCall<void(const void*, uint8_t)>(T.Start, T.KibitzingMonitor, kKibitzSecondKind);
                void* Insight = CurrentHelpInsightModule();
                if (!Insight) return;
                HostTryFinally(
                    [&] {
                        bool Show = false;
                        Status = HostStdcall<long(void*, bool*)>(
                            IntfSlot(Insight, helpinsighthost::kHelpInsightEnabledSlot), Insight, &Show);
                        if (Status >= 0 && Show) HostCall<void(void*, void*)>(OrgHelpInsightExecute, Self, Sender);
                    },
                    [&] { IntfRelease(Insight); });
            },
            [&] {
                HostCall<void(const void*)>(T.Finished, T.KibitzingMonitor);
                SetCursor(crDefault);
            });
        if (Status < 0) {
            wchar_t Text[64];
            swprintf(Text, 64, L"Safecall call failed (HRESULT $%08lX)", static_cast<unsigned long>(Status));
            RaiseHostException(T.SafecallException, Text);
        }
    });
}

} // namespace

namespace ViewHelpInsightOnUpdateFix {

void Install()
{
    if (!RegisterPatch(kPatchId, L"HelpInsight View Command")) return;
    TProcessModules Ctx;
    TViewTargets Found{};
    if (!FindTargets(Ctx, Found)) return;
    T = Found;
    IDEEnvOptions::Use(T.Options);
    // The option must exist as a TPropField: otherwise the update handler could never be right.
    if (!IDEEnvOptions::IsPropField(IDEEnvOptions::FindEnvOption(kHelpInsightOption))) return;
    TPatchWrites W;
    W.Trampoline(T.Update, RegisterEntry<&GuardedHelpInsightUpdate>()); // the host's handler is not called again
    OrgHelpInsightExecute = W.Trampoline(T.Execute, RegisterEntry<&GuardedHelpInsightExecute>());
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() {}

} // namespace ViewHelpInsightOnUpdateFix
