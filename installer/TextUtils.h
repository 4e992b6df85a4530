// Small string and path helpers of the installer.
#pragma once
#include <string>

bool SameText(const std::wstring& a, const std::wstring& b);           // ordinal, ignoring case
bool StartsText(const std::wstring& prefix, const std::wstring& s);    // ordinal, ignoring case
std::wstring Trim(const std::wstring& s);                              // drops characters <= ' ' at both ends
std::wstring ExcludeTrailingPathDelimiter(const std::wstring& path);
std::wstring ExtractFileDir(const std::wstring& path);                 // the folder part, without delimiter
bool DirectoryExists(const std::wstring& path);
bool FileExists(const std::wstring& path);
std::wstring ModuleDir();                                              // folder of the running executable
std::wstring SysErrorMessage(unsigned long code);                      // the system's text for an error code
std::wstring SystemErrorText(unsigned long code);                      // "System Error.  Code: ..."
