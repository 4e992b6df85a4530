// "ErrorInsight.LockCurrentDir" on the stand-in IDE core: the same lock scenarios run on the IDE's
// routines before installation and through the hooks after it, on a real parser thread. The
// compiler lock's holder changes the directory while the main thread waits (patched: the main
// thread's directory is back); nested Lock takes the IDE's lock and the parser's lock once; a raising
// IDE Lock leaves nothing locked; TParseThread.Lock on the main thread while the parser is blocked in
// a synchronised call waits for its time-out unpatched and serves the call patched. A broken entry
// byte runs in a process of its own (BREVANTO_LOCKDIR_CASE).
#include "tests/patches_parser/ParserStandIn.h"

#include "tests/support/CodeSites.h"

#include "delphi/CompilerLock.h"
#include "delphi/HostSeh.h"
#include "delphi/RtlThreads.h"
#include "patches/compiler/ErrorInsightUnitResolveFix.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace parsertest;

namespace {

constexpr wchar_t kDelphi[] = L"delphicoreide140.bpl";

const char* Case() { return std::getenv("BREVANTO_LOCKDIR_CASE"); }

void* LockProc() { return StandIn<void*>(kDelphi, compilerlock::kLock); }
void* UnLockProc() { return StandIn<void*>(kDelphi, compilerlock::kUnLock); }
void Lock() { HostCall<void()>(LockProc()); }
void UnLock() { HostCall<void()>(UnLockProc()); }
void* ParserLockProc() { return Export(parserhost::kLock); }

long IdeCount(const char* Name) { return testsupport::Counter(kDelphi, Name); }
DWORD IdeLockHolder() { return StandIn<DWORD (*)()>(kDelphi, "StandInCompilerLockHolder")(); }
bool ParserLockFree(void* P) { return StandIn<bool (*)(void*)>(kCore, "StandInParserLockFree")(P); }

bool StartWork(void* P, bool IdeLock, bool ParserLock, const std::wstring& Dir, int HoldMs, int Syncs)
{
    return StandIn<bool (*)(void*, void*, void*, int, const wchar_t*, int, int)>(kCore, "StandInStartLockWork")(
        P, IdeLock ? LockProc() : nullptr, IdeLock ? UnLockProc() : nullptr, ParserLock, Dir.empty() ? nullptr : Dir.c_str(),
        HoldMs, Syncs);
}
bool WaitWork() { return StandIn<bool (*)(int)>(kCore, "StandInWaitLockWork")(10000); }
int WorkSyncsRun() { return StandIn<int (*)()>(kCore, "StandInLockWorkSyncsRun")(); }

std::wstring CurrentDir()
{
    wchar_t Buf[MAX_PATH];
    return std::wstring(Buf, GetCurrentDirectoryW(MAX_PATH, Buf));
}

std::wstring Home() { return testsupport::TempFolder(L"brevanto-lockdir-home"); }
std::wstring Elsewhere() { return testsupport::TempFolder(L"brevanto-lockdir-elsewhere"); }
std::string Where(const std::wstring& Dir)
{
    if (_wcsicmp(Dir.c_str(), Home().c_str()) == 0) return "home";
    if (_wcsicmp(Dir.c_str(), Elsewhere().c_str()) == 0) return "elsewhere";
    return "other";
}

// What the IDE's locks did during a scenario.
struct TLockCounts {
    long Locks = IdeCount("CompilerLocks"), Unlocks = IdeCount("CompilerUnlocks"),
         Timeouts = IdeCount("CompilerLockTimeouts"), Unbalanced = IdeCount("CompilerUnbalancedUnlocks"),
         Cancels = Count("CancelAndLockCalls"), ParserUnlocks = Count("UnlockCalls"), ParserLocks = Count("LockCalls"),
         ParserTimeouts = Count("LockTimeouts");
    std::string Ide() const
    {
        return "locks " + std::to_string(IdeCount("CompilerLocks") - Locks) + " unlocks " +
               std::to_string(IdeCount("CompilerUnlocks") - Unlocks) + " timeouts " +
               std::to_string(IdeCount("CompilerLockTimeouts") - Timeouts) + " unbalanced " +
               std::to_string(IdeCount("CompilerUnbalancedUnlocks") - Unbalanced);
    }
    std::string Parser() const
    {
        return "cancelandlock " + std::to_string(Count("CancelAndLockCalls") - Cancels) + " unlock " +
               std::to_string(Count("UnlockCalls") - ParserUnlocks);
    }
};

// ---- The scenarios; each answers what it saw ---------------------------------------------------

// The background compile holds the compiler lock and changes the directory while the main thread
// waits for the lock.
std::string HolderChangesDirectory()
{
    void* P = Parser();
    SetCurrentDirectoryW(Home().c_str());
    TLockCounts C;
    if (!StartWork(P, true, false, Elsewhere(), 300, 0)) return "work did not start";
    Lock();
    const std::string During = Where(CurrentDir());
    const bool ParserLocked = !ParserLockFree(P);
    UnLock();
    if (!WaitWork()) return "work did not end";
    const std::string After = Where(CurrentDir());
    SetCurrentDirectoryW(Home().c_str());
    return "in lock " + During + ", after " + After + (ParserLocked ? ", parser locked; " : "; ") + C.Ide() + "; " +
           C.Parser();
}

// Lock twice on the main thread, the directory changed in between; the IDE's lock and the parser's
// are still held after the inner UnLock.
std::string NestedLock()
{
    void* P = Parser();
    SetCurrentDirectoryW(Home().c_str());
    TLockCounts C;
    Lock();
    SetCurrentDirectoryW(Elsewhere().c_str());
    Lock();
    const std::string Inner = Where(CurrentDir());
    UnLock();
    const bool HeldAfterInner = IdeLockHolder() == GetCurrentThreadId();
    const bool ParserHeldAfterInner = !ParserLockFree(P);
    UnLock();
    const bool FreeAfter = IdeLockHolder() == 0 && ParserLockFree(P);
    SetCurrentDirectoryW(Home().c_str());
    return "inner lock in " + Inner + (HeldAfterInner ? ", held" : ", released") +
           (ParserHeldAfterInner ? "+parser" : "") + " after inner unlock" + (FreeAfter ? ", free after; " : "; ") +
           C.Ide() + "; " + C.Parser();
}

// The IDE's Lock raises once: nothing stays locked and the next Lock takes the IDE's lock.
std::string RaisingLock()
{
    void* P = Parser();
    TLockCounts C;
    StandIn<void (*)()>(kDelphi, "StandInRaiseInNextCompilerLock")();
    THostException E;
    const bool Returned = HostTryExcept([] { Lock(); }, &E);
    if (!Returned) E.Release();
    const bool ParserFree = ParserLockFree(P);
    Lock();
    const bool Held = IdeLockHolder() == GetCurrentThreadId();
    UnLock();
    return std::string(Returned ? "returned" : "raised") + (ParserFree ? ", parser free" : ", parser locked") +
           (Held ? ", next lock held" : ", next lock not held") + (IdeLockHolder() == 0 && ParserLockFree(P) ? ", free; " : "; ") +
           C.Ide() + "; " + C.Parser();
}

// TParseThread.Lock on the main thread while the parser holds its lock and hands the main thread
// three calls.
std::string ParserLockWhileParserSynchronises()
{
    void* P = Parser();
    TLockCounts C;
    if (!StartWork(P, false, true, L"", 0, 3)) return "work did not start";
    HostCall<void(void*)>(ParserLockProc(), P);
    const int SyncsBeforeLock = WorkSyncsRun();
    const bool Held = !ParserLockFree(P);
    CallParser(parserhost::kUnlock, P);
    if (!WaitWork()) return "work did not end";
    return "time-outs " + std::to_string(Count("LockTimeouts") - C.ParserTimeouts) + ", host routine " +
           std::to_string(Count("LockCalls") - C.ParserLocks) + ", calls served " + std::to_string(SyncsBeforeLock) +
           (Held ? ", held" : ", not held") + (ParserLockFree(P) ? ", free after" : "");
}

// TParseThread.Lock on the main thread without the synchronize event: the IDE's routine.
std::string ParserLockWithoutSyncEvent()
{
    void* P = Parser();
    auto* Sync = static_cast<HANDLE*>(testsupport::StandIn<void*>(rtlthreads::kRtl, rtlthreads::kSyncEvent));
    const HANDLE Saved = *Sync;
    TLockCounts C;
    *Sync = nullptr;
    const bool Returned = HostTryExcept([&] { HostCall<void(void*)>(ParserLockProc(), P); });
    *Sync = Saved;
    const bool Held = !ParserLockFree(P);
    if (Held) CallParser(parserhost::kUnlock, P);
    return std::string(Returned ? "returned" : "raised") + ", host routine " +
           std::to_string(Count("LockCalls") - C.ParserLocks) + (Held ? ", held" : ", not held");
}

const struct {
    const char* Name;
    std::string (*Run)();
    const char* Host;
    const char* Patched;
} kScenarios[] = {
    {"holder changes the directory", &HolderChangesDirectory,
     "in lock elsewhere, after elsewhere; locks 2 unlocks 2 timeouts 0 unbalanced 0; cancelandlock 0 unlock 0",
     "in lock home, after home, parser locked; locks 2 unlocks 2 timeouts 0 unbalanced 0; cancelandlock 1 unlock 1"},
    {"nested lock", &NestedLock,
     "inner lock in elsewhere, released after inner unlock, free after; locks 1 unlocks 2 timeouts 1 unbalanced 1; "
     "cancelandlock 0 unlock 0",
     "inner lock in elsewhere, held+parser after inner unlock, free after; locks 1 unlocks 1 timeouts 0 unbalanced 0; "
     "cancelandlock 1 unlock 1"},
    {"raising lock", &RaisingLock,
     "raised, parser free, next lock held, free; locks 1 unlocks 1 timeouts 0 unbalanced 0; cancelandlock 0 unlock 0",
     "raised, parser free, next lock held, free; locks 1 unlocks 1 timeouts 0 unbalanced 0; cancelandlock 2 unlock 2"},
    {"parser lock while the parser synchronises", &ParserLockWhileParserSynchronises,
     "time-outs 1, host routine 2, calls served 3, held, free after",
     "time-outs 0, host routine 1, calls served 3, held, free after"},
    {"parser lock without the synchronize event", &ParserLockWithoutSyncEvent, "returned, host routine 1, held",
     "returned, host routine 1, held"},
};

std::vector<std::string> g_host;

class LockCurrentDirEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(LoadModules());
        ASSERT_NE(NewParser(), nullptr);
        // Waits that cannot end are cut short: the unpatched scenarios wait for these.
        StandIn<void (*)(int)>(kCore, "StandInSetParserLockLimit")(1500);
        StandIn<void (*)(int)>(kDelphi, "StandInSetCompilerLockLimit")(1000);
        if (Case()) return;
        for (const auto& S : kScenarios) g_host.push_back(S.Run());
        ErrorInsightUnitResolveFix::Initialize();
    }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new LockCurrentDirEnvironment);

