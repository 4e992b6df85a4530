// "IDE.Compile.BProgress" on the stand-in IDE: the compiler's progress callback called every 10 ms
// pumps the IDE's messages on every call before installation and at most every 80 ms after, only
// on the main thread, with a progress monitor, no preparation running, the progress form shown and
// Cancel not pressed since it was shown. The progress is shown on every call in both. A broken
// signature byte or a call that is not Application.ProcessMessages runs in a process of its own
// (BREVANTO_BPROGRESS_CASE).
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "delphi/CompileProgress.h"
#include "delphi/HostCall.h"
#include "patches/ide/BProgressResponsiveness.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace compileprogress;
using testsupport::StandIn;

const char* Case() { return std::getenv("BREVANTO_BPROGRESS_CASE"); }

using TBProgressProc = void(__attribute__((stdcall))*)(const char* FileName, int32_t Phase);
using TMethodProc = void(HOST_REGISTER*)(void* Self, void* Sender);

template <typename T>
T* Var(const wchar_t* Module, const char* Name)
{
    return reinterpret_cast<T*>(GetProcAddress(testsupport::LoadStandIn(Module), Name));
}
uint8_t* BProgressEntry() { return reinterpret_cast<uint8_t*>(StandIn<void*>(kCoreIde, kBProgress)); }

TProgressFormRec* g_form = nullptr;

// The IDE in a compile: a monitor, the progress form shown, no preparation.
void CompileState()
{
    *Var<void*>(kDelphiCore, kProgressMonitor) = g_form;  // any object will do
    *Var<void*>(kDelphiCore, kProgressForm) = g_form;
    *Var<uint8_t>(kCoreIde, kCompilerPreparing) = 0;
    StandIn<TMethodProc>(kDelphiCore, kFormShow)(g_form, nullptr);
}

struct TPumps {
    long Pumps;
    long Shown;
};

// Count callbacks, one every 10 ms, on this thread or (OffMain) on another one.
TPumps Callbacks(int Count, bool OffMain = false)
{
    testsupport::ResetCounter(kVcl, "ProcessMessagesCalls");
    testsupport::ResetCounter(kCoreIde, "ProgressShown");
    auto run = [Count] {
        auto progress = reinterpret_cast<TBProgressProc>(BProgressEntry());
        for (int i = 0; i < Count; ++i) {
            progress("Unit1.pas", i);
            Sleep(10);
        }
    };
    if (OffMain) std::thread(run).join();
    else run();
    return {testsupport::Counter(kVcl, "ProcessMessagesCalls"), testsupport::Counter(kCoreIde, "ProgressShown")};
}

// The states in which the callback must not pump once patched; each is undone by CompileState.
const struct {
    const char* Name;
    void (*Set)();
    bool OffMain;
} kQuiet[] = {
    {"no progress monitor", [] { *Var<void*>(kDelphiCore, kProgressMonitor) = nullptr; }, false},
    {"no progress form", [] { *Var<void*>(kDelphiCore, kProgressForm) = nullptr; }, false},
    {"form not shown", [] { g_form->State &= uint8_t(~kShownState); }, false},
    {"preparing", [] { *Var<uint8_t>(kCoreIde, kCompilerPreparing) = 1; }, false},
    {"cancel pressed", [] { StandIn<TMethodProc>(kDelphiCore, kCancelButtonClick)(g_form, nullptr); }, false},
    {"off the main thread", [] {}, true},
};
constexpr int kQuietCalls = 25;  // 250 ms: a due pump would have come at least twice

std::vector<TPumps> g_hostQuiet;
TPumps g_hostLong{};

class BProgressEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NE(testsupport::LoadStandIn(L"rtl140.bpl"), nullptr);
        ASSERT_NE(testsupport::LoadStandIn(kVcl), nullptr);
        ASSERT_NE(testsupport::LoadStandIn(kCoreIde), nullptr);
        ASSERT_NE(testsupport::LoadStandIn(kDelphiCore), nullptr);
        g_form = static_cast<TProgressFormRec*>(StandIn<void* (*)()>(kDelphiCore, "StandInNewProgressForm")());
        ASSERT_NE(g_form, nullptr);
        if (Case()) return;
        CompileState();
        g_hostLong = Callbacks(50);
        for (const auto& q : kQuiet) {
            CompileState();
            q.Set();
            g_hostQuiet.push_back(Callbacks(kQuietCalls, q.OffMain));
        }
        BProgressResponsiveness::Initialize();
        RunDeferredInstallers();
    }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new BProgressEnvironment);

