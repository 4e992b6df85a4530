#include "standin/bds/IdeRegistry.h"

#include <windows.h>

namespace bds {
namespace {

// A REG_SZ/REG_EXPAND_SZ value's text, without the terminating zero(s); other types read empty.
std::wstring StringData(DWORD type, const std::vector<BYTE>& data, DWORD size)
{
    if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
    // The size is in bytes and an odd last byte is dropped: 7 bytes give 3 characters.
    std::wstring s(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
    while (!s.empty() && s.back() == L'\0') s.pop_back();
    return s;
}

std::wstring ReadString(HKEY key, const wchar_t* name)
{
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
    // The spare character keeps the buffer non-empty, so data() is a real pointer even for a
    // zero-length value.
    std::vector<BYTE> data(size + sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return {};
    return StringData(type, data, size);
}

std::vector<TRegEntry> ReadValues(HKEY parent, const wchar_t* subkey)
{
    std::vector<TRegEntry> out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
    DWORD maxName = 0, maxData = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName,
                     &maxData, nullptr, nullptr);
    std::vector<wchar_t> name(maxName + 2);
    std::vector<BYTE> data(maxData + sizeof(wchar_t));
    for (DWORD i = 0;; ++i) {
        // RegEnumValueW overwrites both sizes with the lengths it found, so they are set back to
        // full capacity on each pass.
        DWORD nameLen = static_cast<DWORD>(name.size());
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        LONG rc = RegEnumValueW(key, i, name.data(), &nameLen, nullptr, &type, data.data(), &size);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc == ERROR_MORE_DATA && data.size() < (1u << 24)) {
            // The key grew since it was measured: retry this value with larger buffers.
            name.resize(name.size() * 2 + 260);
            data.resize(data.size() * 2 + 520);
            // Cancels the loop's ++i so the same index is read again; at 0 the unsigned wrap is
            // undone by that increment.
            --i;
            continue;
        }
        if (rc != ERROR_SUCCESS) continue;
        out.push_back({std::wstring(name.data(), nameLen), StringData(type, data, size)});
    }
    RegCloseKey(key);
    return out;
}

}  // namespace

std::optional<TIdeSettings> ReadIdeSettings(const std::wstring& key)
{
    TIdeSettings s;
    s.KeyPath = L"Software\\CodeGear\\" + key + L"\\7.0";
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, s.KeyPath.c_str(), 0, KEY_READ, &root) != ERROR_SUCCESS)
        return std::nullopt;
    s.RootDir = ReadString(root, L"RootDir");
    s.App = ReadString(root, L"App");
    s.ProductVersion = ReadString(root, L"ProductVersion");
    // Each list opens its subkey relative to root, which must therefore stay open until the last
    // one is read.
    s.KnownPackages = ReadValues(root, L"Known IDE Packages");
    s.DisabledPackages = ReadValues(root, L"Disabled Packages");
    s.Experts = ReadValues(root, L"Experts");
    RegCloseKey(root);
    return s;
}

std::vector<TRegEntry> ReadIdeValues(const TIdeSettings& settings, const std::wstring& subkey)
{
    return ReadValues(HKEY_CURRENT_USER, (settings.KeyPath + L"\\" + subkey).c_str());
}

}  // namespace bds
