// "Debugger.LogViewSpeed" on the stand-in coreide140.bpl (the debugger manager's log) and vcl140.bpl
// (a windowless TTimer): a burst of lines refreshes the view a few times instead of once per line,
// the last refresh sees every line, a clear refreshes at once, other senders are still handled.
#include "tests/support/PatchFixture.h"

#include "patches/debugger/DebuggerPatches.h"
#include "tests/support/CodeSites.h"
#include "tests/patches_debugger/ExportName.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace testsupport;

namespace {

const wchar_t kCore[] = L"coreide140.bpl";
const wchar_t kVcl[] = L"vcl140.bpl";
const char kLogChanged[] = "@Debuggermgr@TDebuggerMgr@LogStringListChanged$qqrp14System@TObject";

struct TBurst {
    long Refreshes, LinesRead, LastLines, RefreshesBeforePump;
};

// Lines added to a fresh manager's log, then 200 ms of messages.
TBurst Burst(void* Mgr, int Lines)
{
    ResetCounter(kCore, "LogRefreshes");
    ResetCounter(kCore, "LogLinesRead");
    auto Log = StandIn<void (*)(void*, const wchar_t*)>(kCore, "StandInLogLine");
    for (int I = 0; I < Lines; ++I) Log(Mgr, (L"line " + std::to_wstring(I)).c_str());
    TBurst R{};
    R.RefreshesBeforePump = Counter(kCore, "LogRefreshes");
    StandIn<void (*)(DWORD)>(kVcl, "StandInPumpFor")(200);
    R.Refreshes = Counter(kCore, "LogRefreshes");
    R.LinesRead = Counter(kCore, "LogLinesRead");
    R.LastLines = StandIn<LONG (*)()>(kCore, "StandInLastRefreshLines")();
    return R;
}

long ClearRefreshes(void* Mgr)
{
    ResetCounter(kCore, "LogRefreshes");
    StandIn<void (*)(void*)>(kCore, "StandInClearLog")(Mgr);
    return Counter(kCore, "LogRefreshes");
}

long OtherSenderRefreshes(void* Mgr)
{
    ResetCounter(kCore, "LogRefreshes");
    StandIn<void (*)(void*)>(kCore, "StandInNotifyFromObject")(Mgr);
    return Counter(kCore, "LogRefreshes");
}

} // namespace

TEST(LogViewSpeed, BurstRefreshesAFewTimesAndClearAtOnce)
{
    ASSERT_TRUE(LoadStandIn(kCore) && LoadStandIn(kVcl));
    auto Create = StandIn<void* (*)()>(kCore, "StandInCreateDebuggerMgr");
    auto Free = StandIn<void (*)(void*)>(kCore, "StandInFreeDebuggerMgr");
    auto* Entry = static_cast<uint8_t*>(ModuleExport(kCore, kLogChanged));
    ASSERT_TRUE(Create && Free && Entry);
    const uint8_t Before8 = Entry[0];

    // Unpatched: one refresh per line, each reading the whole log.
    void* Mgr = Create();
    TBurst Host = Burst(Mgr, 1000);
    EXPECT_EQ(Host.Refreshes, 1000);
    EXPECT_EQ(Host.LinesRead, 1000 * 1001 / 2);
    EXPECT_EQ(ClearRefreshes(Mgr), 1);
    EXPECT_EQ(OtherSenderRefreshes(Mgr), 1);
    Free(Mgr);

    // The routine's export missing (one byte of its name broken): failed, nothing written.
    for (auto [Module, Name] : {std::pair{kCore, kLogChanged}, std::pair{kVcl, "@Extctrls@TTimer@SetOnTimer$qqrynpqqrp14System@TObject$v"}}) {
        ResetRegistry();
        TCodeSnapshot Before(Entry, 8);
        {
            TBrokenByte Break(ExportNameInImage(LoadStandIn(Module), Name) + 20);
            DebuggerLogView::Install();
        }
        EXPECT_TRUE(Before.Unchanged());
        EXPECT_EQ(PatchState(L"Debugger.LogViewSpeed"), "failed ");
    }

    ResetRegistry();
    DebuggerLogView::Install();
    EXPECT_EQ(PatchState(L"Debugger.LogViewSpeed"), "applied");
    EXPECT_EQ(Entry[0], 0xE9);

    Mgr = Create();
    // A notification from another sender first: the host handles it and the redirect waits on.
    EXPECT_EQ(OtherSenderRefreshes(Mgr), 1);
    EXPECT_EQ(Entry[0], 0xE9);

    TBurst Ours = Burst(Mgr, 10000);
    EXPECT_EQ(Ours.RefreshesBeforePump, 0);
    EXPECT_GE(Ours.Refreshes, 1);
    EXPECT_LE(Ours.Refreshes, 4);
    EXPECT_EQ(Ours.LastLines, 10000);
    EXPECT_EQ(Entry[0], Before8) << "the redirect is removed once the list is taken over";
    EXPECT_EQ(ClearRefreshes(Mgr), 1);
    EXPECT_EQ(StandIn<LONG (*)()>(kCore, "StandInLastRefreshLines")(), 0);

    // Quiet again: nothing more arrives.
    ResetCounter(kCore, "LogRefreshes");
    StandIn<void (*)(DWORD)>(kVcl, "StandInPumpFor")(200);
    EXPECT_EQ(Counter(kCore, "LogRefreshes"), 0);

    DebuggerLogView::Finalize();
    Free(Mgr);
}
