// delphicoreide140.bpl: the IDE's compiler lock as the IDE has it (delphi/CompilerLock.h): an
// auto-reset event, signalled while free, waited for in 500 ms slices; between slices the main
// thread runs the calls queued for it. Not re-entrant. A test can make the next Lock raise.
//
// Every wait is bounded: a Lock that cannot get the lock within its limit (10 s unless a test sets
// another) is counted (StandInCompilerLockTimeouts) and returns without it.
#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "delphi/RtlThreads.h"
#include "standin/kit/HostRaise.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

STANDIN_COUNTER(CompilerLocks)            // Lock calls that took the lock
STANDIN_COUNTER(CompilerUnlocks)          // UnLock calls
STANDIN_COUNTER(CompilerLockSlices)       // slices that ended without the lock
STANDIN_COUNTER(CompilerLockTimeouts)
STANDIN_COUNTER(CompilerUnbalancedUnlocks) // UnLock of a free lock

namespace {

HANDLE LockEvent = CreateEventW(nullptr, FALSE, TRUE, nullptr);
volatile DWORD Holder = 0;
volatile LONG LimitMs = 10000;
volatile LONG RaiseNext = 0;

} // namespace

extern "C" {

// Lock's wait: EDX = the slice in milliseconds.
HOST_REGISTER void CompilerLockWait(int, int SliceMs)
{
    if (InterlockedExchange(&RaiseNext, 0)) StandInRaise(RtlClass::Exception(), L"Compiler lock failed");
    const DWORD Start = GetTickCount();
    while (WaitForSingleObject(LockEvent, DWORD(SliceMs)) != WAIT_OBJECT_0) {
        StandInCount(CompilerLockSlices);
        if (GetCurrentThreadId() == RtlData::MainThreadID()) Rtl_CheckSynchronize(0);
        if (GetTickCount() - Start > DWORD(LimitMs)) {
            StandInCount(CompilerLockTimeouts);
            return;
        }
    }
    Holder = GetCurrentThreadId();
    StandInCount(CompilerLocks);
}

void CompilerLockRelease()
{
    StandInCount(CompilerUnlocks);
    if (WaitForSingleObject(LockEvent, 0) == WAIT_OBJECT_0) StandInCount(CompilerUnbalancedUnlocks); // it was free
    Holder = 0;
    SetEvent(LockEvent);
}

// ---- Observation and set-up (tests, bds scripts) ------------------------------------------------

// The thread holding the lock (0: none).
__declspec(dllexport) DWORD StandInCompilerLockHolder() { return Holder; }
// How long Lock waits in all before it is counted as timed out.
__declspec(dllexport) void StandInSetCompilerLockLimit(int Ms) { InterlockedExchange(&LimitMs, Ms); }
// The next Lock raises a host exception before it waits.
__declspec(dllexport) void StandInRaiseInNextCompilerLock() { InterlockedExchange(&RaiseNext, 1); }

} // extern "C"
