// The code-insight fixes on the stand-in compiler: the same compilations and event-handler tests run
// before installation (the compiler's own behaviour) and after, where they differ by design:
// code insight goes on past up to 249 errors per unit reset, the main unit is finalized only by an
// error-free build, and the event-handler test always looks at flag $40. A broken anchor runs in a
// process of its own (BREVANTO_FIX_CASE).
#include "tests/patches_compiler/DccStandIn.h"
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "engine/Signatures.h"
#include "patches/compiler/CompilerFix.h"
#include "patches/compiler/CompilerOptimization.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
void StandInSetUnitSource(const char* Unit, int Errors, int Warnings, int Main);
void StandInClearSources();
void StandInSetErrorMode(int Mode);
const char* StandInTakeCompileLog();
int StandInEventHandlerFits(void* Method, void* Handler, int Strict);
void StandInSetTokens(const uint8_t* Kinds, const int32_t* Values, int Count);
const char* StandInRunSkipBody(int Refused, int Off);
}

namespace {

const char* Case() { return std::getenv("BREVANTO_FIX_CASE"); }

// A compile log counted by kind: "E0=249 E1=1 W=0 G=0 F=0 end=250:1".
std::string Summary(const std::string& Log)
{
    std::map<std::string, int> n;
    std::string end = "-";
    std::istringstream in(Log);
    for (std::string t; in >> t;) {
        if (t.rfind("end", 0) == 0) end = t.substr(3);
        else if (t[0] == 'E') ++n["E" + t.substr(1, t.find(':') - 1)];
        else ++n[t.substr(0, 1)];
    }
    std::string r;
    for (const auto& [k, v] : n) r += k + "=" + std::to_string(v) + " ";
    return r + "end=" + end;
}

std::string Kibitz(std::vector<const char*> Units)
{
    Units.push_back(nullptr);
    testsupport::StandIn<TKibitzCompilerProc>(L"dcc140.dll", "KibitzCompiler")(0, 0, 0, Units.data(), 0, 0, "Project1");
    return Summary(StandInTakeCompileLog());
}

std::string Build()
{
    CompilerCompileCmdLine();
    return Summary(StandInTakeCompileLog());
}

struct TCompileCase {
    const char* Name;
    std::string (*Run)();
};

// Sources: the main unit without errors, one with 300 errors, one with 200 and 3 warnings.
void Sources(int ErrorMode)
{
    StandInClearSources();
    StandInSetUnitSource("MainUnit", 0, 2, 1);
    StandInSetUnitSource("Many", 300, 0, 0);
    StandInSetUnitSource("Some", 200, 3, 0);
    StandInSetErrorMode(ErrorMode);
    StandInTakeCompileLog();
}

const TCompileCase kCompiles[] = {
    {"code insight, 300 errors", [] { Sources(1); return Kibitz({"MainUnit", "Many"}); }},
    {"code insight, 200 errors then warnings", [] { Sources(1); return Kibitz({"Some", "MainUnit"}); }},
    {"code insight twice, 200 errors each (a reset between)", [] {
         Sources(1);
         return Kibitz({"Some"}) + " | " + Kibitz({"Some"});
     }},
    {"code insight, no errors", [] { Sources(1); return Kibitz({"MainUnit"}); }},
    {"build, first error", [] { Sources(1); return Build(); }},
    {"build in error mode 2", [] { Sources(2); return Build(); }},
    {"build without errors", [] {
         StandInClearSources();
         StandInSetUnitSource("MainUnit", 0, 1, 1);
         StandInSetErrorMode(1);
         return Build();
     }},
};

// The event-handler test on a method record (flag byte at 60) and a handler record (its method
// type at 20).
std::string EventTests()
{
    struct {
        uint8_t Bytes[64];
    } method{}, other{};
    struct {
        uint8_t Pad[20];
        void* Type;
    } own{{}, &method}, foreign{{}, &other};
    std::string r;
    for (int flag : {0, 0x40})
        for (int strict : {0, 1})
            for (auto* handler : {static_cast<void*>(&own), static_cast<void*>(&foreign)}) {
                method.Bytes[60] = static_cast<uint8_t>(flag | 0x01);
                r += std::to_string(StandInEventHandlerFits(&method, handler, strict));
            }
    return r;
}

// Token tables for the body skipper, starting with the first token inside the body: 11/12/35/62
// open a block and 22 closes it, 81/82 bracket tokens the blocks do not count in, 44/52 open a
// construct closed by its own 22, 10 a declaration whose 22 with value Mark + 1 (92 sets Mark) is not
// its end, 93 an error token, 94 the end of the file (after every table).
struct TTokenCase {
    const char* Name;
    std::vector<uint8_t> Kinds;
    std::vector<int32_t> Values;
    int Refused, Off;
};
const TTokenCase kTokenCases[] = {
    {"plain nesting", {5, 11, 5, 22, 5, 22, 5}, {}, 0, 0},
    {"blocks of every kind", {12, 35, 62, 22, 22, 22, 22}, {}, 0, 0},
    {"brackets", {81, 22, 81, 11, 82, 82, 22}, {}, 0, 0},
    {"record inside the body", {44, 5, 22, 5, 22, 5}, {}, 0, 0},
    {"case inside, record inside that", {52, 44, 22, 22, 11, 22, 22}, {}, 0, 0},
    {"declaration with marks", {10, 92, 22, 22, 22}, {0, 3, 4, 7, 0}, 0, 0},
    {"error token", {11, 5, 93, 5}, {}, 0, 0},
    {"error token inside a record", {44, 5, 93, 22, 22}, {}, 0, 0},
    {"error token inside a declaration", {10, 5, 93, 22}, {}, 0, 0},
    {"end of file inside a record", {44, 5}, {}, 0, 0},
    {"end of file", {5, 5}, {}, 0, 0},
    {"refused by the compiler", {5, 22}, {}, 1, 0},
    {"skipping switched off", {5, 22}, {}, 0, 1},
};

std::string SkipBodyTests()
{
    std::string r;
    for (const auto& c : kTokenCases) {
        StandInSetTokens(c.Kinds.data(), c.Values.empty() ? nullptr : c.Values.data(), static_cast<int>(c.Kinds.size()));
        r += std::string(StandInRunSkipBody(c.Refused, c.Off)) + "; ";
    }
    return r;
}

std::vector<std::string> RunAll()
{
    std::vector<std::string> r;
    for (const auto& c : kCompiles) r.push_back(c.Run());
    r.push_back(EventTests());
    r.push_back(SkipBodyTests());
    StandInClearProject();
    StandInClearSources();
    return r;
}

std::vector<std::string> g_host;

class FixEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_host = RunAll();
        if (Case()) return;
        CompilerOptimization::Initialize();  // its unit reset runs the reset hook
        CompilerFix::Initialize();
        RunDeferredInstallers();
    }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new FixEnvironment);

