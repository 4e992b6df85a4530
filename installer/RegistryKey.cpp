/*
 * Holds one open key under HKEY_CURRENT_USER at a time and moves its values in and out as raw
 * bytes together with their type. An open has to succeed first: on a closed key the readers return
 * false or an empty list, while the writers raise EInstallerError. ReadString and WriteString go
 * through ReadValue and WriteValue, so they share the retry and the error handling.
 */
#include "installer/RegistryKey.h"

#include "installer/InstallerState.h"

#include <algorithm>

std::wstring TRegValue::Text() const {
  if (Type != REG_SZ && Type != REG_EXPAND_SZ) return std::wstring();
  // The length comes from the byte count, since stored data may lack a terminator or carry
  // several. An odd last byte falls away in the division: 7 bytes give 3 characters.
  std::wstring text(reinterpret_cast<const wchar_t*>(Data.data()), Data.size() / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

bool TRegKey::Open(const std::wstring& path, REGSAM access, bool create) {
  // The old key goes first, so a failed open leaves the object closed with an empty path rather
  // than still on the previous key.
  Close();
  HKEY key = nullptr;
  LSTATUS rc = create ? RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, access, nullptr, &key, nullptr)
                      : RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, access, &key);
  if (rc != ERROR_SUCCESS) return false;
  FKey = key;
  FPath = path;
  return true;
}

void TRegKey::Close() {
  if (FKey) RegCloseKey(FKey);
  FKey = nullptr;
  FPath.clear();
}

bool TRegKey::ValueExists(const std::wstring& name) const {
  return FKey && RegQueryValueExW(FKey, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool TRegKey::ReadValue(const std::wstring& name, TRegValue& value) const {
  if (!FKey) return false;
  // Asks for the size, then reads. Each retry asks again, and the final resize cuts the buffer to
  // the bytes really read if the value shrank.
  for (;;) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(FKey, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    value.Name = name;
    value.Type = type;
    value.Data.assign(size, 0);
    LSTATUS rc = RegQueryValueExW(FKey, name.c_str(), nullptr, &type, value.Data.data(), &size);
    if (rc == ERROR_MORE_DATA) continue;  // grew in between
    if (rc != ERROR_SUCCESS) return false;
    value.Type = type;
    value.Data.resize(size);
    return true;
  }
}

bool TRegKey::ReadString(const std::wstring& name, std::wstring& text) const {
  TRegValue value;
  if (!ReadValue(name, value) || (value.Type != REG_SZ && value.Type != REG_EXPAND_SZ)) return false;
  text = value.Text();
  return true;
}

std::vector<TRegValue> TRegKey::ReadValues() const {
  std::vector<TRegValue> values;
  if (!FKey) return values;
  DWORD maxName = 0, maxData = 0;
  if (RegQueryInfoKeyW(FKey, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData,
                       nullptr, nullptr) != ERROR_SUCCESS)
    return values;
  // The reported name length leaves out the terminator, which the enumeration call needs room for.
  std::vector<wchar_t> name(maxName + 2);
  std::vector<BYTE> data(maxData + 2);
  // The index moves on only after a value is stored, so a retry with larger buffers reads the same
  // value again.
  for (DWORD index = 0;;) {
    DWORD nameLen = (DWORD)name.size(), dataLen = (DWORD)data.size(), type = 0;
    LSTATUS rc = RegEnumValueW(FKey, index, name.data(), &nameLen, nullptr, &type, data.data(), &dataLen);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_MORE_DATA) {  // a value grew since the size query
      name.resize(name.size() * 2 + 256);
      // Here dataLen holds the size the value needs: a 10-byte buffer facing 50 bytes grows to 52,
      // not just 20.
      data.resize(std::max<size_t>(data.size() * 2, dataLen + 2));
      continue;
    }
    if (rc != ERROR_SUCCESS) break;
    TRegValue v;
    v.Name.assign(name.data(), nameLen);
    v.Type = type;
    v.Data.assign(data.begin(), data.begin() + dataLen);
    values.push_back(std::move(v));
    ++index;
  }
  return values;
}

std::vector<std::wstring> TRegKey::SubKeyNames() const {
  std::vector<std::wstring> names;
  if (!FKey) return names;
  wchar_t name[256];  // registry key names are at most 255 characters
  for (DWORD index = 0;; ++index) {
    // Reset on every pass because the call overwrites it with the length of the name it returned.
    DWORD len = 256;
    LSTATUS rc = RegEnumKeyExW(FKey, index, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) break;
    names.emplace_back(name, len);
  }
  return names;
}

void TRegKey::WriteValue(const TRegValue& value) {
  if (!FKey || RegSetValueExW(FKey, value.Name.c_str(), 0, value.Type, value.Data.data(), (DWORD)value.Data.size()) !=
                   ERROR_SUCCESS)
    throw EInstallerError(L"Failed to set data for '" + value.Name + L"'");
}

void TRegKey::WriteString(const std::wstring& name, const std::wstring& text) {
  TRegValue value;
  value.Name = name;
  value.Type = REG_SZ;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  // The terminator is stored too, so "ab" takes 6 bytes.
  value.Data.assign(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
  WriteValue(value);
}

void TRegKey::DeleteValue(const std::wstring& name) {
  // A value that does not exist also raises; test with ValueExists first where absence is
  // acceptable.
  if (!FKey || RegDeleteValueW(FKey, name.c_str()) != ERROR_SUCCESS)
    throw EInstallerError(L"Cannot delete registry value '" + name + L"' of HKEY_CURRENT_USER\\" + FPath);
}

std::wstring IdeKeyPath(const std::wstring& regKey) { return L"Software\\CodeGear\\" + regKey + L"\\7.0"; }

void DeleteKeyTree(const std::wstring& path) {
  RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
}