TEST(LockCurrentDir, UnpatchedTheIdeRoutinesAsTheyAre)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    ASSERT_EQ(g_host.size(), std::size(kScenarios));
    for (size_t I = 0; I < g_host.size(); ++I) EXPECT_EQ(g_host[I], kScenarios[I].Host) << kScenarios[I].Name;
}

TEST(LockCurrentDir, PatchedTheWaitingThreadKeepsItsDirectoryAndNothingDeadlocks)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    ASSERT_EQ(testsupport::PatchState(L"ErrorInsight.LockCurrentDir"), "applied");
    for (const auto& S : kScenarios) {
        EXPECT_EQ(S.Run(), S.Patched) << S.Name;
        EXPECT_EQ(ErrorInsightUnitResolveFix::LockDepth(), 0) << S.Name;
    }
}

DWORD WINAPI NestedOnAnotherThread(void* Arg)
{
    auto* S = static_cast<std::string*>(Arg);
    Lock();
    Lock();
    *S = "depth " + std::to_string(ErrorInsightUnitResolveFix::LockDepth());
    UnLock();
    *S += IdeLockHolder() == GetCurrentThreadId() ? " held" : " released";
    UnLock();
    *S += " depth " + std::to_string(ErrorInsightUnitResolveFix::LockDepth());
    return 0;
}

