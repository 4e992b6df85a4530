// The compiler's generic instance searches on the stand-in compiler: every script runs on the
// unpatched compiler first, then the patch is installed and the same scripts run again; answers,
// the lists left behind and the comparison calls must be the same. With BREVANTO_GENINST_CASE set,
// one anchor or checked value is broken first (or a write fails) instead, one process per case: the
// patch stays failed, its code unchanged, and the searches answer as before.
#include "patches/compiler/CompilerGenInstantiateOpt.h"
#include "registry/PatchRegistry.h"
#include "standin/dcc140/GenericInstances.h"
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

const wchar_t kDcc[] = L"dcc140.dll";
const wchar_t kId[] = L"Compiler.Generics.Inst";

const char* Case() { return std::getenv("BREVANTO_GENINST_CASE"); }
bool IsCase(const char* Name) { return Case() && std::strcmp(Case(), Name) == 0; }

template <typename F>
F Dcc(const char* Name)
{
    F f = StandIn<F>(kDcc, Name);
    if (!f) ADD_FAILURE() << "missing export " << Name;
    return f;
}

uint8_t* Routine(const char* Name) { return static_cast<uint8_t*>(Dcc<void* (*)(const char*)>("StandInInstanceRoutine")(Name)); }

// ---- Scripts ----------------------------------------------------------------------------------------

TInstanceOp FindA(int G, int Args, int Scope) { return {InstanceOpFindA, G, Args, Scope}; }
TInstanceOp FindB(int G, int Args, int Scope) { return {InstanceOpFindB, G, Args, Scope}; }
TInstanceOp Op(TInstanceOpKind Kind, int A, int B = 0) { return {Kind, A, B, 0}; }

// Instances made in an interleaved order (repeated pairs found again), a run of one key, then
// searches for pairs that exist and pairs that do not (appended on the way).
std::vector<TInstanceOp> Appends(bool ListB)
{
    auto find = ListB ? &FindB : &FindA;
    std::vector<TInstanceOp> s;
    for (int i = 0; i < 180; ++i) s.push_back(find((i * 37) % 60, i % 3, ListB ? i % 3 : i % 16));
    for (int a = 10; a < 14; ++a) s.push_back(find(7, a, 1));
    for (int i = 0; i < 200; ++i) s.push_back(find((i * 13) % 70, (i * 7) % 5, ListB ? i % 4 : 1));
    for (int a = 10; a < 14; ++a) s.push_back(find(7, a, 1));
    return s;
}

// Both lists with instances in scopes of every kind; InstanceReset on removing and keeping scopes,
// with the instances kept, then searches for removed and remaining pairs and appends after it.
std::vector<TInstanceOp> Resets()
{
    std::vector<TInstanceOp> s;
    auto both = [&s](int From, int To) {
        for (int i = From; i < To; ++i) {
            s.push_back(FindA(i % 40, i % 3, i % 8));
            s.push_back(FindB(i % 40, i % 3, i % 8));
        }
    };
    both(0, 120);
    for (int scope : {0, 3, -1}) {
        s.push_back(Op(InstanceOpReset, scope));
        both(0, 60);
    }
    s.push_back(Op(InstanceOpKeep, 1));
    s.push_back(Op(InstanceOpReset, 1));
    both(30, 90);
    s.push_back(Op(InstanceOpKeep, 0));
    for (int scope : {2, 5, 1}) s.push_back(Op(InstanceOpReset, scope));
    both(0, 150);
    for (int scope = 0; scope < 8; ++scope) s.push_back(Op(InstanceOpReset, scope));
    both(10, 40);
    return s;
}

// Searches alternating between owners with lists of the same keys, and an owner with empty lists.
std::vector<TInstanceOp> Owners()
{
    std::vector<TInstanceOp> s;
    for (int i = 0; i < 160; ++i) {
        s.push_back(Op(InstanceOpOwner, i % 2 ? 1 : (i % 7 == 0 ? 2 : 0)));
        s.push_back(FindA((i * 5) % 30, i % 2, 0));
        s.push_back(FindB((i * 3) % 30, i % 2, 0));
    }
    return s;
}

// Lists emptied by the compiler without InstanceReset, then filled again.
std::vector<TInstanceOp> Drops()
{
    std::vector<TInstanceOp> s;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 50; ++i) {
            s.push_back(FindA(i % 20, i % 4, 0));
            s.push_back(FindB(i % 20, i % 4, 0));
        }
        s.push_back(Op(InstanceOpDrop, round % 2));
        s.push_back(FindA(3, 1, 0));
        s.push_back(FindB(3, 1, 0));
    }
    return s;
}

