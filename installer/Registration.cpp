#include "installer/Registration.h"

#include "installer/MessageBoxes.h"
#include "installer/TextUtils.h"

#include <shlobj.h>

namespace {

constexpr wchar_t ExpertValueName[] = L"Brevanto";
constexpr wchar_t PackageCacheFlag[] = L"BrevantoDisablePackageCache";

// Closes a Win32 handle when it goes out of scope.
struct THandle {
  HANDLE H = INVALID_HANDLE_VALUE;
  explicit THandle(HANDLE h) : H(h) {}
  ~THandle() { if (H != INVALID_HANDLE_VALUE && H) CloseHandle(H); }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  bool Valid() const { return H != INVALID_HANDLE_VALUE && H; }
};

std::wstring GlobalsPath(const std::wstring& key) {
  std::wstring path = key + L"\\Globals";
  if (!path.empty() && path[0] == L'\\') path.erase(0, 1);
  return path;
}

// Creates Directory and every missing parent.
bool ForceDirectories(const std::wstring& directory) {
  std::wstring dir = ExcludeTrailingPathDelimiter(directory);
  if (dir.empty()) return false;
  if (DirectoryExists(dir)) return true;
  std::wstring parent = ExtractFileDir(dir);
  if (parent.empty() || parent == dir) return false;
  if (!ForceDirectories(parent)) return false;
  // "Already exists" counts only when what exists is a folder (made meanwhile), not a file.
  return CreateDirectoryW(dir.c_str(), nullptr) || (GetLastError() == ERROR_ALREADY_EXISTS && DirectoryExists(dir));
}

// True only when nothing is left at Path: a file whose deletion is still pending (another handle
// holds it open) is there yet, and so is one the file system will not describe.
bool FileGone(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::wstring ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), (DWORD)buf.size());
    if (n < buf.size()) { buf.resize(n); return buf; }
    buf.resize(buf.size() * 2);
  }
}

bool HasResource(const wchar_t* name) { return FindResourceW(nullptr, name, RT_RCDATA) != nullptr; }

// Deletes the value when it exists; an existing value that stays is an error, so that removal is
// never reported while the IDE would still find the entry.
void RemoveValue(const std::wstring& keyPath, const std::wstring& name) {
  {
    TRegKey probe;
    if (!probe.OpenRead(keyPath) || !probe.ValueExists(name)) return;
  }
  TRegKey key;
  if (!key.OpenWrite(keyPath))
    throw EInstallerError(L"Cannot delete registry value '" + name + L"' of HKEY_CURRENT_USER\\" + keyPath);
  key.DeleteValue(name);
}

}  // namespace

void RewriteKnownPackages(TRegKey& key, const std::wstring& startupPath) {
  TKnownPackagesPlan plan = PlanKnownPackages(key.ReadValues(), startupPath);
  for (auto& stale : plan.Stale) key.DeleteValue(stale.Name);
  key.WriteString(startupPath, StartupPackageDescription);
  // Deleting and writing back every other package puts the startup package before all of them.
  for (auto& value : plan.Others) key.DeleteValue(value.Name);
  for (auto& value : plan.Others) key.WriteValue(value);
}

std::wstring GetInstallDir(HWND owner) {
  wchar_t folder[MAX_PATH] = {};
  SetLastError(0);
  HRESULT hr = SHGetFolderPathW(owner, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, folder);
  if (FAILED(hr)) {
    DWORD code = GetLastError();
    throw EInstallerError(SystemErrorText(code ? code : (DWORD)hr));
  }
  return ExcludeTrailingPathDelimiter(folder) + L"\\" + L"RAD Studio\\7.0\\Experts";
}

void ExtractResource(const wchar_t* resourceName, const std::wstring& fileName) {
  HRSRC info = FindResourceW(nullptr, resourceName, RT_RCDATA);
  HGLOBAL loaded = info ? LoadResource(nullptr, info) : nullptr;
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) throw EInstallerError(std::wstring(L"Resource ") + resourceName + L" not found");
  DWORD size = SizeofResource(nullptr, info);

  THandle file(CreateFileW(fileName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid())
    throw EInstallerError(L"Cannot create file \"" + fileName + L"\". " + SysErrorMessage(GetLastError()));
  DWORD written = 0;
  if (!WriteFile(file.H, bytes, size, &written, nullptr) || written != size) {
    CloseHandle(file.H);
    file.H = INVALID_HANDLE_VALUE;
    DeleteFileW(fileName.c_str());  // a truncated plug-in must not stay behind for the IDE to load
    throw EInstallerError(L"Stream write error");
  }

  THandle self(CreateFileW(ExecutablePath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr));
  FILETIME created, accessed, modified;
  if (self.Valid() && GetFileTime(self.H, &created, &accessed, &modified))
    SetFileTime(file.H, &created, &accessed, &modified);
}

void WriteGlobalsString(const std::wstring& key, const std::wstring& name, const std::wstring& value) {
  TRegKey globals;
  if (globals.OpenOrCreate(GlobalsPath(key))) globals.WriteString(name, value);
}

