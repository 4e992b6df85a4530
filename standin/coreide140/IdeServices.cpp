// coreide140.bpl stand-in: the IDE's module services ({55A5E848-...}, slot 6: the current module)
// and modules with and without the HelpInsight interface ({D05FBF46-...}, slot 9: safecall, a
// Boolean out). A test hands StandInIdeServices to the plug-in as its BorlandIDEServices; bds.exe
// answers the same interface.
#include "delphi/HelpInsightHost.h"
#include "delphi/HostCall.h"
#include "delphi/ToolsApi.h"
#include "standin/kit/StandIn.h"

#include "delphi/RtlImports.h"

#include <windows.h>

#include <string>

STANDIN_COUNTER(CurrentModuleCalls)
STANDIN_COUNTER(HelpInsightEnabledCalls)
STANDIN_COUNTER(ModuleListCalls)
STANDIN_COUNTER(ModuleCallsOffMainThread)

// The open-module model of FileCallbacks.cpp.
std::size_t OpenModuleCount();
bool OpenModuleAt(std::size_t Index, std::string& FileName, uint32_t& BufferDate);
bool OnIdeMainThread();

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

// The module services are the main thread's: another thread's call is counted and answered empty.
bool MainThreadCall()
{
    StandInCount(ModuleListCalls);
    if (OnIdeMainThread()) return true;
    StandInCount(ModuleCallsOffMainThread);
    return false;
}

// A DOS date and time (local) as a TDateTime (days since 1899-12-30, local time).
double DateTimeFromDos(uint32_t Dos)
{
    FILETIME ft;
    if (!DosDateTimeToFileTime(static_cast<WORD>(Dos >> 16), static_cast<WORD>(Dos), &ft)) return 0;
    const ULONGLONG t = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    constexpr double kTicksPerDay = 864000000000.0;
    constexpr double kDaysTo1899 = 109205.0;  // 1601-01-01 to 1899-12-30
    return static_cast<double>(t) / kTicksPerDay - kDaysTo1899;
}

// An open module of the model with its one editor, an edit buffer.
class TOpenModule : public TIntfObject {
public:
    TOpenModule(std::string FileName, uint32_t BufferDate) : FileName_(std::move(FileName)), Date_(BufferDate)
    {
        Module_.Owner = this;
        Editor_.Owner = this;
        Buffer_.Owner = this;
    }
    TIntfFace* QueryFace(const TGUID& IID) override { return IID == ota::IID_IOTAEditBuffer ? &Buffer_ : nullptr; }
    void* Intf() { return &Module_; }

    static void FileName(void* Self, wchar_t** Result)
    {
        if (!MainThreadCall()) return;
        const std::wstring name = WideFromUtf8Name(FromFace<TOpenModule>(Self)->FileName_);
        Rtl_UStrFromPWCharLen(Result, name.c_str(), static_cast<int>(name.size()));
    }
    static int EditorCount(void*) { return MainThreadCall() ? 1 : 0; }
    static void Editor(void* Self, int Index, void** Result)
    {
        if (*Result) IntfRelease(*Result);
        *Result = nullptr;
        if (!MainThreadCall() || Index != 0) return;
        TOpenModule* M = FromFace<TOpenModule>(Self);
        M->AddRef();
        *Result = &M->Editor_;
    }
    static double CurrentDate(void* Self) { return MainThreadCall() ? DateTimeFromDos(FromFace<TOpenModule>(Self)->Date_) : 0; }

    static const void* const kModuleTable[];
    static const void* const kEditorTable[];
    static const void* const kBufferTable[];

private:
    static std::wstring WideFromUtf8Name(const std::string& S)
    {
        const int n = MultiByteToWideChar(CP_UTF8, 0, S.c_str(), static_cast<int>(S.size()), nullptr, 0);
        std::wstring w(static_cast<std::size_t>(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, S.c_str(), static_cast<int>(S.size()), w.data(), n);
        return w;
    }
    std::string FileName_;
    uint32_t Date_;
    TIntfFace Module_{kModuleTable, nullptr};
    TIntfFace Editor_{kEditorTable, nullptr};
    TIntfFace Buffer_{kBufferTable, nullptr};
};
const void* const TOpenModule::kModuleTable[] = {
    BREVANTO_INTF_STD_ENTRIES, UNUSED_SLOT, UNUSED_SLOT, UNUSED_SLOT, RegisterEntry<&TOpenModule::FileName>(),
    RegisterEntry<&TOpenModule::EditorCount>(), RegisterEntry<&TOpenModule::Editor>()};
static_assert(sizeof TOpenModule::kModuleTable / sizeof(void*) == ota::Module_GetModuleFileEditor + 1);
static_assert(ota::Module_GetFileName == 6 && ota::Module_GetModuleFileCount == 7);
const void* const TOpenModule::kEditorTable[] = {BREVANTO_INTF_STD_ENTRIES, UNUSED_SLOT, UNUSED_SLOT, UNUSED_SLOT,
                                                 RegisterEntry<&TOpenModule::FileName>()};
static_assert(sizeof TOpenModule::kEditorTable / sizeof(void*) == ota::Editor_GetFileName + 1);
const void* const TOpenModule::kBufferTable[] = {BREVANTO_INTF_STD_ENTRIES, UNUSED_SLOT, UNUSED_SLOT, UNUSED_SLOT,
                                                 UNUSED_SLOT, RegisterEntry<&TOpenModule::CurrentDate>()};
static_assert(sizeof TOpenModule::kBufferTable / sizeof(void*) == ota::EditBuffer_GetCurrentDate + 1);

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
    // slot 3: ModuleCount; slot 4: GetModule(Index, var Result: IOTAModule)
    static int ModuleCount(void*) { return MainThreadCall() ? static_cast<int>(OpenModuleCount()) : 0; }
    static void Module(void*, int Index, void** Result)
    {
        if (*Result) IntfRelease(*Result);
        *Result = nullptr;
        std::string name;
        uint32_t date = 0;
        if (!MainThreadCall() || Index < 0 || !OpenModuleAt(static_cast<std::size_t>(Index), name, date)) return;
        auto* M = new TOpenModule(name, date);
        M->AddRef();
        *Result = M->Intf();
    }
    static const void* const kTable[];

private:
    TIntfFace Face_{kTable, nullptr};
};
const void* const TServices::kTable[] = {BREVANTO_INTF_STD_ENTRIES, RegisterEntry<&TServices::ModuleCount>(),
                                         RegisterEntry<&TServices::Module>(), UNUSED_SLOT,
                                         RegisterEntry<&TServices::CurrentModule>()};
static_assert(ota::ModuleServices_ModuleCount == 3 && ota::ModuleServices_GetModule == 4);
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
