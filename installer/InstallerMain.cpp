// BrevantoReg2010: puts the plug-in and its startup package on disk and registers them with the IDE.
// Without arguments it shows a window; with arguments it works without one (see HelpText).
#include <windows.h>

#include <commctrl.h>

#include "installer/CommandLine.h"
#include "installer/Discovery.h"
#include "installer/MainWindow.h"
#include "installer/MessageBoxes.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);

  TInstallerState state;
  LoadRegKeys(state);
  if (state.BDSRootDir.empty()) {
    ShowErrorBox(nullptr, L"HKCU\\Software\\CodeGear\\BDS\\7.0 does not have a valid RootDir entry.");
    return ExitNoDefaultKey;
  }
  // The command line runs before any window exists, so scripted use needs no display.
  TCommandLineOutcome outcome = ProcessCommandLine(state, CommandLineArguments(), nullptr);
  if (outcome.EndProgram) return outcome.ExitCode;
  return RunMainWindow(instance, state);
}
