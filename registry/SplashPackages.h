// The packages the splash-screen progress waits for: built once from the IDE's command line, its
// registry key and its default project file, then worn down as each package loads.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace splash {

// The part after the last '\', '/' or ':'.
std::wstring FileNameOf(std::wstring_view Path);

// The personalities named by "-p"/"/p" parameters (either case, quotes removed, ';'-separated);
// "CBuilder" and "Delphi" when there is none.
std::vector<std::wstring> Personalities(const std::vector<std::wstring>& Params);

// File names named by <Excluded_Packages Name="..."> lines inside the Delphi ("Delphi") and
// C++ ("CPlusPlusBuilder") personality sections of a DefProject.bdsproj text, for the
// personalities given.
std::vector<std::wstring> ExcludedPackages(std::wstring_view ProjectText, const std::vector<std::wstring>& Personalities);

// Case-insensitive list of package file names; duplicates kept.
class TExpectedPackages {
public:
    // Builds the list: "Experts" (once each), the per-personality keys, "Known Packages" /
    // "Known Assemblies" as the personalities ask, minus DefProject exclusions and loaded modules;
    // Total is taken, the list sorted, then "Disabled Packages" removed. BaseKey is under
    // HKEY_CURRENT_USER; ProjectDir may be empty (no DefProject.bdsproj). Missing keys, files and
    // non-string values are left out.
    void Build(const std::vector<std::wstring>& Params, const std::wstring& BaseKey, const std::wstring& ProjectDir);

    int IndexOf(std::wstring_view Name) const;
    void Delete(int Index) { Items_.erase(Items_.begin() + Index); }
    void RemoveLoaded(); // every entry whose module is loaded, from the last entry
    void Clear() { Items_.clear(); Total_ = 0; Built_ = false; }

    bool Built() const { return Built_; }
    int Total() const { return Total_; }
    int Count() const { return int(Items_.size()); }
    const std::vector<std::wstring>& Items() const { return Items_; }

private:
    std::vector<std::wstring> Items_;
    int Total_ = 0;
    bool Built_ = false;
};

// String values (REG_SZ, REG_EXPAND_SZ) of HKCU\Key as (name, data); other types skipped.
std::vector<std::pair<std::wstring, std::wstring>> StringValues(const std::wstring& Key);

} // namespace splash
