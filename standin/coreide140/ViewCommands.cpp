// coreide140.bpl: the View > HelpInsight action's handlers as the IDE has them before patching,
// the environment-options object that owns the option components, and TKibitzingMonitor. The
// host's update handler asks the current module's HelpInsight interface (slot 9) on every update.
#include "delphi/HelpInsightHost.h"
#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "delphi/ToolsApi.h"
#include "delphi/ViewCommandHost.h"
#include "standin/coreide140/ViewCommands.h"
#include "standin/kit/HostRaise.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

STANDIN_COUNTER(UpdateCalls)
STANDIN_COUNTER(ExecuteCalls)
STANDIN_COUNTER(KibitzStarts)
STANDIN_COUNTER(KibitzFinishes)

using namespace viewcmdhost;

extern "C" {
// TKibitzingMonitor's class reference: identity is all the stand-in needs of it.
alignas(16) uint8_t KibitzingMonitorClass[96] = {};
// Envoptions.EnvironmentOptions (nil until StandInResetEnvOptions makes it).
void* EnvoptionsEnvironmentOptions = nullptr;
bool CominoutGetBackgroundCompileActive();
// vclide140.bpl, bound at load: the option components.
__declspec(dllimport) void* StandInNewPropField(void* Owner, const wchar_t* Name, int Boolean);
__declspec(dllimport) void* StandInNewComponent(void* Owner, const wchar_t* Name);
}

namespace {

volatile LONG ExecuteRaises = 0;
volatile LONG LastStartSet = -1;
volatile LONG WrongClassCalls = 0;

template <typename F>
F Proc(const wchar_t* Module, const char* Name)
{
    HMODULE M = GetModuleHandleW(Module);
    return M ? reinterpret_cast<F>(GetProcAddress(M, Name)) : nullptr;
}
void* Code(const wchar_t* Module, const char* Name) { return Proc<void*>(Module, Name); }

// The HelpInsight option as the IDE reads it (false when it is missing).
bool HelpInsightOptionOn()
{
    if (!EnvoptionsEnvironmentOptions) return false;
    wchar_t* Name = nullptr;
    Rtl_UStrFromPWCharLen(&Name, kHelpInsightOption, int(wcslen(kHelpInsightOption)));
    void* Field = HostCall<void*(void*, const wchar_t*)>(Code(kRtl, kFindComponent), EnvoptionsEnvironmentOptions, Name);
    Rtl_UStrClr(&Name);
    if (!Field) return false;
    TVarData V{};
    HostCall<void(void*, TVarData*)>(Code(kVclIde, kPropFieldGetValue), Field, &V);
    const bool On = HostCall<bool(const TVarData*)>(Code(kRtl, kVarToBool), &V);
    HostCall<void(TVarData*)>(Code(kRtl, kVarClear), &V);
    return On;
}

// The current module's HelpInsight interface answers true at slot 9.
bool ModuleSaysHelpInsight()
{
    auto Services = Proc<void* (*)()>(kCoreIde, "StandInIdeServices");
    void *Modules = nullptr, *Module = nullptr, *Insight = nullptr;
    bool Value = false;
    if (IntfQuery(Services(), helpinsighthost::IID_IOTAModuleServices, &Modules)) {
        IntfCall<void(void*, void**)>(Modules, helpinsighthost::kCurrentModuleSlot, Modules, &Module);
        if (Module && IntfQuery(Module, helpinsighthost::IID_HelpInsightModule, &Insight)) {
            bool Out = false;
            if (HostStdcall<long(void*, bool*)>(IntfSlot(Insight, helpinsighthost::kHelpInsightEnabledSlot), Insight, &Out) == 0)
                Value = Out;
        }
    }
    for (void* I : {Insight, Module, Modules})
        if (I) IntfRelease(I);
    return Value;
}

} // namespace

extern "C" {

HOST_REGISTER void HelpInsightUpdateImpl(void*, void* Sender)
{
    StandInCount(UpdateCalls);
    const bool Enabled = ModuleSaysHelpInsight() && !CominoutGetBackgroundCompileActive() && HelpInsightOptionOn();
    HostCall<void(void*, bool)>(Code(kVcl, kSetEnabled), Sender, Enabled);
}

HOST_REGISTER void HelpInsightExecuteImpl(void*, void*)
{
    StandInCount(ExecuteCalls);
    if (ExecuteRaises) StandInRaise(RtlClass::Exception(), L"HelpInsight could not be shown");
}

// class procedure TKibitzingMonitor.Start(Kinds); class procedure Finished.
HOST_REGISTER void KibitzingMonitorStart(const void* Class, uint32_t Kinds)
{
    StandInCount(KibitzStarts);
    if (Class != KibitzingMonitorClass) InterlockedIncrement(&WrongClassCalls);
    LastStartSet = LONG(Kinds & 0xFF);
}
HOST_REGISTER void KibitzingMonitorFinished(const void* Class)
{
    StandInCount(KibitzFinishes);
    if (Class != KibitzingMonitorClass) InterlockedIncrement(&WrongClassCalls);
}

// Makes the environment options anew (the old object is freed): Kind 0 without the HelpInsight
// option, 1 with it as a TPropField holding Value, 2 with a plain component of that name.
__declspec(dllexport) void* StandInResetEnvOptions(int Kind, int Value)
{
    if (EnvoptionsEnvironmentOptions) Rtl_TObject_Free(EnvoptionsEnvironmentOptions);
    EnvoptionsEnvironmentOptions = nullptr;
    void* Options = StandInNewComponent(nullptr, L"EnvironmentOptions");
    StandInNewPropField(Options, L"CodeInsightCodeCompletion", 1);
    if (Kind == 1) StandInNewPropField(Options, kHelpInsightOption, Value);
    if (Kind == 2) StandInNewComponent(Options, kHelpInsightOption);
    EnvoptionsEnvironmentOptions = Options;
    return Options;
}
__declspec(dllexport) void StandInSetExecuteRaises(int On) { ExecuteRaises = On; }
__declspec(dllexport) int StandInLastKibitzStart() { return LastStartSet; }
__declspec(dllexport) int StandInKibitzWrongClass() { return WrongClassCalls; }

} // extern "C"

void ViewCommandsUnitInit() { StandInResetEnvOptions(1, 1); }
void ViewCommandsUnitFinit()
{
    if (EnvoptionsEnvironmentOptions) Rtl_TObject_Free(EnvoptionsEnvironmentOptions);
    EnvoptionsEnvironmentOptions = nullptr;
}
