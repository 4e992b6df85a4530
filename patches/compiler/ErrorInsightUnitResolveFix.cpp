// ErrorInsightUnitResolveFix: "ErrorInsight.LockCurrentDir". Trampolines over the IDE's compiler
// Lock and UnLock and over TParseThread.Lock (each entry relocated whole, so the routines' first
// instructions run as they are).
//
// Lock: on the main thread, at the thread's first level only, CancelAndLock the parser (its event
// lock need not be re-entrant: a second CancelAndLock may wait for ever); raise the thread's depth; at depth 1 note the
// current directory, take the IDE's lock and set the directory back when it changed meanwhile. When
// the IDE's Lock raises, depth and parser lock are undone first, so the next Lock takes the IDE's lock.
// UnLock: lower the depth; at 0 unlock the parser (main thread) and release the IDE's lock.
// TParseThread.Lock on the main thread, while the run-time library's synchronize event exists: wait
// for the parser's lock event or that event, run the queued calls on the latter and wait again; the
// wait that returns the lock event has taken the lock. Elsewhere the IDE's routine runs.
#include "patches/compiler/ErrorInsightUnitResolveFix.h"

#include "patches/compiler/DccFind.h"

#include "delphi/CompilerLock.h"
#include "delphi/HookError.h"
#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "delphi/ParserHost.h"
#include "delphi/RtlImports.h"
#include "delphi/RtlThreads.h"
#include "delphi/SehFrames.h"
#include "engine/PatchWrites.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cwchar>

namespace ErrorInsightUnitResolveFix {
const uint8_t kLockEntry[6] = {0x53, 0xBA, 0xF4, 0x01, 0x00, 0x00};
const uint8_t kUnLockEntry[1] = {0xE8};
}  // namespace ErrorInsightUnitResolveFix

