// designide140.bpl: ToolsAPI.GetActiveProject and the active project's interface, whose slot 6
// answers the project's file name (delphi/ParserHost.h).
#include "delphi/HostCall.h"
#include "delphi/ParserHost.h"
#include "delphi/RtlImports.h"
#include "standin/kit/HostRaise.h"
#include "delphi/ToolsApi.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cwchar>
#include <string>

STANDIN_COUNTER(GetActiveProjectCalls)

namespace {

class TProject : public TIntfObject {
public:
    explicit TProject(std::wstring FileName) : FileName_(std::move(FileName)) { Face_.Owner = this; }
    TIntfFace* QueryFace(const TGUID&) override { return nullptr; }
    void* Intf() { return &Face_; }

    // slot 6: GetFileName(Self, var Result: string)
    static void GetFileName(void* Self, wchar_t** Result)
    {
        const std::wstring& N = FromFace<TProject>(Self)->FileName_;
        Rtl_UStrFromPWCharLen(Result, N.c_str(), int(N.size()));
    }
    static void Unused(void*) {}

    static const void* const kTable[];

private:
    TIntfFace Face_{kTable, nullptr};
    std::wstring FileName_;
};

const void* const TProject::kTable[] = {
    BREVANTO_INTF_STD_ENTRIES, RegisterEntry<&TProject::Unused>(), RegisterEntry<&TProject::Unused>(),
    RegisterEntry<&TProject::Unused>(), RegisterEntry<&TProject::GetFileName>()};
static_assert(sizeof TProject::kTable / sizeof(void*) == parserhost::kProjectFileNameSlot + 1);

TProject* Active = nullptr;
volatile LONG ActiveProjectRaises = 0;

} // namespace

extern "C" {

// function GetActiveProject: IOTAProject; the result through the hidden var parameter (EAX).
HOST_REGISTER void ToolsapiGetActiveProject(void** Result)
{
    StandInCount(GetActiveProjectCalls);
    if (*Result) IntfRelease(*Result);
    *Result = nullptr;
    if (ActiveProjectRaises) StandInRaise(RtlClass::Exception(), L"No project group");
    if (Active) {
        Active->AddRef();
        *Result = Active->Intf();
    }
}

// The active project's file name; nil or "" closes it.
__declspec(dllexport) void StandInSetActiveProject(const wchar_t* FileName)
{
    if (Active) Active->Release();
    Active = nullptr;
    if (FileName && *FileName) {
        Active = new TProject(FileName);
        Active->AddRef();
    }
}
__declspec(dllexport) void StandInSetActiveProjectRaises(int On) { ActiveProjectRaises = On; }
// References held on the active project besides the stand-in's own (0 when none is open).
__declspec(dllexport) long StandInActiveProjectRefs() { return Active ? Active->RefCount() - 1 : 0; }

} // extern "C"
