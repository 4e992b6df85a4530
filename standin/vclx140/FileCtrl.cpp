// vclx140.bpl: FileCtrl.SelectDirectory (caption, root, var directory, options, parent), the old
// folder browser owned by Parent's window, else the application window.
#include "delphi/VclDialogs.h"
#include "standin/vclx140/FolderBrowser.h"

#include <shlobj.h>

#include <cstdint>

using namespace vcldialogs;

namespace {

UINT BrowseFlags(uint8_t Options)
{
    UINT Flags = BIF_RETURNONLYFSDIRS;
    if (Options & sdNewUI) Flags |= BIF_NEWDIALOGSTYLE;
    if (Options & sdShowEdit) Flags |= BIF_EDITBOX;
    if (Options & sdShowShares) Flags |= BIF_SHAREABLE;
    if (Options & sdShowFiles) Flags |= BIF_BROWSEINCLUDEFILES;
    if (Options & sdValidateDir) Flags |= BIF_VALIDATE;
    if (!(Options & sdNewFolder)) Flags |= BIF_NONEWFOLDERBUTTON;
    return Flags;
}

} // namespace

// EAX Caption, EDX Root (a BSTR), ECX @Directory; Parent at [esp+4], Options at [esp+8] (ret 8).
extern "C" __attribute__((regparm(3), stdcall)) bool Filectrl_SelectDirectoryBody(const wchar_t* Caption, const wchar_t* Root,
                                                                              wchar_t** Directory, void* Parent,
                                                                              uint32_t OptionSet)
{
    const uint8_t Options = uint8_t(OptionSet);
    HWND Owner = Parent ? Controls_TWinControl_GetHandle(Parent) : folderbrowser::ApplicationWindow();
    std::wstring Folder = folderbrowser::Text(*Directory);
    if (!folderbrowser::Browse(Owner, Caption, Root, BrowseFlags(Options), Folder)) return false;
    folderbrowser::Assign(Directory, Folder);
    return true;
}
