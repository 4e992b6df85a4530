// coreide140.bpl: the background parser TParseThread as the IDE has it before patching, with a real
// second thread. Parse works line by line at a settable cost, polls its cancel flag and calls the
// main thread (TThread.Synchronize) every so many lines; CancelAndLock stops a running parse and
// takes the parser's lock, serving the main thread's queued calls while it waits, so a parser that
// synchronises is never waited on by a main thread that does not serve it. Lock only waits: on the
// main thread against a parser blocked in a synchronised call it waits until its time-out.
//
// The lock is the auto-reset event at offset 64 (delphi/ParserHost.h). Beside it the stand-in
// records which thread took it through its own routines, and how often (re-entrant for that thread).
//
// Every wait here is bounded: a lock the main thread cannot get within its limit (10 s unless a test
// sets another) is counted (StandInLockTimeouts) instead of hanging the process.
#include "standin/coreide140/ParseThread.h"

#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "delphi/RtlThreads.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cstdlib>
#include <new>

STANDIN_COUNTER(Parses)
STANDIN_COUNTER(MainThreadParses)
STANDIN_COUNTER(CancelAndLockCalls)
STANDIN_COUNTER(UnlockCalls)
STANDIN_COUNTER(LockCalls)
STANDIN_COUNTER(ParseNowCalls)
STANDIN_COUNTER(LockTimeouts)
STANDIN_COUNTER(UnbalancedUnlocks)
STANDIN_COUNTER(UseAfterDestroy)

// TParseThread.Lock: a host entry (a frame the patches can build a trampoline over) into its body.
extern "C" HOST_REGISTER void ParserLockBody(TParseThreadObj* Self);
STANDIN_HOST_ENTRY(Parserthread_TParseThread_Lock, "_ParserLockBody")

extern "C" {
TParseThreadObj* ParserthreadParseThread = nullptr;
volatile LONG SourceVersion = 1;
// TKibitzingMonitor.FUserCanCancelKibitzing (2 = false until someone changes it).
uint32_t KibitzingMonitorUserCanCancel = parserhost::kUserCanCancelFalse;

}

