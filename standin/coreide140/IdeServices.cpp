// coreide140.bpl stand-in: the IDE's module services ({55A5E848-...}, slot 6: the current module)
// and modules with and without the HelpInsight interface ({D05FBF46-...}, slot 9: safecall, a
// Boolean out). A test hands StandInIdeServices to the plug-in as its BorlandIDEServices; bds.exe
// answers the same interface.
#include "delphi/HelpInsightHost.h"
#include "delphi/HostCall.h"
#include "delphi/ToolsApi.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

STANDIN_COUNTER(CurrentModuleCalls)
STANDIN_COUNTER(HelpInsightEnabledCalls)

namespace {

using namespace helpinsighthost;

void Unused(void*) {}

class TModule : public TIntfObject {
public:
    explicit TModule(bool HelpInsight) : HelpInsight_(HelpInsight)
    {
        Module_.Owner = this;
        Insight_.Owner = this;
    }
    TIntfFace* QueryFace(const TGUID& IID) override
    {
        if (IID == IID_HelpInsightModule && HelpInsight_) return &Insight_;
        return nullptr;
    }
    void* Intf() { return &Module_; }

    // slot 18: GetCurrentEditor: the module itself stands for its editor, while it has one.
    static void CurrentEditor(void* Self, void** Result)
    {
        if (*Result) IntfRelease(*Result);
        *Result = nullptr;
        TModule* M = FromFace<TModule>(Self);
        if (M->HasEditor) {
            M->AddRef();
            *Result = Self;
        }
    }
    // slot 9 of {D05FBF46-...}: safecall (Self, out Value: Boolean): HRESULT
    static long __stdcall Enabled(void* Self, bool* Value)
    {
        StandInCount(HelpInsightEnabledCalls);
        const long Hr = FromFace<TModule>(Self)->EnabledResult;
        *Value = Hr == 0 && FromFace<TModule>(Self)->EnabledValue;
        return Hr;
    }

    bool EnabledValue = true;
    bool HasEditor = true;
    long EnabledResult = 0;

    static const void* const kModuleTable[];
    static const void* const kInsightTable[];

private:
    bool HelpInsight_;
    TIntfFace Module_{kModuleTable, nullptr};
    TIntfFace Insight_{kInsightTable, nullptr};
};

#define UNUSED_SLOT RegisterEntry<&Unused>()
const void* const TModule::kModuleTable[] = {
    BREVANTO_INTF_STD_ENTRIES, UNUSED_SLOT, UNUSED_SLOT, UNUSED_SLOT, UNUSED_SLOT, UNUSED_SLOT, UNUSED_SLOT,
    UNUSED_SLOT, UNUSED_SLOT, UNUSED_SLOT, UNUSED_SLOT, UNUSED_SLOT, UNUSED_SLOT, UNUSED_SLOT, UNUSED_SLOT,
    UNUSED_SLOT, RegisterEntry<&TModule::CurrentEditor>()};
static_assert(sizeof TModule::kModuleTable / sizeof(void*) == kCurrentEditorSlot + 1);
const void* const TModule::kInsightTable[] = {
    BREVANTO_INTF_STD_ENTRIES, UNUSED_SLOT, UNUSED_SLOT, UNUSED_SLOT, UNUSED_SLOT, UNUSED_SLOT, UNUSED_SLOT,
    reinterpret_cast<const void*>(&TModule::Enabled)};
static_assert(sizeof TModule::kInsightTable / sizeof(void*) == kHelpInsightEnabledSlot + 1);

TModule* Current = nullptr;

class TServices : public TIntfObject {
public:
    TServices() { Face_.Owner = this; }
    TIntfFace* QueryFace(const TGUID& IID) override { return IID == IID_IOTAModuleServices ? &Face_ : nullptr; }
    void* Intf() { return &Face_; }
    // slot 6: GetCurrentModule(Self, var Result: IOTAModule)
    static void CurrentModule(void*, void** Result)
    {
        StandInCount(CurrentModuleCalls);
        if (*Result) IntfRelease(*Result);
        *Result = nullptr;
        if (Current) {
            Current->AddRef();
            *Result = Current->Intf();
        }
    }
    static const void* const kTable[];

private:
    TIntfFace Face_{kTable, nullptr};
};
const void* const TServices::kTable[] = {BREVANTO_INTF_STD_ENTRIES, UNUSED_SLOT, UNUSED_SLOT, UNUSED_SLOT,
                                         RegisterEntry<&TServices::CurrentModule>()};
static_assert(sizeof TServices::kTable / sizeof(void*) == kCurrentModuleSlot + 1);

} // namespace

extern "C" {

// The IDE's service provider (one reference held by the stand-in for the life of the process).
__declspec(dllexport) void* StandInIdeServices()
{
    static TServices* S = [] {
        auto* N = new TServices;
        N->AddRef();
        return N;
    }();
    return S->Intf();
}

// The current module: 0 none, 1 with the HelpInsight interface, 2 without it.
__declspec(dllexport) void StandInSetCurrentModule(int Kind)
{
    if (Current) Current->Release();
    Current = nullptr;
    if (Kind) {
        Current = new TModule(Kind == 1);
        Current->AddRef();
    }
}
// What the current module's HelpInsight interface answers at slot 9.
__declspec(dllexport) void StandInSetHelpInsightEnabled(int Value, long Result)
{
    if (!Current) return;
    Current->EnabledValue = Value != 0;
    Current->EnabledResult = Result;
}
__declspec(dllexport) void StandInSetModuleHasEditor(int On)
{
    if (Current) Current->HasEditor = On != 0;
}
// References held on the current module besides the stand-in's own.
__declspec(dllexport) long StandInCurrentModuleRefs() { return Current ? Current->RefCount() - 1 : 0; }

} // extern "C"