// Lists the compiler makes anew (copies of their elements) or hands to another owner record without
// InstanceReset, between searches of every pair.
std::vector<TInstanceOp> Remade()
{
    std::vector<TInstanceOp> s;
    auto all = [&s] {
        for (int i = 0; i < 30; ++i) {
            s.push_back(FindA(i % 10, i % 3, 0));
            s.push_back(FindB(i % 10, i % 3, 0));
        }
    };
    all();
    for (const TInstanceOp& op : {Op(InstanceOpRemake, 0), Op(InstanceOpRemake, 1), Op(InstanceOpMove, 1), Op(InstanceOpMove, 0)}) {
        s.push_back(op);
        all();
    }
    return s;
}

// Comparisons that instantiate (list A: each appends or finds an instance of another generic) or
// reset (list B: InstanceReset on scope 15, which holds list A instances) while a search compares.
std::vector<TInstanceOp> Nested()
{
    std::vector<TInstanceOp> s;
    for (int a = 0; a < 24; ++a) s.push_back(FindA(3, a, a % 2 ? 15 : 0));
    for (int a = 0; a < 12; ++a) s.push_back(FindB(3, a, 0));
    s.push_back(FindA(4, 0, 0));
    s.push_back(Op(InstanceOpNested, 1));
    s.push_back(FindA(4, 1, 0));  // its one comparison appends last
    s.push_back(FindA(4, 1, 0));
    for (int a : {23, 5, 24, 23, 0, 30, 12}) s.push_back(FindA(3, a, 0));
    s.push_back(Op(InstanceOpNested, 2));
    for (int a : {11, 40, 11, 2}) s.push_back(FindB(3, a, 0));
    s.push_back(Op(InstanceOpNested, 0));
    for (int a = 0; a < 32; ++a) s.push_back(FindA(3, a, 0));
    return s;
}

// Elements unlinked from the middle of a list without InstanceReset: the link that led to one now
// leads to the next element, which has another key (list A: id 1 of generic 2 before id 2 of
// generic 3), another scope (list B: id 5 before id 6, both of generic 5) or another key (list B:
// id 10 of generic 7 before id 11 of generic 9). The index still holds the old links; the searches
// must answer as the loops.
std::vector<TInstanceOp> Unlinked()
{
    return {FindA(1, 0, 0),          FindA(2, 0, 0),         FindA(3, 0, 0),          FindA(4, 1, 0),
            FindB(4, 0, 0),          FindB(5, 0, 0),         FindB(5, 0, 1),          FindB(6, 0, 0),
            FindA(2, 0, 0),          FindA(3, 0, 0),         FindB(5, 0, 0),          FindB(5, 0, 1),
            FindB(8, 0, 0),          FindB(8, 0, 0),         FindB(8, 0, 0),
            Op(InstanceOpDetach, 0, 1), FindA(2, 0, 0),      FindA(3, 0, 0),          FindA(2, 0, 0),
            FindB(7, 0, 0),          FindB(9, 0, 0),         FindB(7, 0, 0),          FindB(9, 0, 0),
            Op(InstanceOpDetach, 1, 5), FindB(5, 0, 0),      FindB(5, 0, 1),          FindB(5, 0, 0),
            Op(InstanceOpDetach, 1, 10), FindB(7, 0, 0),     FindB(9, 0, 0),          FindB(7, 0, 0)};
}

// Nil keys are keys as any other: list A finds them again; list B's searches for one are each in a
// scope of their own (the loop would read through the nil key to compare one of its scope).
std::vector<TInstanceOp> NilKeys()
{
    return {FindA(5, 0, 0),  FindA(-1, 0, 0), FindA(6, 0, 0), FindA(-1, 0, 0), FindA(-1, 1, 0),
            FindA(-1, 1, 0), FindA(-1, 0, 0), FindB(5, 0, 0), FindB(-1, 0, 0), FindB(-1, 0, 1),
            FindB(5, 0, 0),  FindB(-1, 0, 2), FindB(5, 0, 1)};
}

// A long mixed workload: both lists, resets, two owners (deterministic pseudo-random choices).
std::vector<TInstanceOp> Mixed()
{
    std::vector<TInstanceOp> s;
    uint32_t x = 12345;
    auto next = [&x](uint32_t N) {
        x = x * 1103515245u + 12345u;
        return static_cast<int>((x >> 16) % N);
    };
    for (int i = 0; i < 4000; ++i) {
        const int r = next(100);
        if (r < 45) s.push_back(FindA(next(200), next(6), next(kInstanceScopes)));
        else if (r < 90) s.push_back(FindB(next(200), next(6), next(kInstanceScopes)));
        else if (r < 97) s.push_back(Op(InstanceOpReset, next(kInstanceScopes)));
        else s.push_back(Op(InstanceOpOwner, next(2)));
    }
    return s;
}

