// The installer's window (TFormMain): options, the list of IDE registry keys, install and uninstall.
#pragma once
#include <windows.h>

#include "installer/InstallerState.h"

// Control identifiers of the window.
enum TMainWindowControl : int {
  IdChkInstallDudiroziVizudUrov = 101,
  IdChkDisablePackageCache = 102,
  IdLblRegKeys = 103,
  IdClbRegKeys = 104,
  IdBtnInstall = 105,
  IdBtnUninstall = 106,
  IdBtnQuit = 107,
};

inline constexpr wchar_t MainWindowClass[] = L"TFormMain";
inline constexpr wchar_t VersionText[] = L"2010 5.71";

// Shows the window for the discovered state and runs the message loop until it closes.
int RunMainWindow(HINSTANCE instance, TInstallerState& state);
