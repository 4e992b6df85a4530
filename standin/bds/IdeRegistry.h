// The IDE's per-user settings: HKCU\Software\CodeGear\<key>\7.0, as the stand-in IDE reads them.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace bds {

struct TRegEntry {
    std::wstring Name;  // the value's name
    std::wstring Data;  // its string data (empty for other types)
};

struct TIdeSettings {
    std::wstring KeyPath;  // Software\CodeGear\<key>\7.0
    std::wstring RootDir;
    std::wstring App;
    std::wstring ProductVersion;
    std::vector<TRegEntry> KnownPackages;  // value name = package file, data = description
    std::vector<TRegEntry> DisabledPackages;  // value name = package file not to load
    std::vector<TRegEntry> Experts;        // value name = expert name, data = file
};

// Reads the key; nothing when HKCU\Software\CodeGear\<key>\7.0 does not exist. Missing
// subkeys and values read as empty. Values come in the registry's own enumeration order.
std::optional<TIdeSettings> ReadIdeSettings(const std::wstring& key);
// The values of the subkey of the IDE's key (empty when it does not exist), in enumeration order.
std::vector<TRegEntry> ReadIdeValues(const TIdeSettings& settings, const std::wstring& subkey);

}  // namespace bds
