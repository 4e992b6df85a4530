// ProcessMessageSpeedUp: see ProcessMessageSpeedUp.h.
#include "patches/rtl/ProcessMessageSpeedUp.h"

#include "delphi/VclControls.h"
#include "engine/PatchWrites.h"

namespace {

const wchar_t kVcl[] = L"vcl140.bpl";
const char kProcessMessage[] = "@Forms@TApplication@ProcessMessage$qqrr6tagMSG";
const struct {
    const char* Export;
    const wchar_t* Anchor;
} kTests[] = {
    {"@Forms@TApplication@IsPreProcessMessage$qqrr6tagMSG", L"TApplication.IsPreProcessMessage"},
    {"@Forms@TApplication@IsHintMsg$qqrr6tagMSG", L"TApplication.IsHintMsg"},
    {"@Forms@TApplication@IsMDIMsg$qqrr6tagMSG", L"TApplication.IsMDIMsg"},
    {"@Forms@TApplication@IsKeyMsg$qqrr6tagMSG", L"TApplication.IsKeyMsg"},
    {"@Forms@TApplication@IsDlgMsg$qqrr6tagMSG", L"TApplication.IsDlgMsg"},
};
static_assert(sizeof kTests / sizeof kTests[0] == ProcessMessageSpeedUp::mtTestCount);

ProcessMessageSpeedUp::TMessageTargets Targets; // set once the redirect is in place
TRedirectCode Redirect{};

bool Test(ProcessMessageSpeedUp::TMessageTest T, void* App, MSG* Msg)
{
    return HostCall<bool(void*, MSG*)>(Targets.Tests[T], App, Msg);
}

} // namespace

namespace ProcessMessageSpeedUp {

bool FindTargets(TFindContext& Ctx, TMessageTargets& T)
{
    T.ProcessMessage = Ctx.Need(Ctx.Export(kVcl, kProcessMessage), L"TApplication.ProcessMessage");
    for (int I = 0; I < mtTestCount; ++I) T.Tests[I] = Ctx.Need(Ctx.Export(kVcl, kTests[I].Export), kTests[I].Anchor);
    return Ctx.Complete();
}

HOST_REGISTER bool SinglePeekProcessMessage(void* Application, MSG* Msg)
{
    if (!PeekMessageW(Msg, nullptr, 0, 0, PM_REMOVE)) return false;
    auto* App = static_cast<vcl::TApplicationRec*>(Application);
    if (Msg->message == WM_QUIT) {
        App->Terminated = true;
        return true;
    }
    bool Handled = false;
    if (App->OnMessage.Code) HostCall<void(void*, MSG*, bool*)>(App->OnMessage.Code, App->OnMessage.Data, Msg, &Handled);
    if (Test(mtPreProcess, App, Msg) || Test(mtHint, App, Msg) || Handled || Test(mtMDI, App, Msg) ||
        Test(mtKey, App, Msg) || Test(mtDialog, App, Msg))
        return true;
    TranslateMessage(Msg);
    DispatchMessageW(Msg);
    return true;
}

void Initialize()
{
    TProcessModules Ctx;
    TMessageTargets T;
    if (!FindTargets(Ctx, T)) return;
    Targets = T; // before the jump: the replacement may run as soon as it is written
    TPatchWrites W;
    W.EntryJump(T.ProcessMessage, reinterpret_cast<const void*>(&SinglePeekProcessMessage), &Redirect);
    (void)W.Commit(); // a failed write leaves ProcessMessage as it was and the record empty
}

void Finalize()
{
    if (Redirect.RealProc) CodeRestore(Redirect);
    Redirect = {};
}

} // namespace ProcessMessageSpeedUp
