// coreide140.bpl's main form class, TAppBuilder (a TForm of vcl140). Its own WM_SETTINGCHANGE
// handler restores the main window before the inherited TCustomForm handling runs, as the host's
// does: a maximized or minimized IDE loses that state whenever a system setting changes.
// bds.exe makes the main form (StandInCreateMainForm) after the packages, before the experts.
#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/VclControls.h"
#include "standin/kit/ClassBlock.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

using vclforms::TMessage;

STANDIN_COUNTER(MainFormRestores)

namespace {

using TClassBlock = TStaticClassBlock<1024>;
constexpr size_t kAppBuilderSize = sizeof(vcl::TCustomFormRec) + 0x40; // the IDE's own fields after the form's

TDerivedClass* AppBuilder = nullptr;
void* InheritedSettingChange = nullptr;

HMODULE Vcl() { return GetModuleHandleW(L"vcl140.bpl"); }

HOST_REGISTER void AppBuilder_WMSettingChange(void* Self, TMessage* M)
{
    HWND H = static_cast<vcl::TWinControlRec*>(Self)->Handle;
    if (H && (IsZoomed(H) || IsIconic(H))) {
        StandInCount(MainFormRestores);
        ShowWindow(H, SW_RESTORE);
    }
    HostCall<void(void*, TMessage*)>(InheritedSettingChange, Self, M);
}

} // namespace

extern "C" {
TClassBlock CoreBlock_TAppBuilder = {{}, int32_t(kAppBuilderSize), {}};
}
asm(".globl _CoreVmt_TAppBuilder\n.set _CoreVmt_TAppBuilder, _CoreBlock_TAppBuilder+88\n");

namespace {
void BuildAppBuilder()
{
    const void* Parent = reinterpret_cast<const void*>(GetProcAddress(Vcl(), "@Forms@TForm@"));
    if (!Parent || TDerivedClass::BlockSize(Parent, 0) > sizeof(TClassBlock)) return;
    InheritedSettingChange = ClassView(Parent).DynamicMethod(WM_SETTINGCHANGE);
    AppBuilder = new TDerivedClass(&CoreBlock_TAppBuilder, sizeof(TClassBlock), Parent, "TAppBuilder",
                                   kAppBuilderSize - size_t(ClassView(Parent).InstanceSize()), 0);
    AppBuilder->OverrideDynamic(WM_SETTINGCHANGE, reinterpret_cast<void*>(&AppBuilder_WMSettingChange));
}
} // namespace

// Makes a TAppBuilder and Application.MainForm of it (as the IDE's CreateForm of its first form
// does); returns the form, nil without the class.
extern "C" __declspec(dllexport) void* StandInCreateMainForm()
{
    if (!AppBuilder) return nullptr;
    void* Ctor = ClassView(AppBuilder->Ref()).VirtualMethod(vcl::slot::Create);
    void* Form = HostConstruct<void*>(Ctor, AppBuilder->Ref(), nullptr);
    auto** App = reinterpret_cast<vcl::TApplicationRec**>(GetProcAddress(Vcl(), vclforms::kApplicationVar));
    if (App && *App) (*App)->MainForm = Form;
    return Form;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD Reason, LPVOID)
{
    if (Reason == DLL_PROCESS_ATTACH) BuildAppBuilder();
    return TRUE;
}
