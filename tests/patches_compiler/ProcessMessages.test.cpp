// "Compiler.ProcessMessages" on the stand-in compiler and IDE core: the same scenarios of messages
// reported from inside CompilerGetUnit and KibitzCompiler (on the main thread and on a second
// thread, nested, overlapping, raising) run before installation (every message reaches the IDE) and
// after (a thread inside a guarded call reports only kind 3 messages other than 2165, and only on
// the main thread). The error-insight hook is installed over the same export afterwards, and both
// must act. A broken entry byte runs in a process of its own (BREVANTO_PMSG_CASE).
#include "tests/patches_compiler/DccStandIn.h"
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "delphi/CompilerMessages.h"
#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "patches/compiler/CompilerErrorInsightKibitzedFix.h"
#include "patches/compiler/CompilerProtectProcessMsg.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* Case() { return std::getenv("BREVANTO_PMSG_CASE"); }

constexpr wchar_t kCore[] = L"coreide140.bpl";
constexpr wchar_t kDcc[] = L"dcc140.dll";

TCompilerGetUnitProc GetUnit() { return testsupport::StandIn<TCompilerGetUnitProc>(kDcc, "CompilerGetUnit"); }
TKibitzCompilerProc Kibitz() { return testsupport::StandIn<TKibitzCompilerProc>(kDcc, "KibitzCompiler"); }
compilermsg::TBMsgProc BMsg() { return testsupport::StandIn<compilermsg::TBMsgProc>(kCore, compilermsg::kBMsg); }

void QueueMessage(uint32_t Kind, int32_t Number, bool MultiLine = false)
{
    testsupport::StandIn<void (*)(uint32_t, int32_t, int32_t)>(kDcc, "StandInQueueCompilerMessage")(Kind, Number, MultiLine);
}
void QueueCall(void (*Call)(void*), void* Arg)
{
    testsupport::StandIn<void (*)(void (*)(void*), void*)>(kDcc, "StandInQueueCompilerCall")(Call, Arg);
}
int DroppedMultiLine() { return testsupport::StandIn<int (*)()>(kDcc, "StandInDroppedMultiLineMessages")(); }

std::string TakeLog()
{
    char buffer[512] = {};
    testsupport::StandIn<int (*)(char*, int)>(kCore, "StandInMessageLog")(buffer, sizeof buffer);
    testsupport::StandIn<void (*)()>(kCore, "StandInResetMessageLog")();
    return buffer;
}

void LookUp() { GetUnit()(0, 0, 0, "Alpha"); }
void CodeInsight()
{
    static const char* const kUnits[] = {"Alpha", nullptr};
    Kibitz()(0, 0, 0, kUnits, 0, 0, "Project1");
}

// Called from inside an export: a nested look-up that reports a message of its own.
void NestedLookUp(void*)
{
    QueueMessage(1, 11);
    LookUp();
}

void Raise(void*) { RaiseException(cHostExceptionCode, 0, 0, nullptr); }

struct TOverlap {
    HANDLE Inside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE Go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};
void WaitInside(void* Arg)
{
    auto* o = static_cast<TOverlap*>(Arg);
    SetEvent(o->Inside);
    WaitForSingleObject(o->Go, 10000);
}

// The scenarios; each answers the IDE's log of what reached it (and dropped multi-line answers).
std::string MainLookUpMessages()
{
    QueueMessage(3, 2165);
    QueueMessage(3, 100);
    QueueMessage(1, 5);
    QueueMessage(0x7F03, 101);  // kind 3 with stray upper bits
    QueueMessage(3, 7, true);
    QueueMessage(3, 2165, true);
    QueueMessage(2, 8, true);
    LookUp();
    return TakeLog() + " dropped " + std::to_string(DroppedMultiLine());
}

std::string OutsideTheGuard()
{
    BMsg()(3, 2165, 1, 1, "outside", 1, 3);
    BMsg()(1, 5, 1, 1, "outside", 1, 1);
    return TakeLog();
}

