#include "standin/vclx140/FolderBrowser.h"

#include "delphi/RtlImports.h"
#include "delphi/VclControls.h"
#include "standin/kit/StandIn.h"

#include <shlobj.h>

#include <cwchar>

STANDIN_COUNTER(FolderBrowserShows)

namespace folderbrowser {

namespace {

int CALLBACK Select(HWND Wnd, UINT Msg, LPARAM, LPARAM Data)
{
    if (Msg == BFFM_INITIALIZED && Data) SendMessageW(Wnd, BFFM_SETSELECTIONW, TRUE, Data);
    return 0;
}

} // namespace

bool Browse(HWND Owner, const wchar_t* Title, const wchar_t* Root, UINT Flags, std::wstring& Folder)
{
    const HRESULT Init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    PIDLIST_ABSOLUTE RootItem = nullptr;
    if (Root && *Root && wcscmp(Root, L"Desktop") != 0) SHParseDisplayName(Root, nullptr, &RootItem, 0, nullptr);
    wchar_t Display[MAX_PATH] = {};
    BROWSEINFOW Info{};
    Info.hwndOwner = Owner;
    Info.pidlRoot = RootItem;
    Info.pszDisplayName = Display;
    Info.lpszTitle = Title;
    Info.ulFlags = Flags;
    Info.lpfn = &Select;
    Info.lParam = Folder.empty() ? 0 : reinterpret_cast<LPARAM>(Folder.c_str());
    StandInCount(FolderBrowserShows);
    PIDLIST_ABSOLUTE Chosen = SHBrowseForFolderW(&Info);
    bool Ok = false;
    if (Chosen) {
        wchar_t Path[MAX_PATH] = {};
        Ok = SHGetPathFromIDListW(Chosen, Path) != FALSE;
        if (Ok) Folder = Path;
        CoTaskMemFree(Chosen);
    }
    if (RootItem) CoTaskMemFree(RootItem);
    if (SUCCEEDED(Init)) CoUninitialize();
    return Ok;
}

HWND ApplicationWindow()
{
    auto* Var = reinterpret_cast<vcl::TApplicationRec**>(GetProcAddress(GetModuleHandleW(L"vcl140.bpl"), vclforms::kApplicationVar));
    return Var && *Var ? (*Var)->Handle : nullptr;
}

std::wstring Text(const wchar_t* HostString) { return HostString ? std::wstring(HostString) : std::wstring(); }

void Assign(wchar_t** Var, const std::wstring& S) { Rtl_UStrFromPWCharLen(Var, S.c_str(), int(S.size())); }

} // namespace folderbrowser
