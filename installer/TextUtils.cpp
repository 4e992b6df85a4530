/*
 * Compares and trims strings, splits paths, queries the file system and turns Windows error codes
 * into text. The functions keep no state between calls and report failure through an empty string
 * or false. Path splitting is purely textual and never touches the disk.
 */
#include "installer/TextUtils.h"

#include <windows.h>

bool SameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), (int)a.size(), b.c_str(), (int)b.size(), TRUE) == CSTR_EQUAL;
}

bool StartsText(const std::wstring& prefix, const std::wstring& s) {
  return s.size() >= prefix.size() && SameText(prefix, s.substr(0, prefix.size()));
}

std::wstring Trim(const std::wstring& s) {
  size_t first = 0, last = s.size();
  while (first < last && s[first] <= L' ') ++first;
  while (last > first && s[last - 1] <= L' ') --last;
  return s.substr(first, last - first);
}

std::wstring ExcludeTrailingPathDelimiter(const std::wstring& path) {
  // Every trailing delimiter goes, even that of a drive root: "C:\" becomes "C:".
  std::wstring p = path;
  while (!p.empty() && (p.back() == L'\\' || p.back() == L'/')) p.pop_back();
  return p;
}

std::wstring ExtractFileDir(const std::wstring& path) {
  size_t pos = path.find_last_of(L"\\/:");
  if (pos == std::wstring::npos) return std::wstring();
  // A drive-relative name keeps its colon: "C:a.txt" gives "C:".
  if (path[pos] == L':') return path.substr(0, pos + 1);
  // Keep a drive root's delimiter ("C:\") but not an inner one.
  if (pos > 0 && path[pos - 1] != L':' && path[pos - 1] != L'\\') return path.substr(0, pos);
  return path.substr(0, pos + 1);
}

bool DirectoryExists(const std::wstring& path) {
  if (path.empty()) return false;
  DWORD attr = GetFileAttributesW(path.c_str());
  // The failure value has all bits set, the directory bit included, so it must be ruled out first
  // or a missing path would pass as a folder.
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileExists(const std::wstring& path) {
  if (path.empty()) return false;
  DWORD attr = GetFileAttributesW(path.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring ModuleDir() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), (DWORD)buf.size());
    if (n == 0) return std::wstring();
    // A truncated path returns the full buffer size, so only a smaller count means the whole path
    // arrived; otherwise the buffer doubles, 260 to 520 and so on.
    if (n < buf.size()) { buf.resize(n); break; }
    buf.resize(buf.size() * 2);
  }
  return ExtractFileDir(buf);
}

std::wstring SysErrorMessage(unsigned long code) {
  wchar_t* text = nullptr;
  // The system allocates the buffer, hence the LocalFree below. Inserts are ignored because no
  // arguments are passed for them.
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, (wchar_t*)&text, 0, nullptr);
  std::wstring detail = text ? Trim(text) : std::wstring();
  if (text) LocalFree(text);
  return detail;
}

std::wstring SystemErrorText(unsigned long code) {
  return L"System Error.  Code: " + std::to_wstring(code) + L".\r\n" + SysErrorMessage(code);
}
