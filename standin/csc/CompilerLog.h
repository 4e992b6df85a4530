// The stand-in csc.exe's run log (STANDIN_CSC_LOG): one line per compiler run.
#pragma once

#include <windows.h>

#include <string>

namespace csclog {

// The number of runs logged in Log (0 when there is no log yet).
inline int Runs(const std::wstring& Log)
{
    HANDLE F = CreateFileW(Log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (F == INVALID_HANDLE_VALUE) return 0;
    char Buf[4096];
    DWORD Got = 0;
    int N = 0;
    while (ReadFile(F, Buf, sizeof Buf, &Got, nullptr) && Got)
        for (DWORD I = 0; I < Got; ++I) N += Buf[I] == '\n';
    CloseHandle(F);
    return N;
}

} // namespace csclog
