// "IDE.NewSelectDirectoryDialog": the IDE's folder choices (FileCtrl.SelectDirectory and the
// TBrowseForFolder action) show the old folder browser. SelectDirectory gets a trampoline and
// TBrowseForFolder's ExecuteTarget slot a replacement that show the system's item dialog
// (TFileOpenDialog picking folders) instead, for the plain cases; any other case (another root,
// files shown, design mode, events of the old browser) keeps the host's routine. Queued only on
// Windows 6.0 or later. Not restored.
#include "patches/ide/IdeCommandPatches.h"

#include "delphi/HostCall.h"
#include "delphi/HostString.h"
#include "delphi/IdeForms.h"
#include "delphi/RtlImports.h"
#include "delphi/SehFrames.h"
#include "delphi/VclDialogs.h"
#include "engine/ClassTables.h"
#include "patches/ide/BackgroundParserUtils.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <string_view>

using namespace vcldialogs;

namespace {

const wchar_t kPatchId[] = L"IDE.NewSelectDirectoryDialog";

struct TTargets {
    void* SelectDirectory;
    void* BrowseForFolder;   // the class reference
    void* ExecuteTarget;     // TBrowseForFolder.ExecuteTarget
    void* FileOpenDialog;    // the class reference
    void* DialogCreate;
    void* DialogDestroy;
    void* DialogExecute;
    void** ApplicationVar;   // Forms.Application
    void** ScreenVar;        // Forms.Screen
    void* GetMainFormHandle;
    void** Slot;             // TBrowseForFolder's slot holding ExecuteTarget
};

bool FindTargets(TFindContext& Ctx, TTargets& T)
{
    using BackgroundParserUtils::DataExport;
    Ctx.Need(Ctx.Module(kVclx), L"vclx140.bpl");
    Ctx.Need(Ctx.Module(kVcl), L"vcl140.bpl");
    T.SelectDirectory = Ctx.Need(Ctx.Export(kVclx, kSelectDirectory), L"FileCtrl.SelectDirectory");
    T.BrowseForFolder = Ctx.Need(DataExport(Ctx, kVclx, kBrowseForFolderClass), L"TBrowseForFolder");
    T.ExecuteTarget = Ctx.Need(Ctx.Export(kVclx, kBrowseForFolderExecuteTarget), L"TBrowseForFolder.ExecuteTarget");
    T.FileOpenDialog = Ctx.Need(DataExport(Ctx, kVcl, kFileOpenDialogClass), L"TFileOpenDialog");
    T.DialogCreate = Ctx.Need(Ctx.Export(kVcl, kFileDialogCreate), L"TCustomFileDialog.Create");
    T.DialogDestroy = Ctx.Need(Ctx.Export(kVcl, kFileDialogDestroy), L"TCustomFileDialog.Destroy");
    T.DialogExecute = Ctx.Need(Ctx.Export(kVcl, kFileDialogExecute), L"TCustomFileDialog.Execute");
    T.ApplicationVar = static_cast<void**>(Ctx.Need(DataExport(Ctx, kVcl, vclforms::kApplicationVar), L"Forms.Application"));
    T.ScreenVar = static_cast<void**>(Ctx.Need(DataExport(Ctx, kVcl, vclforms::kScreenVar), L"Forms.Screen"));
    T.GetMainFormHandle = Ctx.Need(Ctx.Export(kVcl, ideforms::kGetMainFormHandle), L"TApplication.GetMainFormHandle");
    return Ctx.Complete();
}

// The slot is filled when the class is built, which an image never runs: only the installer asks.
bool FindSlot(TFindContext& Ctx, TTargets& T)
{
    T.Slot = Ctx.Need(FindVmtField(T.BrowseForFolder, T.ExecuteTarget), L"TBrowseForFolder.ExecuteTarget slot");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

TTargets Host{};
void* OrgSelectDirectory = nullptr;

bool IsBlank(wchar_t C) { return C <= L' '; }

std::wstring_view Trimmed(std::wstring_view S)
{
    while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
    while (!S.empty() && IsBlank(S.back())) S.remove_suffix(1);
    return S;
}

// The caption trimmed, a trailing ":" dropped ("Folder:" -> "Folder").
std::wstring_view DialogTitle(std::wstring_view Caption)
{
    std::wstring_view T = Trimmed(Caption);
    if (!T.empty() && T.back() == L':') T = Trimmed(T.substr(0, T.size() - 1));
    return T;
}

HWND OwnerWindow(HWND First)
{
    if (First) return First;
    auto* App = static_cast<vcl::TApplicationRec*>(*Host.ApplicationVar);
    if (!App) return nullptr;
    if (HWND Main = HostCall<HWND(void*)>(Host.GetMainFormHandle, App)) return Main;
    return App->Handle;
}

// Shows the item dialog picking a folder; on OK *Chosen := the folder. The dialog is freed also
// when the host raises.
bool PickFolder(std::wstring_view Caption, const wchar_t* Folder, bool Validate, bool Shares, HWND Owner, wchar_t** Chosen)
{
    auto* D = static_cast<TFileOpenDialogRec*>(HostConstruct<void*>(Host.DialogCreate, Host.FileOpenDialog, nullptr));
    bool Ok = false;
    HostTryFinally(
        [&] {
            D->Options |= fdoPickFolders | fdoPathMustExist;
            if (!Validate) D->Options |= fdoNoTestFileCreate;
            if (Shares) D->Options |= fdoShareAware;
            UStrAssign(&D->Title, DialogTitle(Caption));
            UStrAssign(&D->DefaultFolder, Folder);
            Ok = HostCall<bool(void*, HWND)>(Host.DialogExecute, D, Owner);
            if (Ok) UStrAssign(Chosen, D->FileName);
        },
        [&] { HostDestroy(Host.DialogDestroy, D); });
    return Ok;
}

// Empty or exactly "Desktop".
bool WholeNamespace(std::wstring_view Root) { return Root.empty() || Root == L"Desktop"; }

std::wstring_view WideView(const wchar_t* Bstr)
{
    return Bstr ? std::wstring_view(Bstr, reinterpret_cast<const uint32_t*>(Bstr)[-1] / sizeof(wchar_t)) : std::wstring_view();
}

bool SelectDirectoryHook(const wchar_t* Caption, const wchar_t* Root, wchar_t** Directory, uint8_t Options, void* Parent)
{
    const bool Plain = (Options & sdNewUI) && !(Options & sdShowFiles) && WholeNamespace(WideView(Root));
    if (!Plain)
        return HostCall<bool(const wchar_t*, const wchar_t*, wchar_t**, uint8_t, void*)>(OrgSelectDirectory, Caption, Root,
                                                                                        Directory, Options, Parent);
    HWND Owner = OwnerWindow(Parent ? Controls_TWinControl_GetHandle(Parent) : nullptr);
    return PickFolder(UStrView(Caption).View(), *Directory, Options & sdValidateDir, Options & sdShowShares, Owner, Directory);
}

void Fire(const TMethod& Event, void* Sender)
{
    if (Event.Code) HostCall<void(void*, void*)>(Event.Code, Event.Data, Sender);
}

void ExecuteTargetHook(void* Action, void* Target)
{
    auto* A = static_cast<TBrowseForFolderRec*>(Action);
    const uint16_t Options = A->BrowseOptions;
    const bool Plain = !(A->ComponentState & vcl::csDesigning) && (Options & bifNewDialogStyle) &&
                       !(Options & (bifReturnOnlyFSDirs | bifDontGoBelowDomain | bifStatusText)) &&
                       WholeNamespace(UStrView(A->RootDir).View()) && !A->OnInitialize.Code && !A->OnSelectionChange.Code;
    if (!Plain) return HostCall<void(void*, void*)>(Host.ExecuteTarget, Action, Target);
    Fire(A->BeforeExecute, A);
    auto* Screen = static_cast<vcl::TScreenRec*>(*Host.ScreenVar);
    void* Active = Screen ? Screen->ActiveForm : nullptr;
    HWND Owner = OwnerWindow(Active ? Controls_TWinControl_GetHandle(Active) : nullptr);
    A->ExecuteResult = PickFolder(UStrView(A->DialogCaption).View(), A->Folder, Options & bifValidate,
                                  Options & bifShareable, Owner, &A->Folder);
    Fire(A->ExecuteResult ? A->OnAccept : A->OnCancel, A);
}

} // namespace

namespace IDENewSelectDirectory {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Use new SelectDirectory dialog")) return;
    TProcessModules Ctx;
    TTargets T{};
    if (!FindTargets(Ctx, T) || !FindSlot(Ctx, T)) return;
    Host = T; // read by the replacements once the jump and the slot point at them
    TPatchWrites W;
    void* Org = W.Trampoline(T.SelectDirectory, RegisterEntry<&SelectDirectoryHook>());
    if (!Org) return;
    W.Pointer(T.Slot, RegisterEntry<&ExecuteTargetHook>());
    OrgSelectDirectory = Org;
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

// The item dialog exists from Windows Vista (6.0) on: older systems never see the patch.
void Initialize()
{
    if (Rtl_CheckWin32Version(6, 0)) AddDeferredInstaller(&Install);
}
void Finalize() {}

} // namespace IDENewSelectDirectory
