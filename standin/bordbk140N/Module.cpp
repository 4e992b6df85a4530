// Stand-in for bordbk140N.dll: the debugger kernel, loaded on demand by the modules that use it.
// The routines the debugger patches target are byte-exact asm (Kernel.S); what they call is here.
#include "standin/kit/StandIn.h"

#include <cstdint>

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

} // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) StandInCount(ProcessAttached);
    return TRUE;
}
