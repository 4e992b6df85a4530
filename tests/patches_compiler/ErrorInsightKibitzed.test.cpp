// "ErrorInsight.SetKibitzedSinceCompiled" on the stand-in compiler and IDE core: the same sequences of
// look-ups, compilations and markings run before installation (every marking reaches the IDE) and
// after (a look-up suppresses its thread's next marking; a compilation allows it again). A broken
// anchor runs in a process of its own (BREVANTO_KIBITZED_CASE).
#include "tests/patches_compiler/DccStandIn.h"
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "delphi/HostCall.h"
#include "engine/Signatures.h"
#include "patches/compiler/CompilerErrorInsightKibitzedFix.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* Case() { return std::getenv("BREVANTO_KIBITZED_CASE"); }

using TMarkProc = void(HOST_REGISTER*)(uint32_t Value);

TCompilerGetUnitProc GetUnit() { return testsupport::StandIn<TCompilerGetUnitProc>(L"dcc140.dll", "CompilerGetUnit"); }
TKibitzCompilerProc Kibitz() { return testsupport::StandIn<TKibitzCompilerProc>(L"dcc140.dll", "KibitzCompiler"); }
TMarkProc Mark() { return testsupport::StandIn<TMarkProc>(L"delphicoreide140.bpl", "SetKibitzedSinceCompiled"); }
long Markings() { return testsupport::Counter(L"delphicoreide140.bpl", "SetKibitzedSinceCompiledCalls"); }

// One step of a sequence: a look-up, a compilation, a code-insight compilation or a marking
// (True, as error insight marks), on the main thread or on a second one.
enum class TStep { LookUp, Compile, Kibitz, Mark };

void Run(TStep S)
{
    static const char* const kUnits[] = {"Alpha", nullptr};
    switch (S) {
    case TStep::LookUp: GetUnit()(0, 0, 0, "Alpha"); break;
    case TStep::Compile: CompilerCompileCmdLine(); break;
    case TStep::Kibitz: Kibitz()(0, 0, 0, kUnits, 0, 0, "Project1"); break;
    case TStep::Mark: Mark()(0xFFFFFF01u); break;  // Boolean True in AL, stray upper bits
    }
}

// A sequence's steps, each on the main thread or on one second thread that lives as long as the
// sequence (so its thread-local flag lasts); the markings that reached the IDE, one character per
// marking step ("1" passed, "0" suppressed).
struct TThreadSequence {
    std::string Run(const std::vector<std::pair<bool, TStep>>& Steps)
    {
        std::string r;
        for (const auto& [onMain, step] : Steps) {
            const long before = Markings();
            if (onMain) ::Run(step);
            else Post(step);
            if (step == TStep::Mark) r += Markings() > before ? '1' : '0';
        }
        Stop();
        return r;
    }

private:
    // A worker thread taking one step at a time.
    HANDLE Go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE Done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    TStep Next = TStep::Mark;
    bool Quit = false;
    std::thread Worker{[this] {
        for (;;) {
            WaitForSingleObject(Go, INFINITE);
            if (Quit) return;
            ::Run(Next);
            SetEvent(Done);
        }
    }};
    void Post(TStep S)
    {
        Next = S;
        SetEvent(Go);
        WaitForSingleObject(Done, INFINITE);
    }
    void Stop()
    {
        Quit = true;
        SetEvent(Go);
        Worker.join();
        CloseHandle(Go);
        CloseHandle(Done);
    }
};

constexpr bool Main = true, Worker = false;
using TSteps = std::vector<std::pair<bool, TStep>>;
const struct {
    const char* Name;
    TSteps Steps;
    const char* Patched;  // the markings after installation; before it every one passes
} kSequences[] = {
    {"look-up, marking twice", {{Worker, TStep::LookUp}, {Worker, TStep::Mark}, {Worker, TStep::Mark}}, "01"},
    {"look-up, compile, marking twice",
     {{Worker, TStep::LookUp}, {Worker, TStep::Compile}, {Worker, TStep::Mark}, {Worker, TStep::Mark}}, "11"},
    {"look-up, code insight, marking",
     {{Worker, TStep::LookUp}, {Worker, TStep::Kibitz}, {Worker, TStep::Mark}}, "1"},
    {"look-up on the worker, markings on the main thread",
     {{Worker, TStep::LookUp}, {Main, TStep::Mark}, {Main, TStep::Mark}, {Worker, TStep::Mark}}, "110"},
    {"two look-ups, marking twice",
     {{Worker, TStep::LookUp}, {Worker, TStep::LookUp}, {Worker, TStep::Mark}, {Worker, TStep::Mark}}, "01"},
    {"marking without a look-up", {{Worker, TStep::Mark}, {Main, TStep::Mark}}, "11"},
};

std::vector<std::string> g_host;
std::vector<uint8_t> g_counterBefore;

std::vector<uint8_t> Bytes(const char* Routine, size_t N)
{
    const auto* p = static_cast<const uint8_t*>(StandInRoutine(Routine));
    return std::vector<uint8_t>(p, p + N);
}

class KibitzedEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NE(testsupport::LoadStandIn(L"delphicoreide140.bpl"), nullptr);
        for (const auto& s : kSequences) g_host.push_back(TThreadSequence().Run(s.Steps));
        if (Case()) return;
        CompilerErrorInsightKibitzedFix::Initialize();
        RunDeferredInstallers();
    }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new KibitzedEnvironment);

TEST(ErrorInsightKibitzed, UnpatchedEveryMarkingReachesTheIde)
{
    for (size_t i = 0; i < g_host.size(); ++i)
        EXPECT_EQ(g_host[i], std::string(std::strlen(kSequences[i].Patched), '1')) << kSequences[i].Name;
}

TEST(ErrorInsightKibitzed, ALookUpSuppressesItsThreadsNextMarkingUntilACompilation)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    ASSERT_EQ(testsupport::PatchState(L"ErrorInsight.SetKibitzedSinceCompiled"), "applied");
    for (const auto& s : kSequences) EXPECT_EQ(TThreadSequence().Run(s.Steps), s.Patched) << s.Name;
}

TEST(ErrorInsightKibitzed, HookedRoutinesStillAnswerAndKeepRegisters)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    StandInBuildProject(20, 2, 3, 0);
    TUnit* want = StandInFindUnitByName(StandInProjectUnitName(7));
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(GetUnit()(1, 2, 3, StandInProjectUnitName(7)), want);
    // The counter answers the compilations so far and counts one more; ECX and EDX survive it.
    auto* counter = static_cast<uint8_t*>(StandInRoutine("CompilationCounter"));
    uint32_t first = 0, second = 0, ecx = 0, edx = 0;
    asm volatile("mov $0x11223344, %%ecx\n\t"
                 "mov $0x55667788, %%edx\n\t"
                 "call *%4\n\t"
                 "mov %%eax, %0\n\t"
                 "mov %%ecx, %2\n\t"
                 "mov %%edx, %3\n\t"
                 "call *%4\n\t"
                 "mov %%eax, %1"
                 : "=m"(first), "=m"(second), "=m"(ecx), "=m"(edx)
                 : "r"(counter)
                 : "eax", "ecx", "edx", "memory", "cc");
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(ecx, 0x11223344u);
    EXPECT_EQ(edx, 0x55667788u);
    // The IDE routine gets its argument: False goes through as False.
    Mark()(0);
    EXPECT_EQ(testsupport::StandIn<int (*)()>(L"delphicoreide140.bpl", "StandInKibitzedSinceCompiled")(), 0);
    Mark()(1);
    EXPECT_EQ(testsupport::StandIn<int (*)()>(L"delphicoreide140.bpl", "StandInKibitzedSinceCompiled")(), 1);
    StandInClearProject();
}

TEST(ErrorInsightKibitzed, CounterPatternMatchesOnce)
{
    if (!Case()) GTEST_SKIP() << "the patched counter no longer matches: checked in the one-case processes";
    HMODULE dcc = GetModuleHandleW(L"dcc140.dll");
    auto* found = static_cast<uint8_t*>(FindMethodPtr(dcc, CompilerErrorInsightKibitzedFix::SigCompilationCounter, 0));
    EXPECT_EQ(found, StandInRoutine("CompilationCounter"));
    if (found) EXPECT_EQ(FindMethodPtr(found + 1, CompilerErrorInsightKibitzedFix::SigCompilationCounter, 0), nullptr);
}

// The counter's two address operands made unequal, or the counter's pattern broken: the patch fails
// and none of its three routines is written.
TEST(BrokenAnchor, LeavesThePatchFailedAndItsCodeAlone)
{
    if (!Case()) GTEST_SKIP() << "runs with BREVANTO_KIBITZED_CASE set";
    const int offset = std::strcmp(Case(), "CounterOperands") == 0 ? 8 : 11;
    testsupport::TBrokenByte broken(static_cast<uint8_t*>(StandInRoutine("CompilationCounter")) + offset);
    const auto counter = Bytes("CompilationCounter", 13), getUnit = Bytes("CompilerGetUnit", 8);
    const auto* mark = reinterpret_cast<const uint8_t*>(Mark());
    const std::vector<uint8_t> markBefore(mark, mark + 8);
    CompilerErrorInsightKibitzedFix::Initialize();
    RunDeferredInstallers();
    EXPECT_EQ(testsupport::PatchState(L"ErrorInsight.SetKibitzedSinceCompiled"), "failed ");
    EXPECT_EQ(Bytes("CompilationCounter", 13), counter);
    EXPECT_EQ(Bytes("CompilerGetUnit", 8), getUnit);
    EXPECT_EQ(std::vector<uint8_t>(mark, mark + 8), markBefore);
    broken.Restore();
    for (const auto& s : kSequences) EXPECT_EQ(TThreadSequence().Run(s.Steps), std::string(std::strlen(s.Patched), '1')) << s.Name;
}

}  // namespace
