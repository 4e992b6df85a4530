// The linker's generics matching and its allocator on the stand-in compiler: each workload runs on
// the unpatched linker, then the patch is installed and it runs again with the same data. With
// BREVANTO_GENERICS_CASE set, one anchor byte is broken first (or a 256-chain table is held) instead,
// one process per case: the patch stays failed, its code unchanged, and the linker works as before.
#include "patches/compiler/CompilerLinkerGenericsMatchOptimization.h"
#include "registry/PatchRegistry.h"
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

const wchar_t kDcc[] = L"dcc140.dll";

const char* Case() { return std::getenv("BREVANTO_GENERICS_CASE"); }
bool IsCase(const char* Name) { return Case() && std::strcmp(Case(), Name) == 0; }

template <typename F>
F Dcc(const char* Name)
{
    F f = StandIn<F>(kDcc, Name);
    if (!f) ADD_FAILURE() << "missing export " << Name;
    return f;
}

// ---- Generics matches and the allocator ---------------------------------------------------------------

// Generic instance names, each several times, with case variants (other names to the linker, the
// same chain to the identifier hash) and names whose NameHashBytes collide.
std::vector<std::string> GenericNames()
{
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) {
        const int k = (i * 7919) % 1000;
        char name[64];
        std::snprintf(name, sizeof name, i % 5 == 4 ? "tlist<tpair%d>.add" : "TList<TPair%d>.Add", k);
        names.push_back(name);
    }
    names.push_back("A");
    names.push_back("a");
    names.push_back("A");
    return names;
}

std::vector<int> LinkGenerics(int* Found)
{
    const std::vector<std::string> names = GenericNames();
    std::vector<const char*> p;
    for (const auto& n : names) p.push_back(n.c_str());
    std::vector<int> match(names.size());
    *Found = Dcc<int (*)(const char* const*, int, int*)>("StandInLinkGenerics")(p.data(), static_cast<int>(p.size()), match.data());
    return match;
}

struct TAllocCase {
    uint32_t Size, Top, Limit;
    bool Sound;  // the host's fast path answers right (Size mod 4 = 0, Size <= Top)
};
const TAllocCase kAllocs[] = {
    {16, 0x1000, 0x800, true},          {0x800, 0x1000, 0x800, true},   // down to the limit exactly
    {0x804, 0x1000, 0x800, true},       {0, 0x1000, 0x1000, true},      // below the limit: a new chunk
    {6, 0x1000, 0x800, false},          {0x2001, 0x1000, 0, false},     // not a multiple of 4
    {0x2000, 0x1000, 0, false},         {0xFFFFFFF0u, 0x10, 0, false},  // above the top: must not wrap
    {0x20, 0x80000010u, 0x7FFFFF00u, true}, {0x10, 0x80000000u, 0x7FFFFFF0u, true},  // across 2 GiB
};

struct TAllocRun {
    uint32_t Result, Top, Limit;
    long Slow, Assertions;
};

std::vector<TAllocRun> AllocAll(bool SoundOnly)
{
    auto alloc = Dcc<void* (*)(uint32_t, uint32_t, uint32_t, uint32_t*)>("StandInLinkerAlloc");
    std::vector<TAllocRun> runs;
    for (const TAllocCase& c : kAllocs) {
        TAllocRun r{};
        if (SoundOnly && !c.Sound) {
            runs.push_back(r);
            continue;
        }
        const long slow = Counter(kDcc, "LinkerSlowAllocs"), asserts = Counter(kDcc, "LinkerAssertions");
        uint32_t after[2];
        r.Result = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(alloc(c.Size, c.Top, c.Limit, after)));
        r.Top = after[0];
        r.Limit = after[1];
        r.Slow = Counter(kDcc, "LinkerSlowAllocs") - slow;
        r.Assertions = Counter(kDcc, "LinkerAssertions") - asserts;
        runs.push_back(r);
    }
    return runs;
}

uint8_t* GenericsRoutine(const char* Name) { return static_cast<uint8_t*>(Dcc<void* (*)(const char*)>("StandInGenericsRoutine")(Name)); }

// The five places the generics patch reads or writes, with the bytes compared before and after.
const struct {
    const char* Routine;
    int Size;
} kGenericsSites[] = {{"LinkerAlloc", 64}, {"LinkerAllocTable", 16}, {"LinkerSelectMatch", 35},
                      {"LinkerMatchGenerics_Loop1", 21}, {"LinkerMatchGenerics_Loop2", 27}};

std::vector<std::vector<uint8_t>> GenericsCode()
{
    std::vector<std::vector<uint8_t>> code;
    for (const auto& s : kGenericsSites) code.emplace_back(GenericsRoutine(s.Routine), GenericsRoutine(s.Routine) + s.Size);
    return code;
}

std::vector<int> g_hostMatches;
int g_hostFound = 0;
long g_hostSteps = 0;
std::vector<TAllocRun> g_hostAllocs;
std::vector<std::vector<uint8_t>> g_genericsBefore;

class GenericsEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NE(LoadStandIn(kDcc), nullptr);
        g_genericsBefore = GenericsCode();
        const long steps = Counter(kDcc, "LinkerChainSteps");
        g_hostMatches = LinkGenerics(&g_hostFound);
        g_hostSteps = Counter(kDcc, "LinkerChainSteps") - steps;
        g_hostAllocs = AllocAll(true);
        if (Case()) return;  // the cases install by themselves
        CompilerLinkerGenericsMatchOptimization::InstallGenericsMatch(LoadStandIn(kDcc));
    }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new GenericsEnvironment);

