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
    dir = key.ReadString(L"App", app) ? ExtractFileDir(ExtractFileDir(app)) : std::wstring();
    if (!DirectoryExists(dir)) dir.clear();
  }
  return ExcludeTrailingPathDelimiter(dir);
}

// Decimal text as the run-time library reads it: optional blanks and sign, then digits only.
bool ParseInteger(const std::wstring& text, long long& out) {
  size_t i = 0;
  while (i < text.size() && text[i] == L' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  if (i >= text.size()) return false;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return false;
    value = value * 10 + (text[i] - L'0');
    if (value > 0xFFFFFFFFLL) return false;
  }
  out = negative ? -value : value;
  return true;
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
      std::swap(kept[0], kept[i]);
      break;
    }

  for (auto& name : kept) state.RegKeys.push_back(TRegKeyItem{name, true});
  state.DisablePackageCache = ReadGlobalsFlag(L"\\Software\\CodeGear\\BDS\\7.0", L"BrevantoDisablePackageCache", false);
}

bool ReadGlobalsFlag(const std::wstring& key, const std::wstring& name, bool defaultValue) {
  std::wstring path = key + L"\\Globals";
  if (!path.empty() && path[0] == L'\\') path.erase(0, 1);
  TRegKey globals;
  TRegValue value;
  if (!globals.OpenRead(path) || !globals.ReadValue(name, value)) return defaultValue;
  switch (value.Type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      long long number = 0;
      if (!ParseInteger(value.Text(), number)) return defaultValue;
      return number != 0;
    }
    case REG_DWORD: {
      DWORD number = 0;
      for (size_t i = 0; i < value.Data.size() && i < 4; ++i) number |= DWORD(value.Data[i]) << (8 * i);
      return number != 0;
    }
    case REG_BINARY:
      return !value.Data.empty() && value.Data[0] != 0;
    default:
      return defaultValue;
  }
}
