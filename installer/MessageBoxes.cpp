/*
 * Shows the installer's messages and copies each text to a standard stream through Echo. The copy
 * is written before the box opens, because the box blocks until it is closed. ShowTaskMessage
 * prefers a task dialog and falls back to a plain message box.
 */
#include "installer/MessageBoxes.h"
#include "delphi/Utf8.h"

#include <commctrl.h>

namespace {

void Echo(DWORD stdHandle, const std::wstring& text) {
  HANDLE out = GetStdHandle(stdHandle);
  // A program with a window often has no standard streams; the text is then simply not copied.
  if (!out || out == INVALID_HANDLE_VALUE || GetFileType(out) == FILE_TYPE_UNKNOWN) return;
  std::wstring line = text + L"\r\n";
  DWORD written = 0;
  // A console takes the UTF-16 text directly. Files and pipes, and character devices that are no
  // console, get UTF-8 bytes instead.
  if (GetFileType(out) == FILE_TYPE_CHAR && WriteConsoleW(out, line.c_str(), (DWORD)line.size(), &written, nullptr))
    return;
  const std::string utf8 = Utf8FromWide(line);
  WriteFile(out, utf8.data(), (DWORD)utf8.size(), &written, nullptr);
}

using TTaskDialogIndirect = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

}  // namespace

void WriteStandardError(const std::wstring& text) { Echo(STD_ERROR_HANDLE, text); }

void ShowErrorBox(HWND owner, const std::wstring& text) {
  Echo(STD_ERROR_HANDLE, text);
  MessageBoxW(owner, text.c_str(), L"Error", MB_OK | MB_ICONERROR);
}

void ShowExceptionBox(HWND owner, const std::wstring& text) {
  Echo(STD_ERROR_HANDLE, text);
  MessageBoxW(owner, text.c_str(), ApplicationTitle, MB_OK | MB_ICONERROR);
}

void ShowHelpBox(const std::wstring& text) {
  Echo(STD_OUTPUT_HANDLE, text);
  MessageBoxW(nullptr, text.c_str(), L"Brevanto Installer/Uninstaller", MB_OK | MB_ICONINFORMATION);
}

void ShowTaskMessage(HWND owner, const std::wstring& title, const std::wstring& text) {
  Echo(STD_OUTPUT_HANDLE, text);
  // The task dialog lives in the common controls of version 6 (selected by the manifest).
  auto taskDialog = reinterpret_cast<TTaskDialogIndirect>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"comctl32.dll"), "TaskDialogIndirect")));
  // Looked up at run time, so the program still starts where the loaded library lacks the
  // function. A dialog that fails to open also ends in the message box below.
  if (taskDialog) {
    TASKDIALOGCONFIG config = {};
    config.cbSize = sizeof(config);
    config.hwndParent = owner;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = ApplicationTitle;
    config.pszMainIcon = TD_INFORMATION_ICON;
    config.pszMainInstruction = title.c_str();
    config.pszContent = text.c_str();
    if (SUCCEEDED(taskDialog(&config, nullptr, nullptr, nullptr))) return;
  }
  MessageBoxW(owner, text.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
}