std::string SecondThreadCodeInsight()
{
    std::string dropped;
    std::thread([&] {
        QueueMessage(3, 100);
        QueueMessage(1, 1, true);
        CodeInsight();
        dropped = std::to_string(DroppedMultiLine());
    }).join();
    return TakeLog() + " dropped " + dropped;
}

// A nested guarded call ends before the outer one reports.
std::string NestedGuards()
{
    QueueCall(&NestedLookUp, nullptr);
    QueueMessage(1, 12);
    LookUp();
    const std::string inside = TakeLog();
    BMsg()(1, 13, 1, 1, "after", 1, 1);
    return inside + " | " + TakeLog();
}

// The main thread's guarded call ends while the second thread's is still running.
std::string OverlappingThreads()
{
    TOverlap o;
    std::thread parser([&] {
        QueueCall(&WaitInside, &o);
        QueueMessage(3, 100);
        CodeInsight();
    });
    WaitForSingleObject(o.Inside, 10000);
    QueueMessage(3, 200);
    LookUp();
    // The main thread outside any guard while the other thread is inside one: shown.
    BMsg()(1, 300, 1, 1, "outside", 1, 1);
    SetEvent(o.Go);
    parser.join();
    CloseHandle(o.Inside);
    CloseHandle(o.Go);
    return TakeLog();
}

// The compiler raises inside the guard: afterwards the thread is outside it again.
std::string RaisingCompiler()
{
    QueueMessage(1, 21);
    QueueCall(&Raise, nullptr);
    const bool returned = HostTryExcept([] { LookUp(); });
    BMsg()(1, 22, 1, 1, "after", 1, 1);
    QueueMessage(1, 23);
    LookUp();
    return std::string(returned ? "returned " : "raised ") + TakeLog();
}

const struct {
    const char* Name;
    std::string (*Run)();
    const char* Host;
    const char* Patched;
} kScenarios[] = {
    {"main-thread look-up", &MainLookUpMessages, "k3#2165 k3#100 k1#5 k32515#101 mk3#7 mk3#2165 mk2#8 dropped 0",
     "k3#100 k32515#101 mk3#7 dropped 2"},
    {"outside the guard", &OutsideTheGuard, "k3#2165 k1#5", "k3#2165 k1#5"},
    {"code insight on a second thread", &SecondThreadCodeInsight, "k3#100@ mk1#1@ dropped 0", " dropped 1"},
    {"nested guards", &NestedGuards, "k1#11 k1#12 | k1#13", " | k1#13"},
    {"overlapping threads", &OverlappingThreads, "k3#200 k1#300 k3#100@", "k3#200 k1#300"},
    {"raising compiler", &RaisingCompiler, "raised k1#21 k1#22 k1#23", "raised k1#22"},
};

std::vector<std::string> g_host;

class ProcessMessagesEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NE(testsupport::LoadStandIn(L"rtl140.bpl"), nullptr);
        ASSERT_NE(testsupport::LoadStandIn(kCore), nullptr);
        ASSERT_NE(testsupport::LoadStandIn(L"delphicoreide140.bpl"), nullptr);
        TakeLog();
        for (const auto& s : kScenarios) g_host.push_back(s.Run());
        if (Case()) return;
        CompilerProtectProcessMsg::Initialize();
        // The error-insight hook goes over CompilerGetUnit's entry afterwards, as the plug-in orders them.
        CompilerErrorInsightKibitzedFix::Initialize();
        RunDeferredInstallers();
    }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ProcessMessagesEnvironment);

TEST(ProcessMessages, UnpatchedEveryMessageReachesTheIde)
{
    for (size_t i = 0; i < g_host.size(); ++i) EXPECT_EQ(g_host[i], kScenarios[i].Host) << kScenarios[i].Name;
}

TEST(ProcessMessages, AThreadInsideTheCompilerReportsOnlyKindThreeOnTheMainThread)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    ASSERT_EQ(testsupport::PatchState(L"Compiler.ProcessMessages"), "applied");
    for (const auto& s : kScenarios) {
        EXPECT_EQ(s.Run(), s.Patched) << s.Name;
        EXPECT_EQ(CompilerProtectProcessMsg::GuardDepth(), 0) << s.Name;
    }
}

