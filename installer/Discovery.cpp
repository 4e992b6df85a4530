/*
 * Collects the registry keys the installer can work on and takes the root folder and the cache
 * flag from the default key alone. An empty BDSRootDir afterwards makes wWinMain stop, so old
 * results are cleared first.
 */
#include "installer/Discovery.h"

#include "installer/RegistryKey.h"
#include "installer/TextUtils.h"

#include <utility>

namespace {

// The IDE's root folder from "RootDir", else two levels above the executable named by "App".
std::wstring FindRootDir(const TRegKey& key) {
  std::wstring dir;
  if (!key.ReadString(L"RootDir", dir) || !DirectoryExists(dir)) {
    std::wstring app;
    // An App value of "C:\IDE\Bin\bds.exe" gives "C:\IDE"; the result counts only if that folder
    // exists.
    dir = key.ReadString(L"App", app) ? ExtractFileDir(ExtractFileDir(app)) : std::wstring();
    if (!DirectoryExists(dir)) dir.clear();
  }
  return ExcludeTrailingPathDelimiter(dir);
}

}  // namespace

void LoadRegKeys(TInstallerState& state) {
  state.RegKeys.clear();
  state.BDSRootDir.clear();

  std::vector<std::wstring> names;
  {
    TRegKey codeGear;
    if (codeGear.OpenRead(L"Software\\CodeGear")) names = codeGear.SubKeyNames();
  }

  std::vector<std::wstring> kept;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    TRegKey key;
    if (!key.OpenRead(IdeKeyPath(*it))) continue;
    std::wstring version;
    if (!key.ReadString(L"ProductVersion", version) || version != L"14") continue;
    if (SameText(*it, L"BDS")) state.BDSRootDir = FindRootDir(key);
    kept.push_back(*it);
  }

  // The default key goes first; it changes places with whatever was there.
  for (size_t i = 1; i < kept.size(); ++i)
    if (SameText(kept[i], L"BDS")) {
      // The names were walked backwards: A, BDS, C are kept as C, BDS, A, and the swap makes that
      // BDS, C, A.
      std::swap(kept[0], kept[i]);
      break;
    }

  for (auto& name : kept) state.RegKeys.push_back(TRegKeyItem{name, true});
  state.DisablePackageCache = ReadGlobalsFlag(L"\\Software\\CodeGear\\BDS\\7.0", L"BrevantoDisablePackageCache", false);
}
