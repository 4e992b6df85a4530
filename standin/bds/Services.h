// BorlandIDEServices of the stand-in IDE: an IInterface whose QueryInterface answers the IDE
// services by interface identifier. New services go into the table in Services.cpp.
#pragma once
#include <string>
#include <vector>

namespace bds {

// The about-box entries added through the about-box service, in order; removed ones stay in
// the list, marked, so indices keep their meaning.
struct TAboutEntry {
    std::wstring Title;
    std::wstring Description;
    std::wstring LicenseStatus;
    std::wstring SkuName;
    void* Image = nullptr;
    bool IsUnregistered = false;
    bool Removed = false;
};

// The service provider, as the interface reference handed to experts and stored in
// designide140's Toolsapi.BorlandIDEServices.
void* ServiceProvider();

const std::vector<TAboutEntry>& AboutEntries();

// What IOTAServices answers: the base registry key ("\Software\CodeGear\<key>\7.0", with the leading
// backslash the plug-in must cope with) and the folder of
// DefProject.bdsproj.
void SetServiceStrings(std::wstring baseRegistryKey, std::wstring templateDirectory);

}  // namespace bds
