// Writing the plug-in's files and registering them with the IDE, and taking both back.
#pragma once
#include <windows.h>

#include "installer/InstallerState.h"
#include "installer/RegistryKey.h"

// The per-user documents folder + "\RAD Studio\7.0\Experts". The per-user folder, not the all-users
// one: every local user may write to the shared folder, and the IDE loads these files into this
// user's process.
std::wstring GetInstallDir(HWND owner);

// Copies the RCDATA resource of this executable to FileName, carrying the executable's time stamps.
void ExtractResource(const wchar_t* resourceName, const std::wstring& fileName);

void WriteGlobalsString(const std::wstring& key, const std::wstring& name, const std::wstring& value);
void DeleteGlobalsValue(const std::wstring& key, const std::wstring& name);

// Writes the "\Experts" value Name = Path for every checked registry key.
void RegisterExpert(const TInstallerState& state, const std::wstring& name, const std::wstring& path);

// How the values of "Known IDE Packages" are rewritten so the startup package comes first.
struct TKnownPackagesPlan {
  std::vector<TRegValue> Stale;   // other registrations of the startup package: deleted
  std::vector<TRegValue> Others;  // every other package, deleted and written again in this order
};
TKnownPackagesPlan PlanKnownPackages(const std::vector<TRegValue>& values, const std::wstring& startupPath);
// Carries out that plan on an open "Known IDE Packages" key: stale copies deleted, the startup
// package's value written, then every other value deleted and written back after it.
void RewriteKnownPackages(TRegKey& key, const std::wstring& startupPath);

// Directory empty means GetInstallDir. ExtractOnly writes the files and touches no registry key.
void Install(TInstallerState& state, HWND owner, bool showMessage, bool extractOnly, std::wstring directory);
void Uninstall(TInstallerState& state, HWND owner, bool showMessage);

// True when some registry key of the list holds the "\Experts" value "Brevanto".
bool IsRegistered(const TInstallerState& state);

inline constexpr wchar_t StartupPackageDescription[] = L"Brevanto Startup";