namespace {

const DWORD MainThread = GetCurrentThreadId();
volatile LONG MainLockLimitMs = 10000;

bool OnMainThread() { return GetCurrentThreadId() == MainThread; }

void SpinMicros(LONG Micros)
{
    if (Micros <= 0) return;
    LARGE_INTEGER F, Start, Now;
    QueryPerformanceFrequency(&F);
    QueryPerformanceCounter(&Start);
    const LONGLONG Ticks = F.QuadPart * Micros / 1000000;
    do {
        if (Micros >= 2000) Sleep(1);
        QueryPerformanceCounter(&Now);
    } while (Now.QuadPart - Start.QuadPart < Ticks);
}

// Another level for a thread recorded as the holder; false for any other thread.
bool Reenter(TParseThreadObj* P)
{
    EnterCriticalSection(&P->Guard);
    const bool Mine = P->LockOwner == GetCurrentThreadId() && P->LockCount > 0;
    if (Mine) ++P->LockCount;
    LeaveCriticalSection(&P->Guard);
    return Mine;
}

void RecordHolder(TParseThreadObj* P)
{
    EnterCriticalSection(&P->Guard);
    P->LockOwner = GetCurrentThreadId();
    P->LockCount = 1;
    LeaveCriticalSection(&P->Guard);
}

// Takes the lock for the calling thread (re-entrant for a recorded holder). On the main thread
// Serve runs queued calls between waits; the parser thread gives up when it is told to end.
bool Acquire(TParseThreadObj* P, bool Serve = true)
{
    if (Reenter(P)) return true;
    const DWORD Me = GetCurrentThreadId();
    const DWORD Start = GetTickCount();
    for (;;) {
        if (WaitForSingleObject(P->LockEvent, 10) == WAIT_OBJECT_0) {
            RecordHolder(P);
            return true;
        }
        if (Me == MainThread) {
            if (Serve) Rtl_CheckSynchronize(0);
            if (GetTickCount() - Start > DWORD(MainLockLimitMs)) {
                StandInCount(LockTimeouts);
                return false;
            }
        } else if (P->Terminated) {
            return false;
        }
    }
}

// Whether the event is taken; probing takes a free one, so it is given back at once.
bool LockTaken(TParseThreadObj* P)
{
    if (WaitForSingleObject(P->LockEvent, 0) != WAIT_OBJECT_0) return true;
    SetEvent(P->LockEvent);
    return false;
}

// Gives one level of the lock back; false when the caller does not hold it. A lock nobody is
// recorded for was taken by a plain wait on the event: it is given back when it is taken.
bool Release(TParseThreadObj* P, bool ClearCancel)
{
    bool Held = false;
    EnterCriticalSection(&P->Guard);
    const DWORD Me = GetCurrentThreadId();
    if (P->LockOwner == Me && P->LockCount > 1) {
        --P->LockCount;
        Held = true;
    } else if ((P->LockOwner == Me && P->LockCount == 1) || (P->LockOwner == 0 && LockTaken(P))) {
        Held = true;
        P->LockOwner = 0;
        P->LockCount = 0;
        if (ClearCancel) P->Cancel = 0;
        SetEvent(P->LockEvent);
    }
    LeaveCriticalSection(&P->Guard);
    return Held;
}

// The call the parser hands the main thread every SyncEvery lines (a TThreadMethod; EAX = parser).
HOST_REGISTER void SyncCall(TParseThreadObj* P)
{
    if (OnMainThread()) InterlockedIncrement(&P->SyncCalls);
}

DWORD WINAPI ThreadProc(void* Arg)
{
    auto* P = static_cast<TParseThreadObj*>(Arg);
    while (!P->Terminated) {
        WaitForSingleObject(P->WakeEvent, 20);
        if (P->Terminated) break;
        if (void (*job)(void*) = P->Job) {
            job(P->JobArg);
            InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&P->Job), nullptr);
            continue;
        }
        if (!P->Requested) continue;
        if (!Acquire(P)) break;
        // The request stays visible until the parser holds the lock (StandInWaitParserIdle).
        InterlockedExchange(&P->Requested, 0);
        HostCall<void(void*)>(reinterpret_cast<void*>(&Parserthread_TParseThread_Parse), P);
        Release(P, false);
    }
    return 0;
}

// TParseThread's class reference (instances are made here, not through its constructor).
const void* ParseThreadClass()
{
    static TDerivedClass C(RtlClass::TObject(), "TParseThread", sizeof(TParseThreadObj) - sizeof(void*));
    return C.Ref();
}

TParseThreadObj* NewParser()
{
    void* Mem = VirtualAlloc(nullptr, sizeof(TParseThreadObj), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    auto* P = new (Mem) TParseThreadObj{};
    P->ClassRef = ParseThreadClass();
    InitializeCriticalSection(&P->Guard);
    P->LockEvent = CreateEventW(nullptr, FALSE, TRUE, nullptr); // auto-reset, free
    P->WakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    P->Lines = 100;
    P->Handle = CreateThread(nullptr, 0, &ThreadProc, P, 0, &P->ThreadId);
    return P;
}

// Ends the thread (serving its main-thread calls meanwhile) and frees the object; its memory is
// released, so a stale pointer to it faults.
void FreeParser(TParseThreadObj* P)
{
    if (!P) return;
    P->Terminated = 1;
    P->Cancel = 1;
    SetEvent(P->WakeEvent);
    for (int I = 0; I < 500 && WaitForSingleObject(P->Handle, 10) == WAIT_TIMEOUT; ++I)
        if (OnMainThread()) Rtl_CheckSynchronize(0);
    CloseHandle(P->Handle);
    CloseHandle(P->LockEvent);
    CloseHandle(P->WakeEvent);
    DeleteCriticalSection(&P->Guard);
    VirtualFree(P, 0, MEM_RELEASE);
}

} // namespace

