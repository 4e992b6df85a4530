// "IDE.Parser.ElisionLock" on the stand-in coreide140.bpl: a module destroyed on the main thread
// while the parser reads it, unpatched (the parse reads destroyed data) and patched (the parse is
// stopped and the lock held around the host's NotifyDestroyed); worker threads, a raising host
// routine and a missing parser.
#include "tests/patches_parser/ParserStandIn.h"

#include "delphi/HostSeh.h"
#include "patches/ide/BackgroundParserUtils.h"
#include "patches/ide/ParserPatches.h"
#include "tests/support/CodeSites.h"

#include <gtest/gtest.h>

#include <thread>

using namespace parsertest;

namespace {

const wchar_t kId[] = L"IDE.Parser.ElisionLock";

void* NewModule() { return StandIn<void* (*)()>(kCore, "StandInNewDocModule")(); }
void FreeDocModule(void* M) { StandIn<void (*)(void*)>(kCore, "StandInFreeDocModule")(M); }
int LockHeldInNotify() { return StandIn<int (*)()>(kCore, "StandInLockHeldInNotify")(); }
void NotifyRaises(int On) { StandIn<void (*)(int)>(kCore, "StandInSetNotifyDestroyedRaises")(On); }
void NotifyDestroyed(void* M) { HostCall<void(void*, void*, void*)>(Export(parserhost::kNotifyDestroyed), M, nullptr, nullptr); }

struct TCloseRun {
    long UseAfterDestroy, CancelAndLocks, Unlocks, HostCalls;
    int LockDepthInHost;
};

// Module M is being parsed (1 s) when the main thread closes it.
TCloseRun CloseWhileParsing(void* P)
{
    for (const char* C : {"UseAfterDestroy", "CancelAndLockCalls", "UnlockCalls", "NotifyDestroyedCalls"}) Reset(C);
    void* M = NewModule();
    SetWork(P, 1000, 1000, 0);
    StartParse(P, M);
    Sleep(50);
    NotifyDestroyed(M);
    WaitIdle(P);
    TCloseRun R{Count("UseAfterDestroy"), Count("CancelAndLockCalls"), Count("UnlockCalls"),
                Count("NotifyDestroyedCalls"), LockHeldInNotify()};
    FreeDocModule(M);
    return R;
}

} // namespace

TEST(ElisionLock, TheParserIsStoppedAndLockedWhileAModuleIsDestroyed)
{
    ASSERT_TRUE(LoadModules());
    void* P = NewParser();
    ResetRegistry();
    BackgroundParserUtils::Initialize();

    const TCloseRun Host = CloseWhileParsing(P);
    EXPECT_GT(Host.UseAfterDestroy, 0);
    EXPECT_EQ(Host.CancelAndLocks, 0);
    EXPECT_EQ(Host.LockDepthInHost, 0);

    auto* Entry = static_cast<uint8_t*>(Export(parserhost::kNotifyDestroyed));
    const std::vector<uint8_t> Old(Entry, Entry + 6);
    ElisionDestroyedLockFix::Install();
    ASSERT_EQ(testsupport::PatchState(kId), "applied");
    EXPECT_EQ(Entry[0], 0xE9);
    EXPECT_EQ(Entry[5], Old[5]); // push ebp .. push esi: exactly the jump's 5 bytes

    const TCloseRun Patched = CloseWhileParsing(P);
    EXPECT_EQ(Patched.UseAfterDestroy, 0);
    EXPECT_EQ(Patched.HostCalls, 1);
    EXPECT_EQ(Patched.CancelAndLocks, 1);
    EXPECT_EQ(Patched.Unlocks, 1);
    EXPECT_EQ(Patched.LockDepthInHost, 1);
    EXPECT_EQ(State(P).LockCount, 0);

    // From a worker thread: the host routine only, no lock.
    Reset("CancelAndLockCalls");
    Reset("NotifyDestroyedCalls");
    void* M = NewModule();
    std::thread([M] { NotifyDestroyed(M); }).join();
    EXPECT_EQ(Count("NotifyDestroyedCalls"), 1);
    EXPECT_EQ(Count("CancelAndLockCalls"), 0);
    EXPECT_EQ(LockHeldInNotify(), 0);

    // The host routine raising: the exception goes on, the lock is given back.
    Reset("UnlockCalls");
    NotifyRaises(1);
    THostException E;
    EXPECT_FALSE(HostTryExcept([&] { NotifyDestroyed(M); }, &E));
    NotifyRaises(0);
    EXPECT_EQ(E.Message(), L"Module teardown failed");
    E.Release();
    EXPECT_EQ(Count("UnlockCalls"), 1);
    EXPECT_EQ(State(P).LockCount, 0);
    SetWork(P, 10, 0, 0);
    ASSERT_TRUE(StartParse(P, nullptr)); // the parser still runs
    EXPECT_TRUE(WaitIdle(P));

    // The parser freed, then a new one: no fault, the new one is locked.
    FreeParser();
    NotifyDestroyed(M);
    EXPECT_EQ(LockHeldInNotify(), -1);
    void* Q = NewParser();
    NotifyDestroyed(M);
    EXPECT_EQ(LockHeldInNotify(), 1);
    EXPECT_EQ(State(Q).LockCount, 0);
    FreeDocModule(M);
}