// What the compiler does on its own: code insight stops at the first error like a build, and
// finalizes the main unit after errors; the event test without Strict answers True unseen.
TEST(CompilerFix, UnpatchedCompilerStopsAtTheFirstError)
{
    const std::vector<std::string> want = {
        "E1=1 G=1 W=2 end=1:1",
        "E1=1 end=1:1",
        "E1=1 end=1:1 | E1=1 end=1:1",
        "F=1 G=1 W=2 end=0:0",
        "E1=1 G=1 W=2 end=1:1",
        "E0=500 F=1 G=3 W=2 end=500:0",
        "F=1 G=1 W=1 end=0:0",
        "11111110",
        // The body ends at the 22 of a nested record (the defect); an error token puts the scanner
        // back at the start, moved on by one.
        "1 at 5/5 state 5 failures 0; 1 at 6/6 state 6 failures 0; 1 at 6/6 state 6 failures 0; "
        "1 at 2/2 state 2 failures 0; 1 at 2/2 state 2 failures 0; 1 at 4/4 state 4 failures 0; "
        "0 at 1/1 state 1 failures 1; 0 at 1/1 state 1 failures 1; 0 at 1/1 state 1 failures 1; "
        "1 at 2/2 state 2 failures 0; 1 at 2/2 state 2 failures 0; 0 at 0/0 state 0 failures 0; "
        "0 at 0/0 state 0 failures 0; ",
    };
    EXPECT_EQ(g_host, want);
}