TEST(ProcessMessages, GuardedExportsStillAnswer)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    StandInBuildProject(12, 2, 5, 0);
    TUnit* want = StandInFindUnitByName(StandInProjectUnitName(4));
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(GetUnit()(1, 2, 3, StandInProjectUnitName(4)), want);
    EXPECT_EQ(GetUnit()(1, 2, 3, "NoSuchUnit"), nullptr);
    // A code-insight compilation through the guard runs the compiler's (counted) compilation.
    auto* counter = reinterpret_cast<uint32_t (*)()>(StandInRoutine("CompilationCounter"));
    const uint32_t compilations = counter();
    const char* const units[] = {StandInProjectUnitName(2), nullptr};
    Kibitz()(0, 0, 0, units, 0, 0, "Project1");
    EXPECT_EQ(counter(), compilations + 2);
    StandInClearProject();
}

// The error-insight hook over the guarded entry: a look-up both drops its messages and suppresses
// the thread's next marking.
TEST(ProcessMessages, ErrorInsightHookOnTheSameExportAlsoRuns)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    ASSERT_EQ(testsupport::PatchState(L"ErrorInsight.SetKibitzedSinceCompiled"), "applied");
    using TMarkProc = void(HOST_REGISTER*)(uint32_t Value);
    auto mark = testsupport::StandIn<TMarkProc>(L"delphicoreide140.bpl", "SetKibitzedSinceCompiled");
    const long before = testsupport::Counter(L"delphicoreide140.bpl", "SetKibitzedSinceCompiledCalls");
    QueueMessage(1, 31);
    LookUp();
    mark(1);
    EXPECT_EQ(TakeLog(), "");
    EXPECT_EQ(testsupport::Counter(L"delphicoreide140.bpl", "SetKibitzedSinceCompiledCalls"), before);
    mark(1);
    EXPECT_EQ(testsupport::Counter(L"delphicoreide140.bpl", "SetKibitzedSinceCompiledCalls"), before + 1);
}

// One first byte of one of the four routines changed: the patch fails and none of them is written.
TEST(BrokenAnchor, OneChangedEntryByteLeavesAllFourRoutinesAlone)
{
    if (!Case()) GTEST_SKIP() << "runs with BREVANTO_PMSG_CASE set";
    const struct {
        const char* Case;
        uint8_t* Entry;
    } kEntries[] = {
        {"GetUnit", reinterpret_cast<uint8_t*>(GetUnit())},
        {"Kibitz", reinterpret_cast<uint8_t*>(Kibitz())},
        {"BMsg", reinterpret_cast<uint8_t*>(BMsg())},
        {"MultiLine", static_cast<uint8_t*>(testsupport::StandIn<void*>(kCore, compilermsg::kBMultiLineMessage))},
    };
    uint8_t* target = nullptr;
    std::vector<std::vector<uint8_t>> before;
    for (const auto& e : kEntries) {
        if (std::strcmp(e.Case, Case()) == 0) target = e.Entry;
        before.emplace_back(e.Entry, e.Entry + 8);
    }
    ASSERT_NE(target, nullptr) << Case();
    // The last byte checked: 14 of 8B 45 14, or the second register push.
    const int offset = target == kEntries[0].Entry || target == kEntries[1].Entry ? 5 : 4;
    testsupport::TBrokenByte broken(target + offset);
    before.clear();
    for (const auto& e : kEntries) before.emplace_back(e.Entry, e.Entry + 8);
    CompilerProtectProcessMsg::Initialize();
    EXPECT_EQ(testsupport::PatchState(L"Compiler.ProcessMessages"), "failed ");
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::vector<uint8_t>(kEntries[i].Entry, kEntries[i].Entry + 8), before[i]) << kEntries[i].Case;
    broken.Restore();
    EXPECT_EQ(MainLookUpMessages(), kScenarios[0].Host);
}

}  // namespace
