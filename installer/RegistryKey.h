// A key under HKEY_CURRENT_USER, closed when it goes out of scope.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

struct TRegValue {
  std::wstring Name;
  DWORD Type = REG_SZ;
  std::vector<BYTE> Data;  // raw bytes, as the registry holds them

  std::wstring Text() const;  // the string data of REG_SZ / REG_EXPAND_SZ, else empty
};

class TRegKey {
public:
  TRegKey() = default;
  ~TRegKey() { Close(); }
  TRegKey(const TRegKey&) = delete;
  TRegKey& operator=(const TRegKey&) = delete;

  bool OpenRead(const std::wstring& path) { return Open(path, KEY_READ, false); }
  bool OpenWrite(const std::wstring& path) { return Open(path, KEY_READ | KEY_WRITE, false); }
  bool OpenOrCreate(const std::wstring& path) { return Open(path, KEY_READ | KEY_WRITE, true); }
  void Close();
  HKEY Handle() const { return FKey; }
  const std::wstring& Path() const { return FPath; }

  bool ValueExists(const std::wstring& name) const;
  bool ReadValue(const std::wstring& name, TRegValue& value) const;
  bool ReadString(const std::wstring& name, std::wstring& text) const;  // false unless a string value
  std::vector<TRegValue> ReadValues() const;                           // in the key's enumeration order
  std::vector<std::wstring> SubKeyNames() const;

  // Writers raise EInstallerError when the registry refuses.
  void WriteString(const std::wstring& name, const std::wstring& text);
  void WriteValue(const TRegValue& value);
  void DeleteValue(const std::wstring& name);

private:
  bool Open(const std::wstring& path, REGSAM access, bool create);
  HKEY FKey = nullptr;
  std::wstring FPath;
};

// "Software\CodeGear\<regKey>\7.0", the IDE's per-user key for one registry key name.
std::wstring IdeKeyPath(const std::wstring& regKey);
// Deletes a key under HKEY_CURRENT_USER with all its subkeys; a missing key is not an error.
void DeleteKeyTree(const std::wstring& path);
