// For the compiler benchmarks: the stand-in IDE's bin folder, a copy of the compiler module that stays
// unpatched (the patches look for "dcc140.dll" only), and typed exports of a loaded copy.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

// BREVANTO_BUILD\ide\bin as a Windows path.
inline std::wstring IdeBin()
{
    wchar_t buf[MAX_PATH * 2];
    DWORD n = GetEnvironmentVariableW(L"BREVANTO_BUILD", buf, MAX_PATH * 2);
    std::wstring dir = n ? std::wstring(buf, n) : L".";
    for (auto& c : dir)
        if (c == L'/') c = L'\\';
    if (!dir.empty() && dir[0] == L'\\') dir = L"Z:" + dir;
    return dir + L"\\ide\\bin";
}

// The module at Path, loaded; the program ends when it cannot be.
inline HMODULE LoadOrExit(const std::wstring& Path)
{
    HMODULE m = LoadLibraryW(Path.c_str());
    if (!m) {
        std::fwprintf(stderr, L"cannot load %ls (%lu)\n", Path.c_str(), GetLastError());
        std::exit(2);
    }
    return m;
}

// F := the export Name of Module; the program ends when it is missing.
template <typename F>
void BindExport(HMODULE Module, F& f, const char* Name)
{
    f = reinterpret_cast<F>(GetProcAddress(Module, Name));
    if (!f) {
        std::fprintf(stderr, "missing export %s\n", Name);
        std::exit(2);
    }
}

// A copy of the stand-in compiler under FileName in the temporary folder, for the unpatched side.
inline std::wstring HostCompilerCopy(const wchar_t* FileName)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring copy = std::wstring(temp) + FileName;
    if (!CopyFileW((IdeBin() + L"\\dcc140.dll").c_str(), copy.c_str(), FALSE)) {
        std::fprintf(stderr, "cannot copy dcc140.dll (%lu)\n", GetLastError());
        std::exit(2);
    }
    return copy;
}

}  // namespace bench