#define SKIP_IN_CASES() \
    if (Case()) GTEST_SKIP() << "a broken-anchor process"

TEST(GenericsMatch, HostMatchesEachNameToItsFirstEntry)
{
    SKIP_IN_CASES();
    const std::vector<std::string> names = GenericNames();
    ASSERT_EQ(g_hostMatches.size(), names.size());
    EXPECT_EQ(g_hostFound, static_cast<int>(names.size())) << "every symbol's entry found again";
    for (size_t i = 0; i < names.size(); ++i) {
        const int m = g_hostMatches[i];
        ASSERT_GE(m, 0) << i;
        EXPECT_EQ(names[static_cast<size_t>(m)], names[i]) << i;
        EXPECT_LE(m, static_cast<int>(i)) << "the first entry of the name";
    }
}

TEST(GenericsMatch, PatchedLinkMatchesTheSameWithFewerChainSteps)
{
    SKIP_IN_CASES();
    EXPECT_EQ(PatchState(L"Compiler.Linker.GenericsMatch"), "applied");
    uint32_t size = 0;
    std::memcpy(&size, GenericsRoutine("LinkerAllocTable") + 1, 4);
    EXPECT_EQ(size, 0x80000u);
    const long steps = Counter(kDcc, "LinkerChainSteps");
    int found = 0;
    EXPECT_EQ(LinkGenerics(&found), g_hostMatches);
    EXPECT_EQ(found, g_hostFound);
    EXPECT_LT(Counter(kDcc, "LinkerChainSteps") - steps, g_hostSteps / 2);
    EXPECT_EQ(Dcc<void* (*)()>("StandInLinkerMatchTable")(), nullptr);
    // A symbol never selected is not found in the wide table either.
    Dcc<void (*)()>("StandInLinkerBeginGenerics")();
    EXPECT_EQ(Dcc<void* (*)(const char*)>("StandInLinkerLookUpStranger")("TList<TPair1>.Add"), nullptr);
    Dcc<void (*)()>("StandInLinkerEndGenerics")();
}

// Sound requests answer as the host; the rest (size not a multiple of 4, size above the top) go to
// the slow routine, which asserts where the host asserted and never hands out a wrapped address.
TEST(GenericsMatch, AllocatorTakesTheFastPathOnlyWhenSound)
{
    SKIP_IN_CASES();
    const std::vector<TAllocRun> patched = AllocAll(false);
    for (size_t i = 0; i < patched.size(); ++i) {
        SCOPED_TRACE(i);
        const TAllocCase& c = kAllocs[i];
        const TAllocRun& p = patched[i];
        const bool fast = c.Sound && c.Top - c.Size >= c.Limit;
        EXPECT_EQ(p.Slow, fast ? 0 : 1);
        EXPECT_EQ(p.Assertions, (c.Size & 3) ? 1 : 0);
        if (fast) {
            EXPECT_EQ(p.Result, c.Top - c.Size);
            EXPECT_EQ(p.Top, c.Top - c.Size);
        }
        if (c.Sound) {
            EXPECT_EQ(p.Slow, g_hostAllocs[i].Slow);
            EXPECT_EQ(p.Assertions, g_hostAllocs[i].Assertions);
            if (fast) {
                EXPECT_EQ(p.Result, g_hostAllocs[i].Result);
            }
        }
        if (!fast && c.Size <= 0x40000000u) {
            EXPECT_NE(p.Result, 0u);
            EXPECT_GE(p.Result, p.Limit) << "inside the new chunk";
        }
        if (c.Size > 0x40000000u) {
            EXPECT_EQ(p.Result, 0u) << "the linker's own error";
        }
    }
}

// ---- Broken anchors -------------------------------------------------------------------------------

struct TAnchorCase {
    const char* Name;
    const char* Routine;
    int Offset;
};
const TAnchorCase kGenericsCases[] = {
    {"GenericsAlloc", "LinkerAlloc", 4},                  // test bl,3
    {"GenericsTable", "LinkerAllocTable", 2},             // mov eax,$400
    {"GenericsSelect", "LinkerSelectMatch", 20},          // movzx esi,byte [edi+2]
    {"GenericsLoop1", "LinkerMatchGenerics_Loop1", 16},   // cmp edx,$100
    {"GenericsLoop2", "LinkerMatchGenerics_Loop2", 22},   // cmp edi,$100
};

// A broken anchor, or a 256-chain table the linker holds at installation: the patch stays failed
// and writes nothing.
TEST(BrokenAnchor, LeavesTheGenericsPatchFailedAndItsCodeAlone)
{
    const TAnchorCase* c = nullptr;
    for (const auto& k : kGenericsCases)
        if (IsCase(k.Name)) c = &k;
    if (!c && !IsCase("GenericsTableExists")) GTEST_SKIP() << "runs with BREVANTO_GENERICS_CASE set to a generics case";
    if (c) {
        TBrokenByte broken(GenericsRoutine(c->Routine) + c->Offset);
        CompilerLinkerGenericsMatchOptimization::InstallGenericsMatch(LoadStandIn(kDcc));
    } else {
        Dcc<void (*)()>("StandInLinkerBeginGenerics")();
        CompilerLinkerGenericsMatchOptimization::InstallGenericsMatch(LoadStandIn(kDcc));
        Dcc<void (*)()>("StandInLinkerEndGenerics")();
    }
    EXPECT_EQ(PatchState(L"Compiler.Linker.GenericsMatch"), "failed ");
    EXPECT_EQ(GenericsCode(), g_genericsBefore);
    int found = 0;
    EXPECT_EQ(LinkGenerics(&found), g_hostMatches);
}

}  // namespace
