// vclx140.bpl: TBrowseForFolder (StdActns), a TCustomAction of vcl140 whose ExecuteTarget runs the
// before-execute event, shows the old folder browser owned by the screen's active form (else the
// application window) and then runs the accept or the cancel event.
#include "delphi/ClassTable.h"
#include "delphi/RtlImports.h"
#include "delphi/VclDialogs.h"
#include "standin/kit/ClassBlock.h"
#include "standin/vclx140/FolderBrowser.h"

#include <shlobj.h>

using vcldialogs::TBrowseForFolderRec;

namespace {

using TClassBlock = TStaticClassBlock<1024>;
TDerivedClass* BrowseForFolder = nullptr;
void* InheritedDestroy = nullptr;

void Fire(const TMethod& Event, void* Sender)
{
    if (Event.Code) HostCall<void(void*, void*)>(Event.Code, Event.Data, Sender);
}

HWND ActiveFormWindow()
{
    auto* Var = reinterpret_cast<vcl::TScreenRec**>(GetProcAddress(GetModuleHandleW(L"vcl140.bpl"), vclforms::kScreenVar));
    void* Form = Var && *Var ? (*Var)->ActiveForm : nullptr;
    return Form ? Controls_TWinControl_GetHandle(Form) : nullptr;
}

UINT BrowseFlags(uint16_t Options)
{
    using namespace vcldialogs;
    UINT Flags = 0;
    if (Options & bifReturnOnlyFSDirs) Flags |= BIF_RETURNONLYFSDIRS;
    if (Options & bifDontGoBelowDomain) Flags |= BIF_DONTGOBELOWDOMAIN;
    if (Options & bifStatusText) Flags |= BIF_STATUSTEXT;
    if (Options & bifNewDialogStyle) Flags |= BIF_NEWDIALOGSTYLE;
    if (Options & bifShareable) Flags |= BIF_SHAREABLE;
    if (Options & bifValidate) Flags |= BIF_VALIDATE;
    return Flags;
}

void ExecuteTarget(void* Self, void*)
{
    auto* A = static_cast<TBrowseForFolderRec*>(Self);
    Fire(A->BeforeExecute, A);
    HWND Owner = ActiveFormWindow();
    if (!Owner) Owner = folderbrowser::ApplicationWindow();
    std::wstring Folder = folderbrowser::Text(A->Folder);
    A->ExecuteResult = folderbrowser::Browse(Owner, A->DialogCaption, A->RootDir, BrowseFlags(A->BrowseOptions), Folder);
    if (A->ExecuteResult) {
        folderbrowser::Assign(&A->Folder, Folder);
        Fire(A->OnAccept, A);
    } else {
        Fire(A->OnCancel, A);
    }
}

void Destroy(void* Self, uint32_t Outermost)
{
    auto* A = static_cast<TBrowseForFolderRec*>(Self);
    Rtl_UStrClr(&A->Folder);
    Rtl_UStrClr(&A->RootDir);
    Rtl_UStrClr(&A->DialogCaption);
    HostCall<void(void*, uint32_t)>(InheritedDestroy, Self, Outermost);
}

} // namespace

extern "C" {
TClassBlock VclxBlock_TBrowseForFolder = {{}, int32_t(sizeof(TBrowseForFolderRec)), {}};
HOST_REGISTER void Stdactns_TBrowseForFolder_ExecuteTarget(void* Self, void* Target) { ExecuteTarget(Self, Target); }
}
asm(".globl _VclxVmt_TBrowseForFolder\n.set _VclxVmt_TBrowseForFolder, _VclxBlock_TBrowseForFolder+88\n");

// Builds the class once vcl140 (imported, so initialized first) has its actions.
BOOL WINAPI DllMain(HINSTANCE, DWORD Reason, LPVOID)
{
    if (Reason != DLL_PROCESS_ATTACH) return TRUE;
    const void* Parent = reinterpret_cast<const void*>(GetProcAddress(GetModuleHandleW(L"vcl140.bpl"), "@Actnlist@TCustomAction@"));
    if (!Parent || TDerivedClass::BlockSize(Parent, 0) > sizeof(TClassBlock)) return TRUE;
    BrowseForFolder = new TDerivedClass(&VclxBlock_TBrowseForFolder, sizeof(TClassBlock), Parent, "TBrowseForFolder",
                                        sizeof(TBrowseForFolderRec) - size_t(ClassView(Parent).InstanceSize()), 0);
    BrowseForFolder->OverrideVirtual(vcl::slot::ExecuteTarget, reinterpret_cast<void*>(&Stdactns_TBrowseForFolder_ExecuteTarget));
    InheritedDestroy = BrowseForFolder->OverrideRoot(vmt::Destroy, RegisterEntry<&Destroy>());
    return TRUE;
}
