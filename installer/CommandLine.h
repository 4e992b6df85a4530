// The installer's command line: parsing, the help text, and carrying out what it asks.
#pragma once
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "installer/InstallerState.h"

enum class TCommandLineAction { None, Install, Uninstall, Extract };

struct TCommandLine {
  bool Help = false;                             // help was asked for; nothing else is done
  TCommandLineAction Action = TCommandLineAction::None;
  std::wstring Error;                            // the first error, empty if none
  std::vector<std::wstring> Selection;           // registry keys to check: sorted, no duplicates (ignoring case)
  std::optional<bool> InstallDudiroziVizudUrov;  // set by /O+ or /O-, last one wins
  std::optional<bool> DisablePackageCache;
};

TCommandLine ParseCommandLine(const std::vector<std::wstring>& args);
std::wstring HelpText();
std::vector<std::wstring> CommandLineArguments();  // this process's arguments, without the program name

// Checks the keys of the selection (every key when it is empty) and sets the options given.
void ApplyCommandLine(TInstallerState& state, const TCommandLine& commandLine);

struct TCommandLineOutcome {
  bool EndProgram = false;  // true: the window is not shown
  int ExitCode = ExitSuccess;
};

// Parses and carries out the command line. A command-line error is shown and nothing is done;
// a failed operation is shown and ends the program with a failure status.
TCommandLineOutcome ProcessCommandLine(TInstallerState& state, const std::vector<std::wstring>& args, HWND owner);
