// A program the stand-in debugger starts. It writes, as UTF-8, its command line's length in
// UTF-16 units and its module path (one line each) to the file named by the environment variable
// BREVANTO_DEBUGGEE_REPORT, then waits (at most 30 s) for the event named by
// BREVANTO_DEBUGGEE_EVENT, so the starter can query the live process before it ends.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring Env(const wchar_t* Name)
{
    wchar_t Buffer[1024];
    DWORD N = GetEnvironmentVariableW(Name, Buffer, 1024);
    return N > 0 && N < 1024 ? std::wstring(Buffer, N) : std::wstring();
}

std::string Utf8(const std::wstring& S)
{
    int N = WideCharToMultiByte(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), nullptr, 0, nullptr, nullptr);
    std::string R(N, '\0');
    WideCharToMultiByte(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), R.data(), N, nullptr, nullptr);
    return R;
}

} // namespace

int wmain()
{
    const std::wstring Report = Env(L"BREVANTO_DEBUGGEE_REPORT");
    const std::wstring Event = Env(L"BREVANTO_DEBUGGEE_EVENT");
    HANDLE Go = Event.empty() ? nullptr : OpenEventW(SYNCHRONIZE, FALSE, Event.c_str());
    if (!Report.empty()) {
        wchar_t Path[4096];
        DWORD N = GetModuleFileNameW(nullptr, Path, 4096);
        const std::string Text = std::to_string(lstrlenW(GetCommandLineW())) + "\n" + Utf8(std::wstring(Path, N)) + "\n";
        // Written under a temporary name and renamed, so a reader never sees half of it.
        const std::wstring Partial = Report + L".part";
        HANDLE F = CreateFileW(Partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (F != INVALID_HANDLE_VALUE) {
            DWORD Written;
            WriteFile(F, Text.data(), static_cast<DWORD>(Text.size()), &Written, nullptr);
            CloseHandle(F);
            MoveFileExW(Partial.c_str(), Report.c_str(), MOVEFILE_REPLACE_EXISTING);
        }
    }
    if (Go) {
        WaitForSingleObject(Go, 30000);
        CloseHandle(Go);
    }
    return 0;
}
