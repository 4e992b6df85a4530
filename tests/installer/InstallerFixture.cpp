/*
 * Builds a clean scenario around each installer test and supplies the file and registry helpers
 * that the tests use. SetUp empties the registry branch and the install folder, then puts a copy
 * of the installer into a folder named after the test. The test seeds keys, starts that copy
 * through RunInstaller and compares the registry and disk afterwards, often with a Snapshot taken
 * before. Test and child process share state only through the registry and the disk, so leftovers
 * would leak into the next test; TearDown removes them.
 */
#include "InstallerFixture.h"

#include <shlobj.h>

namespace installer_test {

namespace {

std::wstring ModulePath() {
  wchar_t buf[MAX_PATH * 2];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 2);
  return std::wstring(buf, n);
}

// Cuts at the last backslash, so "C:\b\t.exe" gives "C:\b". A path without a backslash comes back
// unchanged.
std::wstring Parent(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

// GetTempPathW returns a path that ends in a backslash, so none is added here.
std::wstring TempRoot() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, buf);
  return std::wstring(buf, n) + L"brevanto-installer-test";
}

// Walks the key depth first and builds flat names: one backslash before a subkey, two before a
// value. Value V in subkey Sub becomes "\Sub\\V", and Values relies on that difference to pick out
// the values of the top key.
void SnapshotInto(HKEY key, const std::wstring& prefix, std::map<std::wstring, std::pair<DWORD, std::string>>& out) {
  wchar_t name[16384];
  // Static, so all levels of the recursion share one buffer. This works because each value is
  // copied into the map at once and the recursion starts only after the value loop has ended.
  static BYTE data[65536];
  for (DWORD i = 0;; ++i) {
    // Both lengths are input and output, so they must be reset to the full buffer sizes for each
    // value.
    DWORD nameLen = 16384, dataLen = sizeof(data), type = 0;
    if (RegEnumValueW(key, i, name, &nameLen, nullptr, &type, data, &dataLen) != ERROR_SUCCESS) break;
    out[prefix + L"\\\\" + std::wstring(name, nameLen)] = {type, std::string((char*)data, dataLen)};
  }
  std::vector<std::wstring> subs;
  for (DWORD i = 0;; ++i) {
    DWORD nameLen = 256;
    if (RegEnumKeyExW(key, i, name, &nameLen, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subs.emplace_back(name, nameLen);
  }
  for (auto& sub : subs) {
    HKEY child;
    // The key gets an entry of its own, so a comparison also notices an empty key that appears or
    // vanishes.
    out[prefix + L"\\" + sub] = {0, "<key>"};
    if (RegOpenKeyExW(key, sub.c_str(), 0, KEY_READ, &child) == ERROR_SUCCESS) {
      SnapshotInto(child, prefix + L"\\" + sub, out);
      RegCloseKey(child);
    }
  }
}

}  // namespace

// Takes off the executable's name and two folders: "X\a\b\test.exe" leads to "X\out". The test
// program therefore has to stay two levels below the folder that holds "out".
std::wstring BuildOutDir() { return Parent(Parent(Parent(ModulePath()))) + L"\\out"; }

// A missing file and an empty one both give an empty string, so a caller that needs content must
// check for that. The wide sharing flags allow reading while another handle has the file open for
// writing or deletion.
std::string ReadFileRaw(const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return std::string();
  std::string bytes;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(f, buf, sizeof(buf), &got, nullptr) && got) bytes.append(buf, got);
  CloseHandle(f);
  return bytes;
}

