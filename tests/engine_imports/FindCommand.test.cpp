// "BrevantoCheck find <module> <pattern>", run as a user runs it.
#include "standin/kit/Workbench.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Runs the BrevantoCheck program as a child process and checks the exit code and text that its
// find command gives. ExeDir locates the test DLL beside the running test program, and RunCheck
// starts the child with its standard output on a pipe and returns what it wrote. The test works
// out the expected RVA from the copy of the DLL already loaded in its own process. A marker file,
// named through an environment variable that the child inherits, shows whether the module's code
// ran there. Exit code 0 stands for a match, 1 for no match and 2 for unusable arguments.
std::wstring ExeDir()
{
    wchar_t Path[MAX_PATH];
    GetModuleFileNameW(nullptr, Path, MAX_PATH);
    std::wstring S = Path;
    return S.substr(0, S.find_last_of(L"\\/") + 1);
}

struct TRun { DWORD ExitCode; std::string Out; };

// The exit code starts as ~0u, so a child that could not be started matches none of the expected
// codes 0, 1 and 2. Trailing line ends are stripped from the output, so callers compare bare text.
TRun RunCheck(const std::wstring& Args)
{
    const std::wstring Exe = workbench::OutDir() + L"\\BrevantoCheck.exe";
    std::wstring Cmd = L"\"" + Exe + L"\" " + Args;
    SECURITY_ATTRIBUTES Sa{sizeof Sa, nullptr, TRUE};
    HANDLE Read, Write;
    CreatePipe(&Read, &Write, &Sa, 0);
    // Sa makes both pipe ends inheritable; the child needs just the write end, so the read end is
    // taken back out.
    SetHandleInformation(Read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW Si{};
    Si.cb = sizeof Si;
    Si.dwFlags = STARTF_USESTDHANDLES;
    Si.hStdOutput = Write;
    Si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    Si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION Pi{};
    TRun R{~0u, {}};
    if (!CreateProcessW(nullptr, Cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &Si, &Pi)) {
        CloseHandle(Read);
        CloseHandle(Write);
        return R;
    }
    // The parent's own write handle must go before reading starts: while it is open the pipe never
    // reports its end, and the ReadFile loop would hang after the child exits.
    CloseHandle(Write);
    char Buf[256];
    DWORD N;
    while (ReadFile(Read, Buf, sizeof Buf, &N, nullptr) && N > 0) R.Out.append(Buf, N);
    // The wait follows the reading, since a child blocked on a full pipe could not exit while the
    // parent waited for it.
    WaitForSingleObject(Pi.hProcess, 60000);
    GetExitCodeProcess(Pi.hProcess, &R.ExitCode);
    CloseHandle(Pi.hProcess);
    CloseHandle(Pi.hThread);
    CloseHandle(Read);
    while (!R.Out.empty() && (R.Out.back() == '\n' || R.Out.back() == '\r')) R.Out.pop_back();
    return R;
}

} // namespace

TEST(FindCommand, PrintsTheRvaOfTheMatchWithoutRunningTheModule)
{
    const std::wstring Module = ExeDir() + L"engine_testimp.dll";
    HMODULE Loaded = GetModuleHandleW(L"engine_testimp.dll");
    ASSERT_NE(Loaded, nullptr);
    const auto Rva = reinterpret_cast<uintptr_t>(GetProcAddress(Loaded, "FindAnchor")) - reinterpret_cast<uintptr_t>(Loaded);
    char Want[32];
    std::snprintf(Want, sizeof Want, "0x%X", static_cast<unsigned>(Rva));

    // The module's start-up code creates the marker file when it runs.
    wchar_t Tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, Tmp);
    const std::wstring Mark = std::wstring(Tmp) + L"brevanto_find_mark" + std::to_wstring(GetCurrentProcessId());
    // A file left by an earlier process with the same id would look like the module's code having
    // run.
    DeleteFileW(Mark.c_str());
    SetEnvironmentVariableW(L"BREVANTO_TESTIMP_MARK", Mark.c_str());

    TRun Found = RunCheck(L"find \"" + Module + L"\" 55 8B EC 81 C4 ?? ?? 3C 00 5D C3");
    EXPECT_EQ(Found.ExitCode, 0u);
    EXPECT_EQ(Found.Out, Want);
    // A leading wildcard: the RVA of the element before the match.
    TRun Leading = RunCheck(L"find \"" + Module + L"\" ?? 8B EC 81 C4 5A A5 3C");
    std::snprintf(Want, sizeof Want, "0x%X", static_cast<unsigned>(Rva));
    EXPECT_EQ(Leading.Out, Want);
    EXPECT_EQ(GetFileAttributesW(Mark.c_str()), INVALID_FILE_ATTRIBUTES) << "the module's code ran";
    SetEnvironmentVariableW(L"BREVANTO_TESTIMP_MARK", nullptr);

    // Differs from the matching bytes just in the last one, 3D instead of 3C, so a search that
    // stopped comparing early would report a false match.
    TRun Missing = RunCheck(L"find \"" + Module + L"\" 55 8B EC 81 C4 5A A5 3D");
    EXPECT_EQ(Missing.ExitCode, 1u);
    EXPECT_EQ(Missing.Out, "not found");

    struct { const wchar_t* Args; } Bad[] = {
        {L"find"}, {L"find nosuchmodule.dll 55 8B EC 53"},
    };
    for (const auto& B : Bad) EXPECT_EQ(RunCheck(B.Args).ExitCode, 2u) << B.Args;
    EXPECT_EQ(RunCheck(L"find \"" + Module + L"\" 55 8B EC").ExitCode, 2u);      // too short
    EXPECT_EQ(RunCheck(L"find \"" + Module + L"\" ?? ?? ?? ??").ExitCode, 2u);   // only wildcards
    EXPECT_EQ(RunCheck(L"find \"" + Module + L"\" 55 8G EC 53").ExitCode, 2u);   // not hex
}
