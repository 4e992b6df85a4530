// The IDE's file-system callbacks for the compiler, and the open modules they consult: a module has
// a file name, a buffer date and whether it was saved. The IDE installs the callback table into the
// compiler before its first compilation (bds.exe at start-up; tests through StandInInstallFileCallbacks).
//
// As in the IDE before patching, the file-age callback knows the buffers only on the main thread;
// on any other thread (the background code-insight compilation) it answers from the disk alone.
#include "delphi/DccStructs.h"
#include "delphi/Utf8.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <string>
#include <vector>

STANDIN_COUNTER(FileAgeCallbacks)
STANDIN_COUNTER(FileCreateCallbacks)

namespace {

struct TOpenModule {
    std::string FileName;  // UTF-8, full path
    uint32_t BufferDate;   // DOS date and time (local) of the buffer
    bool Saved;            // the buffer is the file on disk
};
std::vector<TOpenModule> g_modules;
DWORD g_mainThread = 0;

uint32_t DosNow()
{
    FILETIME ft, local;
    GetSystemTimeAsFileTime(&ft);
    FileTimeToLocalFileTime(&ft, &local);
    WORD date = 0, time = 0;
    FileTimeToDosDateTime(&local, &date, &time);
    return (static_cast<uint32_t>(date) << 16) | time;
}

uint32_t DiskAge(const std::string& Name)
{
    std::wstring w = WideFromUtf8(Name);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (w.empty() || !GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    FILETIME local;
    WORD date = 0, time = 0;
    FileTimeToLocalFileTime(&data.ftLastWriteTime, &local);
    FileTimeToDosDateTime(&local, &date, &time);
    return (static_cast<uint32_t>(date) << 16) | time;
}

TOpenModule* FindModule(const std::string& Name)
{
    for (TOpenModule& M : g_modules)
        if (lstrcmpiA(M.FileName.c_str(), Name.c_str()) == 0) return &M;
    return nullptr;
}

uint32_t __stdcall FileAgeCallback(const char* Name)
{
    StandInCount(FileAgeCallbacks);
    if (GetCurrentThreadId() == g_mainThread)
        if (const TOpenModule* M = FindModule(Name)) return M->BufferDate;
    return DiskAge(Name);
}

intptr_t __stdcall CreateFileCallback(const char* Name)
{
    StandInCount(FileCreateCallbacks);
    std::wstring w = WideFromUtf8(Name);
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(h);
}

TFileSystemCallbacks g_callbacks = {nullptr, &CreateFileCallback, &CreateFileCallback, {}, &FileAgeCallback};

}  // namespace

// The open modules as IdeServices.cpp shows them through the module services.
std::size_t OpenModuleCount() { return g_modules.size(); }
bool OpenModuleAt(std::size_t Index, std::string& FileName, uint32_t& BufferDate)
{
    if (Index >= g_modules.size()) return false;
    FileName = g_modules[Index].FileName;
    BufferDate = g_modules[Index].BufferDate;
    return true;
}
bool OnIdeMainThread() { return GetCurrentThreadId() == g_mainThread; }

extern "C" {

// Puts the callback table into the compiler module Dcc; the calling thread is the main thread.
// False when Dcc has no such variable.
__declspec(dllexport) int StandInInstallFileCallbacks(HMODULE Dcc)
{
    using TVariable = TFileSystemCallbacks** (*)();
    auto variable = reinterpret_cast<TVariable>(GetProcAddress(Dcc, "StandInFileSystemCallbacksVariable"));
    if (!variable) return 0;
    g_mainThread = GetCurrentThreadId();
    *variable() = &g_callbacks;
    return 1;
}

// A module opened in the editor: Saved, its buffer is the file as it is on disk; otherwise a new
// module never saved, with a buffer made now.
__declspec(dllexport) void StandInOpenModule(const char* FileName, int Saved)
{
    if (FindModule(FileName)) return;
    g_modules.push_back({FileName, Saved ? DiskAge(FileName) : DosNow(), Saved != 0});
}

// The buffer changes: its date becomes DosDate (0: now) and it is no longer saved.
__declspec(dllexport) void StandInModifyModule(const char* FileName, uint32_t DosDate)
{
    if (TOpenModule* M = FindModule(FileName)) {
        M->BufferDate = DosDate ? DosDate : DosNow();
        M->Saved = false;
    }
}

// The buffer is written to its file.
__declspec(dllexport) void StandInSaveModule(const char* FileName)
{
    TOpenModule* M = FindModule(FileName);
    if (!M) return;
    std::wstring w = WideFromUtf8(M->FileName);
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD n;
    WriteFile(h, "unit;\r\n", 7, &n, nullptr);
    CloseHandle(h);
    M->BufferDate = DiskAge(M->FileName);
    M->Saved = true;
}

__declspec(dllexport) void StandInCloseModule(const char* FileName)
{
    for (size_t i = 0; i < g_modules.size(); ++i)
        if (lstrcmpiA(g_modules[i].FileName.c_str(), FileName) == 0) {
            g_modules.erase(g_modules.begin() + static_cast<long>(i));
            return;
        }
}

}  // extern "C"