bool FileExistsW(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirExistsW(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  // The failure value has all bits set, including the directory bit, so without the first test a
  // missing path would count as a folder.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Empties the folder from the bottom up, because RemoveDirectoryW takes only empty folders.
// Failures are not reported: a missing folder does no harm, and a locked file stays along with the
// folders above it. A plain file at the given path is not removed.
void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      // Following "." would recurse into the same folder without end, and ".." would climb out of
      // it. In a do-while loop, continue still runs the condition, so the search moves on.
      if (name == L"." || name == L"..") continue;
      std::wstring full = dir + L"\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(full);
      else
        DeleteFileW(full.c_str());
    } while (FindNextFileW(h, &fd));
    // The search handle has to be closed first, since an open one can keep the folder from being
    // removed.
    FindClose(h);
  }
  RemoveDirectoryW(dir.c_str());
}

void MakeDirs(const std::wstring& dir) { SHCreateDirectoryExW(nullptr, dir.c_str(), nullptr); }

// Replaces an existing file and writes the bytes as given. The ASSERT leaves only this helper, not
// the calling test, as in the registry writers below.
void WriteFileText(const std::wstring& path, const std::string& text) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD written;
  WriteFile(f, text.data(), (DWORD)text.size(), &written, nullptr);
  CloseHandle(f);
}

// The size is in bytes and includes the terminator: "14" is stored as 3 characters, 6 bytes.
// RegSetKeyValueW creates the key if it is missing, so tests need no separate step for that.
void SetString(const std::wstring& key, const std::wstring& name, const std::wstring& value, DWORD type) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), type, value.c_str(),
                            DWORD((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

void SetDword(const std::wstring& key, const std::wstring& name, DWORD value) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), REG_DWORD, &value, sizeof(value)),
            ERROR_SUCCESS);
}

// An empty vector writes a value that exists but has no data.
void SetBinary(const std::wstring& key, const std::wstring& name, const std::vector<BYTE>& value) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), REG_BINARY, value.data(), (DWORD)value.size()),
            ERROR_SUCCESS);
}

void CreateKey(const std::wstring& key) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
}

bool KeyExists(const std::wstring& key) {
  HKEY k;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// With no buffers passed, the call only tells whether the value exists, whatever its type.
bool ValueExists(const std::wstring& key, const std::wstring& name) {
  return RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_ANY, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

// Expandable strings come back as stored, with their percent signs. "<missing>" is also the answer
// for a value of another type or one too long for the buffer.
std::wstring GetString(const std::wstring& key, const std::wstring& name) {
  wchar_t buf[4096];
  DWORD size = sizeof(buf);
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                   nullptr, buf, &size) != ERROR_SUCCESS)
    return L"<missing>";
  return buf;
}

// A key that does not exist gives an empty map, the same as an empty key.
std::map<std::wstring, std::pair<DWORD, std::string>> Snapshot(const std::wstring& key) {
  std::map<std::wstring, std::pair<DWORD, std::string>> out;
  HKEY k;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS) {
    SnapshotInto(k, L"", out);
    RegCloseKey(k);
  }
  return out;
}

std::map<std::wstring, std::wstring> Values(const std::wstring& key) {
  std::map<std::wstring, std::wstring> out;
  for (auto& [name, value] : Snapshot(key)) {
    if (name.rfind(L"\\\\", 0) != 0) continue;  // only this key's own values
    // The stored data is raw bytes, two per character, and may end in terminators; the loop below
    // drops them so that the text compares equal to a plain literal.
    std::wstring text((const wchar_t*)value.second.data(), value.second.size() / 2);
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    out[name.substr(2)] = value.first == REG_SZ || value.first == REG_EXPAND_SZ ? text : L"<non-string>";
  }
  return out;
}