struct TScenario {
    const char* Name;
    std::vector<TInstanceOp> (*Make)();
};
const TScenario kScenarios[] = {
    {"appends A", [] { return Appends(false); }},
    {"appends B", [] { return Appends(true); }},
    {"resets", &Resets},
    {"owners", &Owners},
    {"drops", &Drops},
    {"remade", &Remade},
    {"nested", &Nested},
    {"unlinked", &Unlinked},
    {"nil keys", &NilKeys},
    {"mixed", &Mixed},
};

struct TOutcome {
    std::vector<int32_t> Answers;
    std::vector<std::vector<int32_t>> Lists;  // owner 0 list A, owner 0 list B, owner 1 list A, ...
    long Compares = 0;
    long Strays = 0;
};

TOutcome RunScript(const std::vector<TInstanceOp>& Ops)
{
    TOutcome o;
    o.Answers.assign(Ops.size(), -2);
    const long compares = Counter(kDcc, "InstanceCompares"), strays = Counter(kDcc, "InstanceStrayCompares");
    Dcc<void (*)()>("StandInInstanceBegin")();
    Dcc<void (*)(const TInstanceOp*, int, int32_t*)>("StandInInstanceRun")(Ops.data(), static_cast<int>(Ops.size()), o.Answers.data());
    auto list = Dcc<int (*)(int, int, int32_t*, int)>("StandInInstanceList");
    for (int owner = 0; owner < 4; ++owner)
        for (int l = 0; l < 2; ++l) {
            std::vector<int32_t> ids(list(owner, l, nullptr, 0));
            list(owner, l, ids.data(), static_cast<int>(ids.size()));
            o.Lists.push_back(ids);
        }
    Dcc<void (*)()>("StandInInstanceEnd")();
    o.Compares = Counter(kDcc, "InstanceCompares") - compares;
    o.Strays = Counter(kDcc, "InstanceStrayCompares") - strays;
    return o;
}

std::vector<TOutcome> RunAll()
{
    std::vector<TOutcome> all;
    for (const TScenario& s : kScenarios) all.push_back(RunScript(s.Make()));
    return all;
}

// The three places the patch reads and writes.
const struct {
    const char* Routine;
    int Size;
} kSites[] = {{"InstanceLoopA", 49}, {"InstanceReset", 42}, {"InstanceLoopB", 61}};

std::vector<std::vector<uint8_t>> SiteCode()
{
    std::vector<std::vector<uint8_t>> code;
    for (const auto& s : kSites) code.emplace_back(Routine(s.Routine), Routine(s.Routine) + s.Size);
    return code;
}

std::vector<TOutcome> g_host;
std::vector<std::vector<uint8_t>> g_before;

class InstancesEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NE(LoadStandIn(kDcc), nullptr);
        g_before = SiteCode();
        g_host = RunAll();
        if (Case()) return;  // the cases install by themselves
        CompilerGenInstantiateOpt::InstallGenericInstances(LoadStandIn(kDcc));
    }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new InstancesEnvironment);

#define SKIP_IN_CASES() \
    if (Case()) GTEST_SKIP() << "a broken-anchor process"

// The unpatched searches themselves, on the scripts whose answers are known by construction.
TEST(GenericInstances, HostLoopsAnswerTheScriptsAsDesigned)
{
    SKIP_IN_CASES();
    ASSERT_EQ(g_host.size(), std::size(kScenarios));
    const std::vector<int32_t> unlinked = {0, 1,  2, 3, 4, 5, 6, 7, 1, 2, 5, 6, 8, 8, 8,  // the index built
                                           1, 9,  2, 9, 10, 11, 10, 11,                   // id 1 unlinked
                                           1, 12, 6, 12,                                  // id 5 unlinked
                                           1, 13, 11, 13};                                // id 10 unlinked
    EXPECT_EQ(g_host[7].Answers, unlinked);
    const std::vector<int32_t> nil = {0, 1, 2, 1, 3, 3, 1, 4, 5, 6, 4, 7, 8};
    EXPECT_EQ(g_host[8].Answers, nil);
    for (const TOutcome& o : g_host) EXPECT_EQ(o.Strays, 0);
}

TEST(GenericInstances, PatchedSearchesAnswerAsTheLoops)
{
    SKIP_IN_CASES();
    ASSERT_EQ(PatchState(kId), "applied");
    const std::vector<TOutcome> patched = RunAll();
    for (size_t i = 0; i < patched.size(); ++i) {
        SCOPED_TRACE(kScenarios[i].Name);
        EXPECT_EQ(patched[i].Answers, g_host[i].Answers);
        EXPECT_EQ(patched[i].Lists, g_host[i].Lists);
        EXPECT_EQ(patched[i].Compares, g_host[i].Compares) << "the same comparisons as the loops";
        EXPECT_EQ(patched[i].Strays, 0) << "a comparison fed an element of another key";
    }
}