// Off the main thread the hooks keep the depth of that thread: its nested Lock takes the IDE's lock
// once and never touches the parser's lock.
TEST(LockCurrentDir, PatchedOtherThreadsCountTheirOwnDepth)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    void* P = Parser();
    TLockCounts C;
    std::string Seen;
    HANDLE T = CreateThread(nullptr, 0, &NestedOnAnotherThread, &Seen, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(T, 10000), WAIT_OBJECT_0);
    CloseHandle(T);
    EXPECT_EQ(ErrorInsightUnitResolveFix::LockDepth(), 0);
    EXPECT_EQ(Seen, "depth 2 held depth 0");
    EXPECT_EQ(C.Ide(), "locks 1 unlocks 1 timeouts 0 unbalanced 0");
    EXPECT_EQ(C.Parser(), "cancelandlock 0 unlock 0");
    EXPECT_TRUE(ParserLockFree(P));
}

// An UnLock without a Lock through the hook goes to the IDE's routine and leaves the depth at 0.
TEST(LockCurrentDir, PatchedUnbalancedUnLockReachesTheIdeRoutine)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    TLockCounts C;
    UnLock();
    EXPECT_EQ(ErrorInsightUnitResolveFix::LockDepth(), 0);
    EXPECT_EQ(C.Ide(), "locks 0 unlocks 1 timeouts 0 unbalanced 1");
    EXPECT_EQ(C.Parser(), "cancelandlock 0 unlock 0");
    // Balanced pairs still work afterwards.
    EXPECT_EQ(HolderChangesDirectory(), kScenarios[0].Patched);
}