// The environment check has to stay ahead of the first deletion. When it fails, the test body is
// skipped.
void InstallerTest::SetUp() {
  // These tests rewrite HKCU\Software\CodeGear and the documents folder of the Wine prefix they run
  // in: only the prefix and home folder CTest gives them will do.
  if (!getenv("BREVANTO_INSTALLER_SANDBOX"))
    FAIL() << "run through ctest: the test needs its own Wine prefix (BREVANTO_INSTALLER_SANDBOX)";
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\CodeGear");

  wchar_t docs[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, docs), S_OK);
  InstallDir = std::wstring(docs) + L"\\RAD Studio\\7.0\\Experts";
  // An earlier run that was cut short may have left files here.
  RemoveTree(InstallDir);

  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Suite and test name together, such as "InstallerRun.SelectedKeyOnlyIsRegistered", give each
  // test its own folder.
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  ScenarioDir = TempRoot() + L"\\" + std::wstring(name.begin(), name.end());
  RemoveTree(ScenarioDir);
  MakeDirs(ScenarioDir);
  InstallerExe = ScenarioDir + L"\\BrevantoReg2010.exe";
  ASSERT_TRUE(CopyFileW((BuildOutDir() + L"\\BrevantoReg2010.exe").c_str(), InstallerExe.c_str(), FALSE))
      << "no installer in the build's out folder";

  // This folder is the same for all tests and TearDown leaves it in place, so a test should not
  // change its contents.
  IdeRoot = TempRoot() + L"\\ide";
  MakeDirs(IdeRoot + L"\\bin");
  WriteFileText(IdeRoot + L"\\bin\\bds.exe", "MZ");
}

void InstallerTest::TearDown() {
  // GoogleTest calls TearDown even after SetUp has failed, so the check is repeated to keep the
  // deletions out of an ordinary profile.
  if (!getenv("BREVANTO_INSTALLER_SANDBOX")) return;
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\CodeGear");
  RemoveTree(InstallDir);
  RemoveTree(ScenarioDir);
}

void InstallerTest::SeedIdeKey(const std::wstring& name, const std::wstring& productVersion) {
  SetString(IdeKey(name), L"ProductVersion", productVersion);
  SetString(IdeKey(name) + L"\\Known IDE Packages", L"$(BDS)\\bin\\dclide140.bpl", L"IDE Core Package");
}

void InstallerTest::SeedDefaultIde() {
  SeedIdeKey(L"BDS");
  // The trailing backslash is deliberate input: loading the keys is expected to strip it.
  SetString(IdeKey(L"BDS"), L"RootDir", IdeRoot + L"\\");
  SetString(IdeKey(L"BDS"), L"App", IdeRoot + L"\\bin\\bds.exe");
}

// Starts the installer copy, waits for its end and returns the exit code with all it printed. If
// the pipe or the process cannot be made, ExitCode keeps 0xFFFFFFFF, which no test takes for a
// result.
TChildRun InstallerTest::RunInstaller(const std::wstring& arguments) {
  TChildRun run;
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
  HANDLE readEnd, writeEnd;
  // Nothing is read until the child has ended, so its whole output has to fit into the pipe's
  // 65536 bytes.
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 1 << 16)) return run;
  // The security attributes make both ends inheritable, but the child should get only the write
  // end.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW si = {sizeof(si)};
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may write into the command line, so it needs a buffer of its own. The quotes
  // keep a path with spaces together as the first argument.
  std::wstring cmd = L"\"" + InstallerExe + L"\" " + arguments;
  BOOL started = CreateProcessW(InstallerExe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                ScenarioDir.c_str(), &si, &pi);
  // The child holds its own copy of the write end, so this process no longer needs one.
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    ADD_FAILURE() << "cannot start the installer";
    return run;
  }
  // Read until the child closes its end; a hung child is ended so a test never hangs.
  if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 999);
    WaitForSingleObject(pi.hProcess, 10000);
    ADD_FAILURE() << "the installer did not end: " << std::string(arguments.begin(), arguments.end());
  }
  char buf[4096];
  DWORD got = 0, avail = 0;
  // Peeking first ends the loop once the pipe is empty; a plain read could wait forever if some
  // other process still held the write end.
  while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &avail, nullptr) && avail &&
         ReadFile(readEnd, buf, sizeof(buf), &got, nullptr) && got)
    run.Output.append(buf, got);
  GetExitCodeProcess(pi.hProcess, &run.ExitCode);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(readEnd);
  return run;
}

}  // namespace installer_test
