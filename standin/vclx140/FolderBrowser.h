// vclx140.bpl: the old folder browser (SHBrowseForFolderW) that FileCtrl.SelectDirectory and
// TBrowseForFolder show, modal to Owner.
#pragma once

#include <windows.h>

#include <string>

namespace folderbrowser {
// Root: empty or "Desktop" for the whole namespace, else a folder path. Folder: the initial
// selection in, the chosen folder out (on true).
bool Browse(HWND Owner, const wchar_t* Title, const wchar_t* Root, UINT Flags, std::wstring& Folder);
// The owner a VCL dialog falls back to: the application window.
HWND ApplicationWindow();
// Host string helpers (rtl140's UnicodeString).
std::wstring Text(const wchar_t* HostString);
void Assign(wchar_t** Var, const std::wstring& S);
} // namespace folderbrowser
