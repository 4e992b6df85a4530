// What the installer works on: the IDE registry keys found, the options and the IDE's root folder.
#pragma once
#include <exception>
#include <string>
#include <vector>

struct TRegKeyItem {
  std::wstring Name;      // one registry key name such as "BDS"
  bool Checked = true;
};

struct TInstallerState {
  std::vector<TRegKeyItem> RegKeys;       // in display order, "BDS" first
  bool DisablePackageCache = false;       // chkDisablePackageCache
  bool InstallDudiroziVizudUrov = true;   // chkInstallDudiroziVizudUrov (no installation step reads it)
  std::wstring BDSRootDir;                // the IDE's root folder for "BDS", empty if none
};

// An operation failed; Message is the text shown to the user.
class EInstallerError : public std::exception {
public:
  explicit EInstallerError(std::wstring message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return "installer error"; }
  std::wstring Message;
};

// Process exit status: scripts tell success from failure by it.
enum TExitCode : int {
  ExitSuccess = 0,
  ExitOperationFailed = 1,   // install, uninstall or extract raised an error
  ExitCommandLineError = 2,  // bad command line; nothing was done
  ExitNoDefaultKey = 3,      // no valid RootDir for the default registry key; nothing was done
};
