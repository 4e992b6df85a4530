// vcl140.bpl: TFileOpenDialog (Dialogs) over the system's common item dialog (IFileOpenDialog):
// its options, title and default folder are set before Show; after OK its FileName holds the
// chosen item's file-system path.
#include "delphi/RtlImports.h"
#include "delphi/VclDialogs.h"
#include "standin/kit/HostRaise.h"
#include "standin/kit/StandIn.h"

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdint>
#include <cwchar>

STANDIN_COUNTER(FileDialogShows)
STANDIN_COUNTER(FileDialogsLive) // made and not yet destroyed

using vcldialogs::TFileOpenDialogRec;

namespace {

const uint8_t FileOpenDialogClassTag[4] = {}; // what the class reference points at; nothing reads it
bool RaiseOnExecute = false; // a test's choice: Execute raises before it shows anything

DWORD SystemOptions(uint32_t Options)
{
    using namespace vcldialogs;
    const struct {
        uint32_t Member;
        DWORD Flag;
    } kMap[] = {{fdoPickFolders, FOS_PICKFOLDERS}, {fdoPathMustExist, FOS_PATHMUSTEXIST},
                {fdoShareAware, FOS_SHAREAWARE}, {fdoNoTestFileCreate, FOS_NOTESTFILECREATE}};
    DWORD Flags = 0;
    for (const auto& M : kMap)
        if (Options & M.Member) Flags |= M.Flag;
    return Flags;
}

bool Show(TFileOpenDialogRec* D, HWND Parent)
{
    IFileOpenDialog* Dlg = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(&Dlg))))
        return false;
    DWORD Flags = 0;
    Dlg->GetOptions(&Flags);
    Dlg->SetOptions(Flags | SystemOptions(D->Options));
    if (D->Title) Dlg->SetTitle(D->Title);
    IShellItem* Folder = nullptr;
    if (D->DefaultFolder && *D->DefaultFolder &&
        SUCCEEDED(SHCreateItemFromParsingName(D->DefaultFolder, nullptr, IID_IShellItem, reinterpret_cast<void**>(&Folder)))) {
        Dlg->SetFolder(Folder);
        Folder->Release();
    }
    StandInCount(FileDialogShows);
    bool Ok = false;
    if (SUCCEEDED(Dlg->Show(Parent))) {
        IShellItem* Item = nullptr;
        if (SUCCEEDED(Dlg->GetResult(&Item))) {
            wchar_t* Path = nullptr;
            if (SUCCEEDED(Item->GetDisplayName(SIGDN_FILESYSPATH, &Path))) {
                Rtl_UStrFromPWCharLen(&D->FileName, Path, int(wcslen(Path)));
                CoTaskMemFree(Path);
                Ok = true;
            }
            Item->Release();
        }
    }
    Dlg->Release();
    return Ok;
}

} // namespace

extern "C" {

__declspec(dllexport) const void* DialogsTFileOpenDialogClass = FileOpenDialogClassTag;

// Constructor: EAX class, DL allocate, ECX owner.
HOST_REGISTER void* Dialogs_TCustomFileDialog_Create(const void* ClassRef, uint32_t, void* Owner)
{
    auto* D = static_cast<TFileOpenDialogRec*>(Rtl_GetMem(sizeof(TFileOpenDialogRec)));
    *D = TFileOpenDialogRec{};
    D->ClassRef = ClassRef;
    D->Owner = Owner;
    StandInCount(FileDialogsLive);
    return D;
}
HOST_REGISTER void Dialogs_TCustomFileDialog_Destroy(void* Self, uint32_t)
{
    auto* D = static_cast<TFileOpenDialogRec*>(Self);
    Rtl_UStrClr(&D->Title);
    Rtl_UStrClr(&D->DefaultFolder);
    Rtl_UStrClr(&D->FileName);
    Rtl_FreeMem(D);
    InterlockedDecrement(&StandInCounter_FileDialogsLive);
}
// Execute(ParentWnd): modal, true on OK.
HOST_REGISTER bool Dialogs_TCustomFileDialog_Execute(void* Self, HWND Parent)
{
    if (RaiseOnExecute) StandInRaise(RtlClass::Exception(), L"The dialog could not be shown");
    const HRESULT Init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const bool Ok = Show(static_cast<TFileOpenDialogRec*>(Self), Parent);
    if (SUCCEEDED(Init)) CoUninitialize();
    return Ok;
}

__declspec(dllexport) void StandInFileDialogRaises(bool Raise) { RaiseOnExecute = Raise; }

} // extern "C"