void DeleteGlobalsValue(const std::wstring& key, const std::wstring& name) {
  TRegKey globals;
  if (globals.OpenWrite(GlobalsPath(key)) && globals.ValueExists(name)) globals.DeleteValue(name);
}

void RegisterExpert(const TInstallerState& state, const std::wstring& name, const std::wstring& path) {
  for (auto& item : state.RegKeys) {
    if (!item.Checked) continue;
    TRegKey experts;
    if (experts.OpenOrCreate(IdeKeyPath(item.Name) + L"\\Experts")) experts.WriteString(name, path);
  }
}

TKnownPackagesPlan PlanKnownPackages(const std::vector<TRegValue>& values, const std::wstring& startupPath) {
  TKnownPackagesPlan plan;
  for (auto& value : values) {
    if (SameText(value.Name, startupPath)) continue;  // written anew
    if (SameText(value.Text(), StartupPackageDescription))
      plan.Stale.push_back(value);  // another copy would load the plug-in twice
    else
      plan.Others.push_back(value);
  }
  return plan;
}

void Install(TInstallerState& state, HWND owner, bool showMessage, bool extractOnly, std::wstring directory) {
  if (directory.empty()) directory = GetInstallDir(owner);
  directory = ExcludeTrailingPathDelimiter(directory);
  if (!ForceDirectories(directory)) throw EInstallerError(L"Cannot create directory: " + directory);

  const std::wstring expert = directory + L"\\Brevanto.dll";
  ExtractResource(L"DLLEXPERT", expert);
  if (!extractOnly) RegisterExpert(state, ExpertValueName, expert);
  if (HasResource(L"DLLCLR")) ExtractResource(L"DLLCLR", directory + L"\\BrevantoClr.dll");
  const std::wstring startup = directory + L"\\BrevantoStartup.bpl";
  ExtractResource(L"STARTUPBPL", startup);

  if (!extractOnly) {
    for (auto& item : state.RegKeys) {
      if (!item.Checked) continue;
      const std::wstring prefix = IdeKeyPath(item.Name);
      {
        TRegKey disabled;
        if (disabled.OpenWrite(prefix + L"\\Disabled Packages") && disabled.ValueExists(startup))
          disabled.DeleteValue(startup);
      }
      TRegKey known;
      if (!known.OpenOrCreate(prefix + L"\\Known IDE Packages")) continue;
      RewriteKnownPackages(known, startup);
      if (state.DisablePackageCache) {
        DeleteKeyTree(prefix + L"\\Package Cache");
        DeleteKeyTree(prefix + L"\\Palette\\Cache");
        WriteGlobalsString(prefix, PackageCacheFlag, L"1");
      } else {
        DeleteGlobalsValue(prefix, PackageCacheFlag);
      }
    }
  }

  if (showMessage && !extractOnly)
    ShowTaskMessage(owner, L"Installed successfully", L"Brevanto was successfully installed.");
}

void Uninstall(TInstallerState& state, HWND owner, bool showMessage) {
  const std::wstring directory = GetInstallDir(owner);
  const std::wstring startup = directory + L"\\BrevantoStartup.bpl";

  // Files first: a plug-in the IDE holds open stops the uninstall before any registry change.
  if (DirectoryExists(directory)) {
    for (const wchar_t* name : {L"\\Brevanto.dll", L"\\BrevantoClr.dll", L"\\BrevantoStartup.bpl"}) {
      std::wstring file = directory + name;
      if (FileGone(file)) continue;
      // The answer of DeleteFileW is not enough: a file still open elsewhere can be "deleted" and stay.
      if (!DeleteFileW(file.c_str()) || !FileGone(file)) throw EInstallerError(L"Cannot delete file: " + file);
    }
  }

  // The registrations go even when the folder is gone, so the IDE stops looking for the plug-in.
  for (auto& item : state.RegKeys) {
    const std::wstring prefix = IdeKeyPath(item.Name);
    RemoveValue(prefix + L"\\Experts", ExpertValueName);
    const std::wstring knownPath = prefix + L"\\Known IDE Packages";
    RemoveValue(knownPath, startup);
    {
      // Registrations of the startup package from another folder would load the plug-in still.
      TRegKey known;
      if (known.OpenRead(knownPath))
        for (auto& value : known.ReadValues())
          if (SameText(value.Text(), StartupPackageDescription)) RemoveValue(knownPath, value.Name);
    }
    RemoveValue(prefix + L"\\Disabled Packages", startup);
  }
  RemoveDirectoryW(directory.c_str());  // only succeeds when empty; a failure is of no concern

  if (showMessage) ShowTaskMessage(owner, L"Uninstalled successfully", L"Brevanto was successfully uninstalled.");
}

bool IsRegistered(const TInstallerState& state) {
  for (auto& item : state.RegKeys) {
    TRegKey experts;
    if (experts.OpenRead(IdeKeyPath(item.Name) + L"\\Experts") && experts.ValueExists(ExpertValueName)) return true;
  }
  return false;
}