TEST(BProgress, PumpDueAfterTheIntervalOrAWrappedCounter)
{
    const struct {
        uint32_t Now, Last;
        bool Due;
    } kCases[] = {{1000, 900, true},   {1000, 920, false},        {1000, 919, true}, {1000, 1000, false},
                  {5, 0xFFFFFFF0u, true}, {0xFFFFFFFFu, 0, true}, {81, 0, true},     {80, 0, false}};
    for (const auto& c : kCases) EXPECT_EQ(BProgressResponsiveness::PumpDue(c.Now, c.Last), c.Due) << c.Now << " " << c.Last;
}

TEST(BProgress, UnpatchedEveryCallbackPumps)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    EXPECT_EQ(g_hostLong.Pumps, 50);
    EXPECT_EQ(g_hostLong.Shown, 50);
    for (size_t i = 0; i < g_hostQuiet.size(); ++i) {
        EXPECT_EQ(g_hostQuiet[i].Pumps, kQuietCalls) << kQuiet[i].Name;
        EXPECT_EQ(g_hostQuiet[i].Shown, kQuietCalls) << kQuiet[i].Name;
    }
}

TEST(BProgress, PatchedCallbacksEvery10msPumpAtMostEvery80ms)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    ASSERT_EQ(testsupport::PatchState(L"IDE.Compile.BProgress"), "applied");
    CompileState();
    const TPumps two = Callbacks(200);  // 2 s
    EXPECT_GE(two.Pumps, 1);
    EXPECT_LE(two.Pumps, 26);
    EXPECT_EQ(two.Shown, 200);
}

TEST(BProgress, PatchedQuietWithoutACompileInViewOrOffTheMainThread)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    for (const auto& q : kQuiet) {
        CompileState();
        q.Set();
        const TPumps p = Callbacks(kQuietCalls, q.OffMain);
        EXPECT_EQ(p.Pumps, 0) << q.Name;
        EXPECT_EQ(p.Shown, kQuietCalls) << q.Name;
    }
    // Showing the form again after Cancel lifts it; the IDE's handlers still ran.
    testsupport::ResetCounter(kDelphiCore, "CancelClicks");
    StandIn<TMethodProc>(kDelphiCore, kCancelButtonClick)(g_form, nullptr);
    EXPECT_EQ(testsupport::Counter(kDelphiCore, "CancelClicks"), 1);
    CompileState();
    EXPECT_NE(g_form->State & kShownState, 0);
    EXPECT_GE(Callbacks(kQuietCalls).Pumps, 1);
}

// A signature byte changed, or the call at offset 7 aimed elsewhere: failed, nothing written.
TEST(BrokenAnchor, LeavesTheCallbackAndTheHandlersAlone)
{
    if (!Case()) GTEST_SKIP() << "runs with BREVANTO_BPROGRESS_CASE set";
    uint8_t* entry = BProgressEntry();
    const bool target = std::strcmp(Case(), "PumpTarget") == 0;
    testsupport::TBrokenByte broken(entry + (target ? 8 : 13));
    auto* show = reinterpret_cast<uint8_t*>(StandIn<void*>(kDelphiCore, kFormShow));
    auto* cancel = reinterpret_cast<uint8_t*>(StandIn<void*>(kDelphiCore, kCancelButtonClick));
    testsupport::TCodeSnapshot a(entry, 24), b(show, 8), c(cancel, 8);
    BProgressResponsiveness::Initialize();
    RunDeferredInstallers();
    EXPECT_EQ(testsupport::PatchState(L"IDE.Compile.BProgress"), "failed ");
    EXPECT_TRUE(a.Unchanged());
    EXPECT_TRUE(b.Unchanged());
    EXPECT_TRUE(c.Unchanged());
}

}  // namespace
