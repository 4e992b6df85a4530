// delphicoreide140.bpl's compile progress window, TProgressForm (unit Comprgrs; a TForm of
// vcl140). It keeps TCustomForm's CreateParams, so its window is owned by the application window
// as every form of the stand-in VCL is, not by the IDE's main form.
#include "delphi/ClassTable.h"
#include "delphi/CompileProgress.h"
#include "delphi/RtlImports.h"
#include "delphi/VclControls.h"
#include "standin/kit/ClassBlock.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace {

using TClassBlock = TStaticClassBlock<1024>;
constexpr size_t kProgressFormSize = sizeof(compileprogress::TProgressFormRec);

TDerivedClass* ProgressForm = nullptr;

} // namespace

extern "C" {
TClassBlock DelphiBlock_TProgressForm = {{}, int32_t(kProgressFormSize), {}};
}
asm(".globl _DelphiVmt_TProgressForm\n.set _DelphiVmt_TProgressForm, _DelphiBlock_TProgressForm+88\n");

STANDIN_COUNTER(CancelClicks)

// Comprgrs.ProgressForm and Comprgrs.ProgressMonitor.
extern "C" {
void* ComprgrsProgressForm = nullptr;
void* ComprgrsProgressMonitor = nullptr;
}

// A progress form object for the progress callback's tests (no window: its instance as the class
// makes it), kept in ProgressForm; and one freed again.
extern "C" __declspec(dllexport) void* StandInNewProgressForm()
{
    ComprgrsProgressForm = Rtl_TObject_NewInstance(reinterpret_cast<uint8_t*>(&DelphiBlock_TProgressForm) + 88);
    return ComprgrsProgressForm;
}

// A progress form's window (made on first use), read through vcl140's TWinControl.GetHandle: the
// import also makes vcl140 initialize before this module builds its class.
extern "C" __declspec(dllexport) HWND StandInProgressFormHandle(void* Form) { return Controls_TWinControl_GetHandle(Form); }

void BuildErrorDialogClasses(); // ErrorDialogs.cpp

BOOL WINAPI DllMain(HINSTANCE, DWORD Reason, LPVOID)
{
    if (Reason != DLL_PROCESS_ATTACH) return TRUE;
    BuildErrorDialogClasses();
    const void* Parent = reinterpret_cast<const void*>(GetProcAddress(GetModuleHandleW(L"vcl140.bpl"), "@Forms@TForm@"));
    if (Parent && TDerivedClass::BlockSize(Parent, 0) <= sizeof(TClassBlock))
        ProgressForm = new TDerivedClass(&DelphiBlock_TProgressForm, sizeof(TClassBlock), Parent, "TProgressForm",
                                         kProgressFormSize - size_t(ClassView(Parent).InstanceSize()), 0);
    return TRUE;
}
