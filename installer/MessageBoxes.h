// The installer's message boxes. Each text also goes to the standard output or error stream when the
// program has one, so scripts without a display still see what happened.
#pragma once
#include <windows.h>

#include <string>

void ShowErrorBox(HWND owner, const std::wstring& text);      // an error message with an OK button
void ShowExceptionBox(HWND owner, const std::wstring& text);  // the default box for a failed operation
void ShowHelpBox(const std::wstring& text);                   // the command-line help
void ShowTaskMessage(HWND owner, const std::wstring& title, const std::wstring& text);  // information, OK
// A line on the standard error stream only (when there is one), for what no box can show.
void WriteStandardError(const std::wstring& text);

inline constexpr wchar_t ApplicationTitle[] = L"BrevantoReg2010";