extern "C" {

double __cdecl ParseClock() { return double(GetTickCount()) / 1000.0; }

// The parse itself (called by Parse inside its protected block).
HOST_REGISTER void ParseWorkImpl(TParseThreadObj* P)
{
    StandInCount(Parses);
    if (OnMainThread()) StandInCount(MainThreadParses);
    TDocModuleObj* M = P->Module; // the parse keeps reading this module to its end
    const LONG Version = SourceVersion;
    const LONG Lines = P->Lines;
    LONG Done = 0;
    // Cancel stops the parser thread's parse; a parse the main thread runs itself goes to its end.
    const bool Cancellable = !OnMainThread();
    for (; Done < Lines && !(Cancellable && P->Cancel); ++Done) {
        if (M && M->Destroyed) StandInCount(UseAfterDestroy);
        SpinMicros(P->MicrosPerLine);
        if (P->SyncEvery > 0 && (Done + 1) % P->SyncEvery == 0)
            Rtl_TThread_Synchronize(nullptr, P, 0, TMethod{reinterpret_cast<void*>(&SyncCall), P});
    }
    P->LinesParsed = Done;
    if (Done == Lines) {
        P->ParsedVersion = Version;
        InterlockedIncrement(&P->Generation);
    }
}

// Parse's finally part when an exception unwinds through its frame: clears the parsing flag.
EXCEPTION_DISPOSITION __cdecl ParseFinallyHandler(EXCEPTION_RECORD* Rec, void* Frame, CONTEXT*, void*)
{
    if (Rec->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
        auto* Ebp = static_cast<uint8_t**>(Frame)[2];
        auto* P = *reinterpret_cast<TParseThreadObj**>(Ebp - 4);
        P->Parsing = 0;
    }
    return ExceptionContinueSearch;
}

// Starts a parse unless the results are current (the source unchanged since the last one).
HOST_REGISTER void ParserParseNow(TParseThreadObj* Self)
{
    StandInCount(ParseNowCalls);
    if (Self->ParsedVersion == SourceVersion) return;
    InterlockedExchange(&Self->Requested, 1);
    SetEvent(Self->WakeEvent);
}

HOST_REGISTER void ParserCancelAndLock(TParseThreadObj* Self)
{
    StandInCount(CancelAndLockCalls);
    InterlockedExchange(&Self->Cancel, 1);
    Acquire(Self);
}

HOST_REGISTER void ParserUnlock(TParseThreadObj* Self)
{
    StandInCount(UnlockCalls);
    if (!Release(Self, true)) StandInCount(UnbalancedUnlocks);
}

// TParseThread.Lock (entered through Parserthread_TParseThread_Lock): waits for the lock without
// serving the main thread's queued calls. On the main thread a wait past the limit is counted and
// then continues serving them, so the process never hangs on a parser blocked in a synchronised call.
HOST_REGISTER void ParserLockBody(TParseThreadObj* Self)
{
    StandInCount(LockCalls);
    if (!OnMainThread()) {
        Acquire(Self, false);
        return;
    }
    if (Reenter(Self)) return;
    if (WaitForSingleObject(Self->LockEvent, DWORD(MainLockLimitMs)) == WAIT_OBJECT_0) {
        RecordHolder(Self);
        return;
    }
    StandInCount(LockTimeouts);
    Acquire(Self, true);
}

// ---- Observation and set-up (tests, bds scripts) ------------------------------------------------

__declspec(dllexport) void* StandInParser() { return ParserthreadParseThread; }

// How long a main-thread wait for the parser's lock lasts before it is counted as timed out.
__declspec(dllexport) void StandInSetParserLockLimit(int Ms) { InterlockedExchange(&MainLockLimitMs, Ms); }

// Whether nobody holds the parser's lock (a probe of its event).
__declspec(dllexport) bool StandInParserLockFree(void* Parser)
{
    auto* P = static_cast<TParseThreadObj*>(Parser);
    EnterCriticalSection(&P->Guard);
    const bool Free = !LockTaken(P);
    LeaveCriticalSection(&P->Guard);
    return Free;
}

// Replaces the IDE's parser with a new one (the old one is freed); returns the new one.
__declspec(dllexport) void* StandInNewParser()
{
    TParseThreadObj* Old = ParserthreadParseThread;
    ParserthreadParseThread = NewParser();
    FreeParser(Old);
    return ParserthreadParseThread;
}

// Frees the parser and leaves the variable nil.
__declspec(dllexport) void StandInFreeParser()
{
    TParseThreadObj* Old = ParserthreadParseThread;
    ParserthreadParseThread = nullptr;
    FreeParser(Old);
}

// How the next parses work: lines, cost per line in microseconds, a main-thread call every
// SyncEvery lines (0: none).
__declspec(dllexport) void StandInSetParseWork(void* Parser, int Lines, int MicrosPerLine, int SyncEvery)
{
    auto* P = static_cast<TParseThreadObj*>(Parser);
    P->Lines = Lines;
    P->MicrosPerLine = MicrosPerLine;
    P->SyncEvery = SyncEvery;
}

// Edits the source and starts a parse of Module (or none) on the parser thread; returns once the flag is up
// (within 2 s; false otherwise).
__declspec(dllexport) bool StandInStartParse(void* Parser, void* Module)
{
    auto* P = static_cast<TParseThreadObj*>(Parser);
    P->Module = static_cast<TDocModuleObj*>(Module);
    InterlockedIncrement(&SourceVersion); // an edit: the parse is needed
    const LONG Gen = P->Generation;
    ParserParseNow(P);
    for (int I = 0; I < 2000; ++I) {
        if (P->Parsing || P->Generation != Gen) return true;
        Sleep(1);
    }
    return false;
}

// Waits (serving main-thread calls) until the parser is idle; false after TimeoutMs.
__declspec(dllexport) bool StandInWaitParserIdle(void* Parser, int TimeoutMs)
{
    auto* P = static_cast<TParseThreadObj*>(Parser);
    const DWORD Start = GetTickCount();
    while (P->Parsing || P->Requested || P->LockOwner == P->ThreadId) {
        if (int(GetTickCount() - Start) > TimeoutMs) return false;
        if (!Rtl_CheckSynchronize(5)) Sleep(1);
    }
    return true;
}

// Runs Job(Arg) on the parser thread as a code-insight request and waits for it (serving the main
// thread's queued calls meanwhile); false when it did not end within TimeoutMs.
__declspec(dllexport) bool StandInRunOnParser(void* Parser, void (*Job)(void*), void* Arg, int TimeoutMs)
{
    auto* P = static_cast<TParseThreadObj*>(Parser);
    P->JobArg = Arg;
    InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&P->Job), reinterpret_cast<void*>(Job));
    SetEvent(P->WakeEvent);
    const DWORD Start = GetTickCount();
    while (P->Job) {
        if (int(GetTickCount() - Start) > TimeoutMs) return false;
        if (!Rtl_CheckSynchronize(5)) Sleep(1);
    }
    return true;
}

__declspec(dllexport) void StandInParserState(void* Parser, int* LinesParsed, int* Generation, int* SyncCalls,
                                              int* LockCount)
{
    auto* P = static_cast<TParseThreadObj*>(Parser);
    *LinesParsed = P->LinesParsed;
    *Generation = P->Generation;
    *SyncCalls = P->SyncCalls;
    *LockCount = P->LockOwner ? P->LockCount : 0;
}

__declspec(dllexport) uint32_t StandInUserCanCancelKibitzing() { return KibitzingMonitorUserCanCancel; }
__declspec(dllexport) void StandInSetUserCanCancelKibitzing(uint32_t V) { KibitzingMonitorUserCanCancel = V; }

} // extern "C"

void ParserUnitInit()
{
    if (!ParserthreadParseThread) ParserthreadParseThread = NewParser();
}

void ParserUnitFinit() { StandInFreeParser(); }