TEST(CompilerFix, CodeInsightGoesOnAndOnlyAnErrorFreeBuildFinalizes)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    for (const wchar_t* id : {L"Compiler.InitEventHandlerAssignFix", L"Compiler.KibitzIgnoreErrors", L"Compiler.SkipBody",
                              L"Compiler.MainUnitFinalize"})
        EXPECT_EQ(testsupport::PatchState(id), "applied") << std::string(id, id + wcslen(id));
    // No IDE services to watch edits through here: the edit tracking stays failed, while the reset hook
    // still counts code insight's errors afresh at every reset (the "twice" case below).
    EXPECT_EQ(testsupport::PatchState(L"Compiler.Fixes"), "failed ");
    const std::vector<std::string> want = {
        // 249 errors go by, the 250th is the compiler's: stopped, with its own error kind.
        "E0=249 E1=1 G=1 W=2 end=250:1",
        // 200 errors go by; the warnings after them are reported; no finalization by code insight.
        "E0=200 G=2 W=5 end=200:0",
        // each compilation resets the units first: 200 go by again.
        "E0=200 G=1 W=3 end=200:0 | E0=200 G=1 W=3 end=200:0",
        "G=1 W=2 end=0:0",
        // A build's first error is the compiler's.
        "E1=1 G=1 W=2 end=1:1",
        "E0=500 G=3 W=2 end=500:0",
        "F=1 G=1 W=1 end=0:0",
        // Without Strict the flag is looked at too.
        "11111010",
        // A nested 44/52 construct closes with its own 22: the body ends at the outer one.
        "1 at 5/5 state 5 failures 0; 1 at 6/6 state 6 failures 0; 1 at 6/6 state 6 failures 0; "
        "1 at 4/4 state 4 failures 0; 1 at 6/6 state 6 failures 0; 1 at 4/4 state 4 failures 0; "
        "0 at 1/1 state 1 failures 1; 0 at 1/1 state 1 failures 1; 0 at 1/1 state 1 failures 1; "
        "1 at 2/2 state 2 failures 0; 1 at 2/2 state 2 failures 0; 0 at 0/0 state 0 failures 0; "
        "0 at 0/0 state 0 failures 0; ",
    };
    EXPECT_EQ(RunAll(), want);
}

TEST(CompilerFix, PatternsMatchOnce)
{
    if (!Case()) GTEST_SKIP() << "the patched code no longer matches: checked in the one-case processes";
    HMODULE dcc = GetModuleHandleW(L"dcc140.dll");
    const struct {
        const int16_t* Sig;
        size_t Size;
        const char* Routine;
    } kPatterns[] = {
        {CompilerFix::SigEventHandlerFits, 16, "EventHandlerFits_Site"},
        {CompilerFix::SigCompileModeSite, 63, "CompileUnitCode_Site"},
        {CompilerFix::SigErrorRoutine, 80, "CompilerError"},
        {CompilerFix::SigErrorCountTest, 27, "CompilerWarning_Site"},
        {CompilerFix::SigMainUnitFinalize, 30, "CompileFinish_Site"},
        {CompilerFix::SigSkipBody, 170, "SkipBody"},
    };
    for (const auto& p : kPatterns) {
        auto* found = static_cast<uint8_t*>(FindMethodPtr(dcc, p.Sig, p.Size, 0));
        EXPECT_EQ(found, StandInRoutine(p.Routine)) << p.Routine;
        if (found) EXPECT_EQ(FindMethodPtr(found + 1, p.Sig, p.Size, 0), nullptr) << p.Routine << " matches twice";
    }
    const auto* error = static_cast<const uint8_t*>(StandInRoutine("CompilerError"));
    const auto* warning = static_cast<const uint8_t*>(StandInRoutine("CompilerWarning_Site"));
    EXPECT_LT(error - warning, 4096) << "the error count test lies in the 4 KiB before the error routine";
    EXPECT_GT(error - warning, 0);
}

