// The run-time library's synchronisation between threads and the main thread: MainThreadID, the
// synchronize event, CheckSynchronize and TThread.Synchronize (delphi/RtlThreads.h).
#include "delphi/HostCall.h"

#include <windows.h>

#include <vector>

extern "C" {
// The thread that loaded the library: the process's main thread, as the host's System unit has it.
DWORD SysMainThreadID = GetCurrentThreadId();
// Manual-reset; set when another thread queues a call for the main thread.
HANDLE ClassesSyncEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

namespace {

struct TSyncRequest {
    TMethod Method;
    HANDLE Done;
};

struct TQueueLock {
    CRITICAL_SECTION Cs;
    TQueueLock() { InitializeCriticalSection(&Cs); }
};
CRITICAL_SECTION& QueueLock()
{
    static TQueueLock Lock;
    return Lock.Cs;
}
std::vector<TSyncRequest*> Queue;

void CallMethod(const TMethod& M) { HostCall<void(void*)>(M.Code, M.Data); }

} // namespace

extern "C" {

// CheckSynchronize(Timeout): runs every call queued for the main thread; true when one ran.
HOST_REGISTER bool ClassesCheckSynchronize(int Timeout)
{
    if (GetCurrentThreadId() != SysMainThreadID) return false;
    if (Timeout > 0) WaitForSingleObject(ClassesSyncEvent, DWORD(Timeout));
    std::vector<TSyncRequest*> Pending;
    EnterCriticalSection(&QueueLock());
    ResetEvent(ClassesSyncEvent);
    Pending.swap(Queue);
    LeaveCriticalSection(&QueueLock());
    for (TSyncRequest* R : Pending) {
        CallMethod(R->Method);
        SetEvent(R->Done);
    }
    return !Pending.empty();
}

// class procedure TThread.Synchronize(AThread: TThread; AMethod: TThreadMethod)
void __attribute__((regparm(3), stdcall)) ClassesTThreadSynchronize(const void*, void*, uint32_t, TMethod Method)
    asm("_ClassesTThreadSynchronize");
void __attribute__((regparm(3), stdcall)) ClassesTThreadSynchronize(const void*, void*, uint32_t, TMethod Method)
{
    if (GetCurrentThreadId() == SysMainThreadID) {
        CallMethod(Method);
        return;
    }
    TSyncRequest R{Method, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    EnterCriticalSection(&QueueLock());
    Queue.push_back(&R);
    SetEvent(ClassesSyncEvent);
    LeaveCriticalSection(&QueueLock());
    WaitForSingleObject(R.Done, INFINITE);
    CloseHandle(R.Done);
}

} // extern "C"
