// Stand-in for bordbk140N.dll: the debugger kernel, loaded on demand by the modules that use it.
// The routines the debugger patches target are byte-exact asm (Kernel.S); what they call is here.
#include "standin/kit/StandIn.h"

#include "delphi/DebugKernel.h"

#include <cstdint>
#include <string>
#include <vector>

STANDIN_COUNTER(ProcessAttached)
STANDIN_COUNTER(PageMissReports)
STANDIN_COUNTER(PageTraces)
STANDIN_COUNTER(Breakpoints)

extern "C" {

// The kernel's trace switch, tested by the page look-up (a byte the routine compares with 0).
__declspec(dllexport) volatile uint8_t StandInPageTraceOn = 0;

void __cdecl DbkPageTrace(char*, const char*, void*, void*) { StandInCount(PageTraces); }
uint32_t __cdecl DbkPageOf(uint32_t Address) { return Address & ~0xFFFu; }
void __cdecl DbkReportMiss(const char*, const char*, const char*) { StandInCount(PageMissReports); }

static volatile uint32_t LastBreakpoint = 0;
void __cdecl DbkSetBreakpoint(uint32_t Address)
{
    LastBreakpoint = Address;
    StandInCount(Breakpoints);
}
__declspec(dllexport) uint32_t StandInLastBreakpoint() { return LastBreakpoint; }

// The kernel's start entry: the command line formatted the host's way (wsprintfA, which cuts its
// text at 1024 characters) into the kernel's buffer, then CreateProcessW through the kernel's own
// imports. Info receives the started process; false when it did not start.
static std::string LastCommandLine;
__declspec(dllexport) BOOL StandInStartProcess(const char* Exe, const char* Args, const wchar_t* Environment,
                                               PROCESS_INFORMATION* Info)
{
    std::vector<char> Line(kDbkCommandLineBufferSize);
    wsprintfA(Line.data(), "%c%s%c %s", '"', Exe, '"', Args);
    LastCommandLine.assign(Line.data(), strnlen(Line.data(), Line.size()));
    int N = MultiByteToWideChar(CP_ACP, 0, LastCommandLine.c_str(), -1, nullptr, 0);
    std::vector<wchar_t> Wide(N > 0 ? N : 1);
    MultiByteToWideChar(CP_ACP, 0, LastCommandLine.c_str(), -1, Wide.data(), N);
    STARTUPINFOW Startup{};
    Startup.cb = sizeof Startup;
    return CreateProcessW(nullptr, Wide.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                          const_cast<wchar_t*>(Environment), nullptr, &Startup, Info);
}
// The command line of the last start, as formatted.
__declspec(dllexport) const char* StandInLastCommandLine() { return LastCommandLine.c_str(); }

} // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) StandInCount(ProcessAttached);
    return TRUE;
}