// The IDE's parser changes while the main thread holds the lock (the one locked may be gone): UnLock
// gives the parser lock back only to the parser that is still the IDE's.
TEST(LockCurrentDir, PatchedUnLockLeavesAReplacedParserAlone)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    void* P = Parser();
    auto* Var = static_cast<void**>(StandIn<void*>(kCore, parserhost::kParseThreadVar));
    ASSERT_EQ(*Var, P);
    TLockCounts C;
    Lock();
    *Var = nullptr;
    UnLock();
    *Var = P;
    EXPECT_EQ(ErrorInsightUnitResolveFix::LockDepth(), 0);
    EXPECT_EQ(IdeLockHolder(), 0u);
    EXPECT_EQ(C.Parser(), "cancelandlock 1 unlock 0");
    EXPECT_FALSE(ParserLockFree(P));
    CallParser(parserhost::kUnlock, P);
    EXPECT_TRUE(ParserLockFree(P));
}

// A wait that fails (the parser's event handle is not a handle) raises the system's error.
TEST(LockCurrentDir, PatchedFailedParserWaitRaisesTheOsError)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    void* P = Parser();
    auto* Event = reinterpret_cast<HANDLE*>(static_cast<uint8_t*>(P) + parserhost::kLockEventOffset);
    const HANDLE Saved = *Event;
    *Event = reinterpret_cast<HANDLE>(0x0BADF00C);
    THostException E;
    const bool Returned = HostTryExcept([&] { HostCall<void(void*)>(ParserLockProc(), P); }, &E);
    *Event = Saved;
    ASSERT_FALSE(Returned);
    EXPECT_EQ(E.ClassName(), "EOSError");
    E.Release();
    EXPECT_TRUE(ParserLockFree(P));
}

// One first byte of Lock or UnLock changed: the patch fails and none of the three routines is written.
TEST(BrokenAnchor, OneChangedEntryByteLeavesAllThreeRoutinesAlone)
{
    if (!Case()) GTEST_SKIP() << "runs with BREVANTO_LOCKDIR_CASE set";
    const std::string C = Case();
    uint8_t* Target = nullptr;
    if (C.rfind("Lock", 0) == 0) Target = static_cast<uint8_t*>(LockProc()) + std::atoi(C.c_str() + 4);
    if (C.rfind("UnLock", 0) == 0) Target = static_cast<uint8_t*>(UnLockProc());
    ASSERT_NE(Target, nullptr) << C;
    // UnLockMov: mov eax, imm32 in place of the call, a whole instruction a trampoline could copy,
    // so only the entry check keeps the patch off; otherwise the byte's complement.
    const uint8_t Value = C == "UnLockMov" ? uint8_t(0xB8) : uint8_t(~*Target);
    uint8_t* const Entries[] = {static_cast<uint8_t*>(LockProc()), static_cast<uint8_t*>(UnLockProc()),
                                static_cast<uint8_t*>(ParserLockProc())};
    testsupport::TBrokenByte Broken(Target, Value);
    std::vector<std::vector<uint8_t>> Before;
    for (uint8_t* E : Entries) Before.emplace_back(E, E + 8);
    ErrorInsightUnitResolveFix::Initialize();
    EXPECT_EQ(testsupport::PatchState(L"ErrorInsight.LockCurrentDir"), "failed ");
    for (size_t I = 0; I < std::size(Entries); ++I)
        EXPECT_EQ(std::vector<uint8_t>(Entries[I], Entries[I] + 8), Before[I]) << I;
    Broken.Restore();
    EXPECT_EQ(HolderChangesDirectory(), kScenarios[0].Host);
}

}  // namespace