struct TAnchorCase {
    const char* Name;
    const char* Routine;
    int Offset;
    const char* States[4];  // event fix, ignore errors, finalize, skip body ("" = not registered)
};
const TAnchorCase kAnchorCases[] = {
    {"A", "CompileUnitCode_Site", 1, {"applied", "failed ", "", "applied"}},
    {"B", "CompilerError", 14, {"applied", "failed ", "", "applied"}},
    {"C", "CompilerWarning_Site", 4, {"applied", "failed ", "", "applied"}},
    {"Finalize", "CompileFinish_Site", 0, {"applied", "applied", "failed ", "applied"}},
    {"Event", "EventHandlerFits_Site", 6, {"failed ", "applied", "applied", "applied"}},
    {"SkipBody", "SkipBody", 100, {"applied", "applied", "applied", "failed "}},
};

const char* const kRoutines[] = {"EventHandlerFits_Site", "CompilerError", "CompilerWarning_Site", "CompileFinish_Site", "SkipBody"};

std::vector<std::vector<uint8_t>> Code()
{
    std::vector<std::vector<uint8_t>> r;
    for (const char* name : kRoutines) {
        const auto* p = static_cast<const uint8_t*>(StandInRoutine(name));
        r.emplace_back(p, p + 32);
    }
    return r;
}

TEST(BrokenAnchor, LeavesItsPatchFailedAndItsCodeAlone)
{
    const TAnchorCase* c = nullptr;
    for (const auto& k : kAnchorCases)
        if (Case() && std::strcmp(Case(), k.Name) == 0) c = &k;
    if (!c) GTEST_SKIP() << "runs with BREVANTO_FIX_CASE set to an anchor case";
    testsupport::TBrokenByte broken(static_cast<uint8_t*>(StandInRoutine(c->Routine)) + c->Offset);
    const auto before = Code();
    CompilerFix::Initialize();
    RunDeferredInstallers();
    const wchar_t* const ids[] = {L"Compiler.InitEventHandlerAssignFix", L"Compiler.KibitzIgnoreErrors", L"Compiler.MainUnitFinalize",
                                  L"Compiler.SkipBody"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(testsupport::PatchState(ids[i]), c->States[i]) << i;
    const auto after = Code();
    // Which patch writes each routine: the event site; the error routine and the warning's count
    // test; the finalize site; the body skipper.
    const int writer[] = {0, 1, 1, 2, 3};
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i] != before[i], std::string(c->States[writer[i]]) == "applied") << kRoutines[i];
}

// The event test's jump already taken out: the patch is ignored and writes nothing; a broken
// signature otherwise leaves it failed (the Event case).
TEST(BrokenAnchor, AFixedEventTestIsIgnored)
{
    if (!Case() || std::strcmp(Case(), "EventFixed") != 0) GTEST_SKIP() << "runs with BREVANTO_FIX_CASE=EventFixed";
    auto* jump = static_cast<uint8_t*>(StandInRoutine("EventHandlerFits_Site")) + 4;
    testsupport::TBrokenByte a(jump, 0x90), b(jump + 1, 0x90);
    const auto before = Code();
    CompilerFix::Initialize();
    RunDeferredInstallers();
    // Registered, and left out of the report as ignored patches are.
    EXPECT_TRUE(IsPatchRegistered(L"Compiler.InitEventHandlerAssignFix"));
    EXPECT_EQ(testsupport::PatchState(L"Compiler.InitEventHandlerAssignFix"), "");
    EXPECT_EQ(Code()[0], before[0]);
}

}  // namespace
