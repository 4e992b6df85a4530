// coreide140.bpl: a background compile's hold on the IDE's locks, run on the parser thread as the
// code-insight compile runs there. It takes the parser's lock (TParseThread.Lock) and/or a compiler
// lock given by its routines, tells the caller it holds them, waits a while, changes the process's
// current directory, hands the main thread calls (TThread.Synchronize, blocking until each ran) and
// gives the locks back. The routines are called at their entries, so patches on them run.
#include "standin/coreide140/ParseThread.h"

#include "delphi/HostCall.h"
#include "delphi/RtlThreads.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <string>

namespace {

struct TLockWork {
    TParseThreadObj* Parser = nullptr;
    void* Lock = nullptr;   // the compiler lock's routines (none: not taken)
    void* UnLock = nullptr;
    bool ParserLock = false;
    std::wstring Dir;       // empty: unchanged
    int HoldMs = 0;
    int Syncs = 0;
    HANDLE Holding = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    volatile LONG SyncsRun = 0;   // on the main thread
    volatile LONG Done = 1;
};
TLockWork Work;

HOST_REGISTER void WorkSync(TLockWork* W)
{
    if (GetCurrentThreadId() != W->Parser->ThreadId) InterlockedIncrement(&W->SyncsRun);
}

void RunWork(void* Arg)
{
    auto* W = static_cast<TLockWork*>(Arg);
    if (W->ParserLock) HostCall<void(void*)>(reinterpret_cast<void*>(&Parserthread_TParseThread_Lock), W->Parser);
    if (W->Lock) HostCall<void()>(W->Lock);
    SetEvent(W->Holding);
    if (W->HoldMs > 0) Sleep(DWORD(W->HoldMs));
    if (!W->Dir.empty()) SetCurrentDirectoryW(W->Dir.c_str());
    for (int I = 0; I < W->Syncs; ++I)
        Rtl_TThread_Synchronize(nullptr, W->Parser, 0, TMethod{reinterpret_cast<void*>(&WorkSync), W});
    if (W->UnLock) HostCall<void()>(W->UnLock);
    if (W->ParserLock) ParserUnlock(W->Parser);
    InterlockedExchange(&W->Done, 1);
}

} // namespace

extern "C" {

// Starts the work on Parser's thread and returns once it holds its locks (false when it did not
// within 5 s, or when a work still runs). Lock/UnLock: the compiler lock's routines, or nil. Dir:
// the directory it changes to, or nil.
__declspec(dllexport) bool StandInStartLockWork(void* Parser, void* Lock, void* UnLock, int ParserLock,
                                                const wchar_t* Dir, int HoldMs, int Syncs)
{
    auto* P = static_cast<TParseThreadObj*>(Parser);
    if (!P || !Work.Done || P->Job) return false;
    Work.Parser = P;
    Work.Lock = Lock;
    Work.UnLock = UnLock;
    Work.ParserLock = ParserLock != 0;
    Work.Dir = Dir ? Dir : L"";
    Work.HoldMs = HoldMs;
    Work.Syncs = Syncs;
    Work.SyncsRun = 0;
    Work.Done = 0;
    ResetEvent(Work.Holding);
    P->JobArg = &Work;
    InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&P->Job), reinterpret_cast<void*>(&RunWork));
    SetEvent(P->WakeEvent);
    return WaitForSingleObject(Work.Holding, 5000) == WAIT_OBJECT_0;
}

// Waits (serving the main thread's queued calls) until the work has ended; false after TimeoutMs.
__declspec(dllexport) bool StandInWaitLockWork(int TimeoutMs)
{
    const DWORD Start = GetTickCount();
    while (!Work.Done) {
        if (int(GetTickCount() - Start) > TimeoutMs) return false;
        if (!Rtl_CheckSynchronize(5)) Sleep(1);
    }
    return true;
}

// How many of the work's calls ran on another thread than the parser's (the main thread).
__declspec(dllexport) int StandInLockWorkSyncsRun() { return Work.SyncsRun; }

} // extern "C"
