// Helpers for the installer tests: a seeded IDE registry, a private copy of the installer, child runs.
#pragma once
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace installer_test {

std::wstring BuildOutDir();                      // the build's out folder (deliverables)
std::string ReadFileRaw(const std::wstring& path);
bool FileExistsW(const std::wstring& path);
bool DirExistsW(const std::wstring& path);
void RemoveTree(const std::wstring& dir);
void WriteFileText(const std::wstring& path, const std::string& text);
void MakeDirs(const std::wstring& dir);

// Registry under HKEY_CURRENT_USER.
void SetString(const std::wstring& key, const std::wstring& name, const std::wstring& value, DWORD type = REG_SZ);
void SetDword(const std::wstring& key, const std::wstring& name, DWORD value);
void SetBinary(const std::wstring& key, const std::wstring& name, const std::vector<BYTE>& value);
void CreateKey(const std::wstring& key);
bool KeyExists(const std::wstring& key);
bool ValueExists(const std::wstring& key, const std::wstring& name);
std::wstring GetString(const std::wstring& key, const std::wstring& name);  // "<missing>" when absent
// Every value below the key: "sub\key\\name" -> type + data, for before/after comparisons.
std::map<std::wstring, std::pair<DWORD, std::string>> Snapshot(const std::wstring& key);
// Value names of one key mapped to their string data.
std::map<std::wstring, std::wstring> Values(const std::wstring& key);

struct TChildRun {
  DWORD ExitCode = 0xFFFFFFFF;
  std::string Output;  // standard output and error together
};

// A fresh scenario: an empty HKCU\Software\CodeGear, no installed files, an IDE root folder on disk
// and a copy of the installer in a scenario folder of its own.
class InstallerTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Seeds HKCU\Software\CodeGear\<name>\7.0 as an IDE installation does.
  void SeedIdeKey(const std::wstring& name, const std::wstring& productVersion = L"14");
  void SeedDefaultIde();  // "BDS" with a RootDir that exists

  TChildRun RunInstaller(const std::wstring& arguments);

  static std::wstring IdeKey(const std::wstring& name) { return L"Software\\CodeGear\\" + name + L"\\7.0"; }

  std::wstring ScenarioDir;   // holds the installer copy
  std::wstring InstallerExe;  // ScenarioDir\BrevantoReg2010.exe
  std::wstring IdeRoot;       // an IDE root folder with bin\bds.exe
  std::wstring InstallDir;    // per-user documents\RAD Studio\7.0\Experts
};

}  // namespace installer_test