namespace {

using namespace ErrorInsightUnitResolveFix;

constexpr wchar_t kId[] = L"ErrorInsight.LockCurrentDir";

struct TLockTargets {
    uint8_t* Lock;
    uint8_t* UnLock;
    void** ParseThreadVar;  // Parserthread.ParseThread
    void* ParserLock;       // TParseThread.Lock
    void* CancelAndLock;
    void* Unlock;
    HANDLE* SyncEvent;      // Classes.SyncEvent
    void* CheckSynchronize;
};

bool FindLockTargets(TFindContext& Ctx, TLockTargets& T)
{
    using namespace parserhost;
    T.Lock = NeedExportEntry(Ctx, compilerlock::kDelphiCoreIde, compilerlock::kLock, kLockEntry, L"Lock");
    T.UnLock = NeedExportEntry(Ctx, compilerlock::kDelphiCoreIde, compilerlock::kUnLock, kUnLockEntry, L"UnLock");
    T.ParseThreadVar = Ctx.Need(static_cast<void**>(Ctx.Data(kCoreIde, kParseThreadVar)), L"Parserthread.ParseThread");
    T.ParserLock = Ctx.Need(Ctx.Export(kCoreIde, kLock), L"TParseThread.Lock");
    T.CancelAndLock = Ctx.Need(Ctx.Export(kCoreIde, kCancelAndLock), L"TParseThread.CancelAndLock");
    T.Unlock = Ctx.Need(Ctx.Export(kCoreIde, kUnlock), L"TParseThread.Unlock");
    T.SyncEvent = Ctx.Need(static_cast<HANDLE*>(Ctx.Data(rtlthreads::kRtl, rtlthreads::kSyncEvent)), L"SyncEvent");
    T.CheckSynchronize = Ctx.Need(Ctx.Export(rtlthreads::kRtl, rtlthreads::kCheckSynchronize), L"CheckSynchronize");
    return Ctx.Complete();
}

const TPatchFinder kFinders[] = {
    {kId, &ReportFind<TLockTargets, &FindLockTargets>},
};

TLockTargets T{};
void* LockOrg = nullptr;        // trampolines: the IDE's routines as they were
void* UnLockOrg = nullptr;
void* ParserLockOrg = nullptr;

thread_local int t_depth = 0;
// The parser object the main thread's outermost Lock locked (nil: none).
void* g_lockedParser = nullptr;

bool OnMainThread() { return GetCurrentThreadId() == RtlData::MainThreadID(); }

void* ParserNow()
{
    void* P = nullptr;
    return SafeRead(&P, T.ParseThreadVar, sizeof P) ? P : nullptr;
}

// The process's current directory (at most MAX_PATH - 1 characters); Length 0 when unreadable.
struct TDirectory {
    wchar_t Path[MAX_PATH];
    DWORD Length;
};

void ReadDirectory(TDirectory& D)
{
    D.Length = GetCurrentDirectoryW(MAX_PATH, D.Path);
    if (D.Length >= MAX_PATH) D.Length = 0;
}

bool SameDirectory(const TDirectory& A, const TDirectory& B)
{
    return A.Length == B.Length && std::wmemcmp(A.Path, B.Path, A.Length) == 0;
}

// Gives the parser back when it is the one the outermost Lock locked and still the IDE's parser.
void UnlockParser()
{
    void* P = g_lockedParser;
    g_lockedParser = nullptr;
    if (P && P == ParserNow()) HostCall<void(void*)>(T.Unlock, P);
}

void LockHook()
{
    const bool Main = OnMainThread();
    if (Main && t_depth == 0) {
        if (void* P = ParserNow()) {
            HostCall<void(void*)>(T.CancelAndLock, P);
            g_lockedParser = P;
        }
    }
    if (++t_depth > 1) return;
    TDirectory Before, After;
    ReadDirectory(Before);
    THostException Raised;
    if (!HostTryExcept([] { HostCall<void()>(LockOrg); }, &Raised)) {
        // Nothing is held: the next Lock starts at depth 0 again.
        t_depth = 0;
        if (Main) UnlockParser();
        Raised.Reraise();
    }
    ReadDirectory(After);
    if (Before.Length && !SameDirectory(Before, After)) SetCurrentDirectoryW(Before.Path);
}

void UnLockHook()
{
    if (t_depth == 0) {  // not locked through the hook: the IDE's routine decides
        HostCall<void()>(UnLockOrg);
        return;
    }
    if (--t_depth > 0) return;
    if (OnMainThread())
        HostTryFinally([] { UnlockParser(); }, [] { HostCall<void()>(UnLockOrg); });
    else
        HostCall<void()>(UnLockOrg);
}

HOST_REGISTER void ParserLockHook(void* Self)
{
    HANDLE Sync = nullptr;
    if (!OnMainThread() || !SafeRead(&Sync, T.SyncEvent, sizeof Sync) || !Sync) {
        HostCall<void(void*)>(ParserLockOrg, Self);
        return;
    }
    HANDLE Handles[2] = {*reinterpret_cast<HANDLE*>(static_cast<uint8_t*>(Self) + parserhost::kLockEventOffset), Sync};
    for (;;) {
        const DWORD R = WaitForMultipleObjects(2, Handles, FALSE, INFINITE);
        if (R == WAIT_OBJECT_0) return;  // the auto-reset event: the lock is ours now
        if (R != WAIT_OBJECT_0 + 1) HostBoundary([] { RaiseLastOSError(); });
        HostCall<bool(int)>(T.CheckSynchronize, 0);
    }
}

}  // namespace

namespace ErrorInsightUnitResolveFix {

int LockDepth() { return t_depth; }

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Install()
{
    if (!RegisterPatch(kId, L"Current directory can change while waiting for the compiler lock")) return;
    TProcessModules Ctx;
    TLockTargets Found{};
    if (!FindLockTargets(Ctx, Found)) return;
    TPatchWrites W;
    void* lock = W.Trampoline(Found.Lock, reinterpret_cast<const void*>(&LockHook));
    void* unlock = W.Trampoline(Found.UnLock, reinterpret_cast<const void*>(&UnLockHook));
    void* parserLock = W.Trampoline(Found.ParserLock, reinterpret_cast<const void*>(&ParserLockHook));
    // Everything the hooks use is in place before the commit writes the jumps.
    T = Found;
    LockOrg = lock;
    UnLockOrg = unlock;
    ParserLockOrg = parserLock;
    CommitPatch(kId, W);
}

void Initialize() { Install(); }

void Finalize() {}

}  // namespace ErrorInsightUnitResolveFix
