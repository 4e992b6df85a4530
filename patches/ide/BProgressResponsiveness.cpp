// BProgressResponsiveness: "IDE.Compile.BProgress". The call of Application.ProcessMessages at the
// start of the compiler's progress callback (Cominout.BPROGRESS) is pointed at a throttled pump;
// trampolines over the progress form's OnShow (clears the cancel flag) and Cancel button (sets it)
// handlers, and over BPROGRESS itself, which passes through. Pumping while the user has asked to
// cancel would only feed further clicks to a compile that is stopping, so the pump stays quiet then.
#include "patches/ide/BProgressResponsiveness.h"

#include "delphi/CompileProgress.h"
#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "engine/PatchWrites.h"
#include "engine/Signatures.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

namespace BProgressResponsiveness {
constexpr int16_t __ = SigAny;
const int16_t SigBProgress[21] = {0xA1, __,   __,   __,   __,   0x8B, 0x00, 0xE8, __,   __,   __,
                                  __,   0x53, 0x8B, 0x44, 0x24, 0x0C, 0x8B, 0x54, 0x24, 0x08};
}  // namespace BProgressResponsiveness

namespace {

using namespace compileprogress;
using namespace BProgressResponsiveness;

constexpr wchar_t kId[] = L"IDE.Compile.BProgress";

using TMethodProc = void(HOST_REGISTER*)(void* Self, void* Sender);
using TProcessMessagesProc = void(HOST_REGISTER*)(void* Application);
using TBProgressProc = void(__attribute__((stdcall))*)(const char* FileName, int32_t Phase);

struct TProgressTargets {
    uint8_t* BProgress;      // the signature's match
    uint8_t* FormShow;
    uint8_t* CancelClick;
    void* ProcessMessages;
    const uint8_t* Preparing;
    const uint8_t* CancelPrepare;
    void* const* Form;
    void* const* Monitor;
};

TProgressTargets g_t{};
TMethodProc FormShowOrg = nullptr;
TMethodProc CancelClickOrg = nullptr;
TBProgressProc BProgressOrg = nullptr;
volatile bool g_cancel = false;
uint32_t g_lastPump = 0;

HOST_REGISTER void FormShowHook(void* Self, void* Sender)
{
    g_cancel = false;
    FormShowOrg(Self, Sender);
}

HOST_REGISTER void CancelClickHook(void* Self, void* Sender)
{
    g_cancel = true;
    CancelClickOrg(Self, Sender);
}

// Passes through. Not a bare tail jump through the trampoline's cell: the redirect follows an entry
// of the form FF 25 (an import thunk), which would lead it to that cell instead.
__attribute__((stdcall)) void BProgressHook(const char* FileName, int32_t Phase)
{
    BProgressOrg(FileName, Phase);
    asm volatile("" ::: "memory");
}

// In place of BPROGRESS's call of Application.ProcessMessages (EAX: the application).
HOST_REGISTER void Pump(void* Application)
{
    if (GetCurrentThreadId() != RtlData::MainThreadID()) return;
    if (!*g_t.Monitor || *g_t.Preparing || g_cancel) return;
    const auto* form = static_cast<const TProgressFormRec*>(*g_t.Form);
    if (!form || !(form->State & kShownState)) return;
    const uint32_t now = GetTickCount();
    if (!PumpDue(now, g_lastPump)) return;
    g_lastPump = now;
    reinterpret_cast<TProcessMessagesProc>(g_t.ProcessMessages)(Application);
}

bool FindProgressTargets(TFindContext& Ctx, TProgressTargets& T)
{
    auto* entry = static_cast<uint8_t*>(Ctx.Need(Ctx.Export(kCoreIde, kBProgress), L"BPROGRESS"));
    T.ProcessMessages = Ctx.Need(Ctx.Export(kVcl, kProcessMessages), L"TApplication.ProcessMessages");
    if (entry) T.BProgress = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(entry, SigBProgress, 256)), L"BPROGRESS signature");
    // The call there must be the one of Application.ProcessMessages (through its import thunk).
    if (T.BProgress && T.ProcessMessages &&
        !Ctx.Need(GetActualAddr(GetCallTargetAddress(T.BProgress + kPumpCallOffset)) == T.ProcessMessages,
                  L"BPROGRESS's ProcessMessages call"))
        T.BProgress = nullptr;
    T.FormShow = Ctx.Need(static_cast<uint8_t*>(Ctx.Export(kDelphiCore, kFormShow)), L"TProgressForm.FormShow");
    T.CancelClick = Ctx.Need(static_cast<uint8_t*>(Ctx.Export(kDelphiCore, kCancelButtonClick)), L"TProgressForm.CancelButtonClick");
    T.Form = static_cast<void* const*>(Ctx.Need(Ctx.Data(kDelphiCore, kProgressForm), L"Comprgrs.ProgressForm"));
    T.Monitor = static_cast<void* const*>(Ctx.Need(Ctx.Data(kDelphiCore, kProgressMonitor), L"Comprgrs.ProgressMonitor"));
    T.Preparing = static_cast<const uint8_t*>(Ctx.Need(Ctx.Data(kCoreIde, kCompilerPreparing), L"Cominout.CompilerPreparing"));
    T.CancelPrepare = static_cast<const uint8_t*>(Ctx.Need(Ctx.Data(kCoreIde, kCancelPrepare), L"Cominout.CancelPrepare"));
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TProgressTargets T{};
    FindProgressTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kId, &Find}};

}  // namespace

namespace BProgressResponsiveness {

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Install()
{
    if (!RegisterPatch(kId, L"IDE compile responsiveness")) return;
    TProcessModules Ctx;
    TProgressTargets T{};
    if (!FindProgressTargets(Ctx, T)) return;
    g_t = T;
    TPatchWrites W;
    FormShowOrg = reinterpret_cast<TMethodProc>(W.Trampoline(T.FormShow, reinterpret_cast<const void*>(&FormShowHook)));
    CancelClickOrg = reinterpret_cast<TMethodProc>(W.Trampoline(T.CancelClick, reinterpret_cast<const void*>(&CancelClickHook)));
    BProgressOrg = reinterpret_cast<TBProgressProc>(W.Trampoline(T.BProgress, reinterpret_cast<const void*>(&BProgressHook)));
    W.CallOperand(T.BProgress + kPumpCallOffset + 1, reinterpret_cast<const void*>(&Pump));
    CommitPatch(kId, W);
}

void Initialize() { AddDeferredInstaller(&Install); }

void Finalize() {}

}  // namespace BProgressResponsiveness
