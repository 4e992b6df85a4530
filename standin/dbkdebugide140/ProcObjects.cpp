// TDebugKernel.ntfyProcObjectDeleted: the debugger kernel's notification that a process object
// was deleted (at the end of a debug session). Counted; the interface is the caller's (const).
#include "standin/kit/StandIn.h"

STANDIN_COUNTER(ProcObjectsDeleted)

extern "C" __attribute__((stdcall)) void ProcObjectDeletedBody(void* Self, void* Proc)
{
    (void)Self;
    (void)Proc;
    StandInCount(ProcObjectsDeleted);
}

STANDIN_HOST_ENTRY(DbkProcObjectDeleted, "_ProcObjectDeletedBody@8")