// Each loop's add is a call into the plug-in followed by a no-operation, its first jump leaves the
// loop; InstanceReset jumps to the plug-in; nothing else of the three sites changed.
TEST(GenericInstances, WritesTheCallsTheJumpsAndTheResetHook)
{
    SKIP_IN_CASES();
    const std::vector<std::vector<uint8_t>> after = SiteCode();
    const struct {
        int Site, Call, Nop, Jump;
        uint8_t JumpTo;
    } kLoops[] = {{0, 6, 11, 13, 0x23}, {2, 6, 11, 13, 0x2F}};
    for (const auto& l : kLoops) {
        SCOPED_TRACE(kSites[l.Site].Routine);
        const uint8_t* code = Routine(kSites[l.Site].Routine);
        EXPECT_EQ(code[l.Call], 0xE8);
        EXPECT_TRUE(InImage(RelTarget(code + l.Call), nullptr)) << "the stub is the plug-in's";
        EXPECT_EQ(code[l.Nop], 0x90);
        EXPECT_EQ(code[l.Jump], l.JumpTo);
        EXPECT_EQ(14 + l.JumpTo, kSites[l.Site].Size) << "past the loop's end";
        for (int k = 0; k < kSites[l.Site].Size; ++k)
            if (k < l.Call || k > l.Jump) {
                EXPECT_EQ(after[l.Site][k], g_before[l.Site][k]) << k;
            }
    }
    const uint8_t* reset = Routine("InstanceReset");
    EXPECT_EQ(reset[0], 0xE9);
    EXPECT_TRUE(InImage(RelTarget(reset), nullptr));
    for (int k = 11; k < 42; ++k) EXPECT_EQ(after[1][k], g_before[1][k]) << k;  // past the copied instructions
}

TEST(GenericInstances, CandidateArraysGrowAsTheRunTimeLibraryListsDo)
{
    const struct {
        int From, To;
    } kGrowth[] = {{0, 4}, {4, 8}, {8, 12}, {9, 25}, {12, 28}, {60, 76}, {64, 80}, {65, 81}, {76, 95}, {400, 500}};
    for (const auto& g : kGrowth) EXPECT_EQ(CompilerGenInstantiateOpt::NextCapacity(g.From), g.To) << g.From;
}

// ---- Broken anchors, checked values and a failing write ---------------------------------------------

struct TBrokenCase {
    const char* Name;
    const char* Routine;
    int Offset;
    int Value;  // -1: every bit flipped
};
const TBrokenCase kBroken[] = {
    {"LoopA", "InstanceLoopA", 20, -1},        // cmp esi,eax
    {"LoopA232", "InstanceLoopA", 8, 0xEC},    // add edi,236
    {"LoopAKey", "InstanceLoopA", 19, 0x18},   // the key read at 24
    {"Reset", "InstanceReset", 33, -1},        // cmp dl,6
    {"LoopB", "InstanceLoopB", 17, -1},        // cmp eax,[esp]
    {"LoopB236", "InstanceLoopB", 8, 0xF0},    // add esi,240: matches the pattern, fails the check
};

TEST(BrokenAnchor, LeavesTheInstancesPatchFailedAndItsCodeAlone)
{
    const TBrokenCase* c = nullptr;
    for (const auto& k : kBroken)
        if (IsCase(k.Name)) c = &k;
    if (!c && !IsCase("Write")) GTEST_SKIP() << "runs with BREVANTO_GENINST_CASE set to a case";
    if (c) {
        uint8_t* at = Routine(c->Routine) + c->Offset;
        std::vector<std::vector<uint8_t>> broken;
        {
            TBrokenByte b = c->Value < 0 ? TBrokenByte(at) : TBrokenByte(at, static_cast<uint8_t>(c->Value));
            broken = SiteCode();
            CompilerGenInstantiateOpt::InstallGenericInstances(LoadStandIn(kDcc));
            EXPECT_EQ(SiteCode(), broken) << "nothing written";
        }
    } else {
        const int writes = InstallWithFailingWrite([] { CompilerGenInstantiateOpt::InstallGenericInstances(LoadStandIn(kDcc)); }, 5);
        EXPECT_EQ(writes, 5);
        EXPECT_EQ(SiteCode(), g_before) << "the writes before the failing one put back";
    }
    EXPECT_EQ(PatchState(kId), "failed ");
    const std::vector<TOutcome> again = RunAll();
    for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].Answers, g_host[i].Answers) << kScenarios[i].Name;
}

}  // namespace
