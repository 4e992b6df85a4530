// Stand-in for dbkdebugide140.bpl: the Debugger kernel integration, an IDE package loaded by bds.exe.
#include "standin/kit/StandIn.h"

#include <cstdint>
#include <string>

STANDIN_PACKAGE(L"Debugger kernel integration", STANDIN_NO_UNITS)

// The integration starts helper processes itself, through its own import of CreateProcessW.
extern "C" __declspec(dllexport) BOOL StandInLaunch(wchar_t* CommandLine, const wchar_t* Environment,
                                                    PROCESS_INFORMATION* Info)
{
    STARTUPINFOW Startup{};
    Startup.cb = sizeof Startup;
    return CreateProcessW(nullptr, CommandLine, nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                          const_cast<wchar_t*>(Environment), nullptr, &Startup, Info);
}

// TDebugKernel.CreateProcess: records the program file it was given (and counts the call); the
// kernel is asked to start nothing here. The exported entry is a small asm prologue in front of the
// body, as host code has one.
STANDIN_COUNTER(CreateProcessCalls)
static std::wstring LastExeName;
extern "C" __attribute__((regparm(3), stdcall)) int DbkCreateProcessBody(
    void* Self, void* ClntOps, uint32_t Flags, uint32_t Param9, wchar_t* Param8, const wchar_t* Param7,
    void* Environment, const wchar_t* Param5, wchar_t* Arguments, const wchar_t* ExeName)
{
    LastExeName = ExeName ? ExeName : L"";
    StandInCount(CreateProcessCalls);
    return static_cast<int>(Flags + Param9) + (Arguments ? lstrlenW(Arguments) : 0);
}
extern "C" __declspec(dllexport) const wchar_t* StandInLastExeName() { return LastExeName.c_str(); }

STANDIN_HOST_ENTRY(DbkCreateProcess, "_DbkCreateProcessBody@40")
