// The unit-list patches installed on the stand-in compiler: what they write, that the replacements
// answer as the compiler's own routines did on the same workloads, and the cases where they differ
// on purpose or guard against freed units.
#include "tests/patches_compiler/DccStandIn.h"
#include "tests/patches_compiler/Scenarios.h"

#include "delphi/HostSeh.h"
#include "patches/compiler/CompilerOptimization.h"
#include "registry/PatchRegistry.h"
#include "standin/dcc140/Compiler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>

// Every C++ allocation of this process is counted, so a test can tell what a faulting host call
// left behind in a frame that was unwound without its destructors.
namespace {
volatile LONG g_liveAllocations = 0;
}

void* operator new(std::size_t size)
{
    void* p = HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
    if (!p) throw std::bad_alloc();
    InterlockedIncrement(&g_liveAllocations);
    return p;
}

void operator delete(void* p) noexcept
{
    if (!p) return;
    InterlockedDecrement(&g_liveAllocations);
    HeapFree(GetProcessHeap(), 0, p);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

const struct {
    const wchar_t* Id;
    const wchar_t* Description;
} kPatches[] = {
    {L"Compiler.GetSymtabOfUnit", L"Compiler optimizations (FastUnitSearch)"},
    {L"Compiler.UnlinkImports", L"Compiler optimizations (UnlinkImports)"},
    {L"Compiler.ResetUnits", L"Compiler optimizations (UnitReset)"},
    {L"Compiler.KibitzCompilerImplUnitReset", L"Compiler optimizations (KibitzCompilerImplUnitReset)"},
    {L"Compiler.UnitFreeAll", L"Compiler optimizations (UnitFreeAll)"},
    {L"Compiler.UnitFindByAlias", L"Compiler optimizations (UnitFindByAlias)"},
};

bool InPluginImage(const uint8_t* target)
{
    MEMORY_BASIC_INFORMATION mbi{};
    VirtualQuery(target, &mbi, sizeof mbi);
    return mbi.AllocationBase == GetModuleHandleW(nullptr);
}

const uint8_t* RelTarget(const uint8_t* op)
{
    int32_t d;
    std::memcpy(&d, op + 1, 4);
    return op + 5 + d;
}

// A run of units loaded as one chain with its own symbol-table entry.
TUnitChain* LoadRun(std::initializer_list<TUnit*> units, int value)
{
    std::vector<TUnit*> v(units);
    return StandInAppendRun(v.data(), static_cast<int>(v.size()), value, 1);
}

class UnitListPatches : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (HostResults().empty()) GTEST_SKIP() << "broken-anchor run";
        StandInClearProject();
    }
    void TearDown() override { StandInClearProject(); }
};

TEST_F(UnitListPatches, AllSixAreApplied)
{
    std::wstring report = GetPatchReport(false);
    for (const auto& p : kPatches) {
        std::wstring line = std::wstring(L"applied: ") + p.Description + L" [" + p.Id + L"]";
        EXPECT_NE(report.find(line), std::wstring::npos) << "missing: " << std::string(line.begin(), line.end());
    }
}

// Entries become jumps into the plug-in; each loop start becomes a call, NOPs and a short jump
// behind the loop. Every other byte stays.
TEST_F(UnitListPatches, WritesOnlyTheEntryJumpsAndLoopStarts)
{
    struct Expect {
        size_t At;                 // where the write starts in the routine
        std::vector<int> Written;  // bytes after the E9/E8 rel32 (-1: the rel32)
    };
    auto expect = [](const char* routine) -> Expect {
        if (!std::strcmp(routine, "ResetUnits")) return {1, {0x90, 0x90, 0x90, 0xEB}};
        if (!std::strcmp(routine, "KibitzResetImplUnits")) return {2, {0x90, 0x90, 0x90, 0xEB}};
        if (!std::strcmp(routine, "FreeAllUnits")) return {1, {0xEB, 0x0B}};
        return {0, {}};
    };
    const auto& sites = CodeSites();
    for (size_t i = 0; i < sites.size(); ++i) {
        SCOPED_TRACE(sites[i].Routine);
        const std::vector<uint8_t>& before = CodeBefore()[i];
        std::vector<uint8_t> now = CurrentCode(sites[i].Routine);
        const auto* code = static_cast<const uint8_t*>(StandInRoutine(sites[i].Routine));
        Expect e = expect(sites[i].Routine);
        bool isLoop = !e.Written.empty();
        EXPECT_EQ(now[e.At], isLoop ? 0xE8 : 0xE9);
        EXPECT_TRUE(InPluginImage(RelTarget(code + e.At)));
        size_t end = e.At + 5 + e.Written.size();
        for (size_t k = 0; k < e.Written.size(); ++k) EXPECT_EQ(now[e.At + 5 + k], e.Written[k]);
        for (size_t k = 0; k < now.size(); ++k) {
            if (k >= e.At && k < end) continue;
            EXPECT_EQ(now[k], before[k]) << "byte " << k;
        }
    }
}

TEST_F(UnitListPatches, ReplacementsAnswerAsTheCompilerDid)
{
    const auto& scenarios = Scenarios();
    ASSERT_EQ(HostResults().size(), scenarios.size());
    for (size_t i = 0; i < scenarios.size(); ++i) {
        SCOPED_TRACE(scenarios[i].Name + " seed " + std::to_string(scenarios[i].Seed));
        EXPECT_EQ(scenarios[i].Run(scenarios[i].Seed), HostResults()[i]);
    }
}

// The code after each rewritten loop reads the registers the loop left: ESI = nil after the reset
// loops (returned by the stand-in routines), EAX = 0 after the free-all loop (the number of
// symbol-table entries the code after it keeps).
TEST_F(UnitListPatches, LoopsLeaveTheRegistersTheCodeAfterThemReads)
{
    StandInBuildProject(40, 3, 5, 0);
    for (TUnit* U : ListUnits()) U->State = 5;
    EXPECT_EQ(StandInResetUnits(), nullptr);
    StandInBuildProject(40, 3, 6, 0);
    EXPECT_EQ(StandInKibitzResetImplUnits(), nullptr);
    ASSERT_GT(StandInSymtab()->Count, 0);
    StandInFreeAllUnits();
    EXPECT_EQ(StandInSymtab()->Count, 0);
    EXPECT_EQ(StandInLiveUnits(), 0);
}

// A unit reset that raises must not leave the unlinking switched off for the rest of the session.
TEST_F(UnitListPatches, FaultDuringResetLeavesUnlinkingOn)
{
    TUnit* X = StandInNewUnit("X", 1, 4, 0);
    TUnit* bad = StandInNewUnit("Bad", 2, 5, 0);
    TUnit* user = StandInNewUnit("User", 3, 4, 0);
    LoadRun({X, bad, user}, 1);
    TUnitUsesEntry* e = StandInAddUses(user, X);
    TUnitChain* chain = StandInUnit(bad)->Chain;
    StandInUnit(bad)->Chain = reinterpret_cast<TUnitChain*>(0x10);  // releasing it faults
    EXPECT_FALSE(FaultGuard([] { StandInResetUnits(); }));
    StandInUnit(bad)->Chain = chain;
    StandInUnlinkImports(X);
    EXPECT_EQ(e->UsedUnit, nullptr);
}

// ResetUnit raising unwinds through the reset replacement without running its destructors: the
// candidate array is released on that path as well.
TEST_F(UnitListPatches, FaultDuringResetReleasesTheCandidates)
{
    TUnit* first = StandInNewUnit("First", 1, 5, 0);
    TUnit* bad = StandInNewUnit("Bad", 2, 5, 0);
    LoadRun({first, bad}, 1);
    TUnitChain* chain = StandInUnit(bad)->Chain;
    StandInUnit(bad)->Chain = reinterpret_cast<TUnitChain*>(0x10);  // releasing it faults
    ResetUnitNameDictionary();  // its arrays as the reset leaves them, so only a leak shows
    LONG before = g_liveAllocations;
    EXPECT_FALSE(FaultGuard([] { StandInResetUnits(); }));
    EXPECT_EQ(g_liveAllocations - before, 0);
    StandInUnit(bad)->Chain = chain;
}

TUnit* g_removed = nullptr;
int g_beforeReset = 0;

TEST_F(UnitListPatches, HookSlotsAreCalled)
{
    UnitRemovedHook = [](PUnit U) { g_removed = U; };
    BeforeResetUnitsHook = [] { ++g_beforeReset; };
    TUnit* u = StandInNewUnit("U", 1, 4, 0);
    LoadRun({u}, 1);
    NotifyUnitRemoved(u);
    StandInResetUnits();
    UnitRemovedHook = nullptr;
    BeforeResetUnitsHook = nullptr;
    EXPECT_EQ(g_removed, u);
    EXPECT_EQ(g_beforeReset, 1);
}

TEST_F(UnitListPatches, UnlinkDropsStateEightUsersAndStopsOnCycles)
{
    TUnit* X = StandInNewUnit("Target", 0, 4, 0);
    TUnit* A = StandInNewUnit("A", 1, 8, 0);
    TUnit* B = StandInNewUnit("B", 2, 8, 0);
    TUnit* C = StandInNewUnit("C", 3, 4, 0);
    TUnit* F = StandInNewUnit("TARGET", 4, 6, 0x6000);
    TUnit* G = StandInNewUnit("Other", 5, 6, 0x6000);
    LoadRun({X, A, B, C, F, G}, 1);
    TUnitUsesEntry* aX = StandInAddUses(A, X);
    TUnitUsesEntry* aB = StandInAddUses(A, B);
    TUnitUsesEntry* bA = StandInAddUses(B, A);
    TUnitUsesEntry* cA = StandInAddUses(C, A);
    TUnitUsesEntry* gX = StandInAddUses(G, X);
    StandInUnlinkImports(X);
    struct {
        TUnitUsesEntry* Entry;
        bool Cleared;
    } const entries[] = {{aX, true}, {aB, true}, {bA, true}, {cA, true}, {gX, true}};
    for (const auto& e : entries) EXPECT_EQ(e.Entry->UsedUnit == nullptr, e.Cleared);
    struct {
        TUnit* U;
        int State;
        int Flags;
    } const units[] = {{A, 4, 0}, {B, 4, 0}, {C, 4, 0}, {F, 6, 0x2000}, {G, 6, 0x6000}};
    for (const auto& u : units) {
        EXPECT_EQ(u.U->State, u.State) << StandInUnitId(u.U);
        EXPECT_EQ(u.U->Flags, u.Flags) << StandInUnitId(u.U);
    }
}

// The one-entry cache: U then U.Next of the same run is answered without a search; after the last
// unit of a run the search starts at the following entry and wraps to entry 0.
TEST_F(UnitListPatches, SymtabCacheAnswersTheSequentialCase)
{
    TUnit* b1 = StandInNewUnit("B1", 1, 4, 0);
    TUnit* b2 = StandInNewUnit("B2", 2, 4, 0);
    LoadRun({b1, b2}, 200);  // entry 0
    TUnit* a1 = StandInNewUnit("A1", 3, 4, 0);
    TUnit* a2 = StandInNewUnit("A2", 4, 4, 0);
    TUnit* a3 = StandInNewUnit("A3", 5, 4, 0);
    LoadRun({a1, a2, a3}, 100);  // entry 1
    // B moves behind A in the list; its run and entry stay: list A1 A2 A3 B1 B2, entries B, A.
    StandInRemoveUnit(b1);
    StandInRemoveUnit(b2);
    StandInAppendUnit(b1);
    StandInAppendUnit(b2);

    struct {
        TUnit* U;
        int Value;
        int Searches;  // search passes this call makes
    } const steps[] = {
        {nullptr, -1, 0},
        {a1, 100, 1},
        {a2, 100, 0},
        {a3, 100, 0},  // the last unit of its run: found, since equality is tested first
        {a3, 100, 0},
        {b1, 200, 2},  // after the last unit of a run: from the next entry, then wrapping to 0
        {b2, 200, 0},
        {a1, 100, 1},
        {nullptr, -1, 0},
        {a2, 100, 0},  // nil left the cache alone
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.U ? StandInUnitId(s.U) : -1);
        long long searches = GetUnitIndexStats().SymtabSearches;
        EXPECT_EQ(StandInGetSymtabOfUnit(s.U), s.Value);
        EXPECT_EQ(GetUnitIndexStats().SymtabSearches - searches, s.Searches);
    }
}

// A unit's memory used again for another unit must not get the old unit's answer: removal clears
// the cache (through RemoveUnit and through NotifyUnitRemoved).
TEST_F(UnitListPatches, RemovedUnitIsForgottenBeforeItsMemoryIsReused)
{
    for (bool throughNotify : {false, true}) {
        SCOPED_TRACE(throughNotify ? "NotifyUnitRemoved" : "RemoveUnit");
        StandInClearProject();
        TUnit* x = StandInNewUnit("X", 1, 4, 0);
        TUnit* u = StandInNewUnit("U", 2, 4, 0);
        TUnit* y = StandInNewUnit("Y", 3, 4, 0);
        TUnitChain* first = LoadRun({x, u, y}, 10);
        ASSERT_EQ(StandInGetSymtabOfUnit(u), 10);
        // U leaves the list and its run; its record comes back as a new unit in a run of its own.
        if (throughNotify) {
            x->Next = y;
            NotifyUnitRemoved(u);
        } else {
            ASSERT_TRUE(StandInRemoveUnit(u));
        }
        ASSERT_EQ(first->FirstUnit, x);
        u->Next = nullptr;
        StandInAppendRun(&u, 1, 20, 1);
        EXPECT_EQ(StandInGetSymtabOfUnit(u), 20);
    }
}

// The guards stay: a cached unit whose memory is gone faults, and the search answers instead.
TEST_F(UnitListPatches, SymtabCacheSurvivesAFreedUnit)
{
    auto* page = static_cast<TUnit*>(VirtualAlloc(nullptr, sizeof(TUnit), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(page, nullptr);
    TUnit* a = StandInNewUnit("A", 1, 4, 0);
    TUnit* b = StandInNewUnit("B", 2, 4, 0);
    TUnitChain* gone = LoadRun({page}, 5);
    LoadRun({a, b}, 6);
    ASSERT_EQ(StandInGetSymtabOfUnit(page), 5);
    // Taken out behind the compiler's back, then released: the cache still points at it.
    *StandInUnitListHead() = a;
    gone->FirstUnit = gone->LastUnit = nullptr;
    VirtualFree(page, 0, MEM_RELEASE);
    EXPECT_EQ(StandInGetSymtabOfUnit(b), 6);
    EXPECT_EQ(StandInGetSymtabOfUnit(a), 6);
}

// A unit released behind the dictionary's back faults in the look-up; the dictionary is rebuilt
// from the list and answers from it.
TEST_F(UnitListPatches, NameDictionarySurvivesAFreedUnit)
{
    auto* page = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(page, nullptr);
    auto* ghost = reinterpret_cast<TUnit*>(page);
    auto* sym = reinterpret_cast<TSymbol*>(page + 2048);
    std::strcpy(sym->Name, "Ghost");
    ghost->NameSym = sym;
    TUnit* a = StandInNewUnit("A", 1, 4, 0);
    LoadRun({a, ghost}, 1);
    ASSERT_EQ(StandInFindUnitByName("Ghost"), ghost);
    long long rebuilds = GetUnitIndexStats().DictionaryRebuilds;
    a->Next = nullptr;
    *StandInUnitListTail() = a;
    VirtualFree(page, 0, MEM_RELEASE);
    EXPECT_EQ(StandInFindUnitByName("Ghost"), nullptr);
    EXPECT_EQ(GetUnitIndexStats().DictionaryRebuilds, rebuilds + 1);
    EXPECT_EQ(StandInFindUnitByName("A"), a);
}

TEST_F(UnitListPatches, NameDictionaryFollowsTheList)
{
    StandInBuildProject(60, 2, 9, 0);
    const char* name = StandInProjectUnitName(40);
    ASSERT_EQ(StandInUnitId(StandInFindUnitByName(name)), 40);
    auto rebuilds = [] { return GetUnitIndexStats().DictionaryRebuilds; };

    long long r = rebuilds();
    TUnit* u = UnitById(40);
    StandInRemoveUnit(u);  // one removal, then the same unit back: still indexed
    StandInAppendUnit(u);
    EXPECT_EQ(StandInUnitId(StandInFindUnitByName(name)), 40);
    EXPECT_EQ(rebuilds(), r);

    StandInRemoveUnit(UnitById(41));  // two different removals between look-ups
    StandInRemoveUnit(UnitById(42));
    EXPECT_EQ(StandInFindUnitByName(StandInProjectUnitName(41)), nullptr);
    EXPECT_EQ(rebuilds(), r + 1);

    ResetUnitNameDictionary();  // stale: "System" is found by a walk, without a rebuild
    EXPECT_EQ(StandInUnitId(StandInFindUnitByName("system")), 0);
    EXPECT_EQ(StandInUnitId(StandInFindUnitByName("Variants")), 2);
    EXPECT_EQ(rebuilds(), r + 1);
    EXPECT_EQ(StandInUnitId(StandInFindUnitByName(name)), 40);
    EXPECT_EQ(rebuilds(), r + 2);
}

// A unit that leaves (through RemoveUnit or NotifyUnitRemoved) and whose record comes back as a
// unit of another name is not taken for the unit the dictionary knew; the next unit of the old name
// answers for it.
TEST_F(UnitListPatches, NameDictionaryDoesNotTakeAReusedRecordForTheRemovedUnit)
{
    for (bool throughNotify : {false, true}) {
        SCOPED_TRACE(throughNotify ? "NotifyUnitRemoved" : "RemoveUnit");
        StandInClearProject();
        TUnit* sys = StandInNewUnit("System", 0, 4, 0);
        TUnit* old = StandInNewUnit("Old", 1, 4, 0);
        TUnit* later = StandInNewUnit("OLD", 2, 4, 0);
        TUnit* spare = StandInNewUnit("New", 3, 4, 0);  // lends its name to the reused record
        LoadRun({sys, old, later}, 1);
        ASSERT_EQ(StandInFindUnitByName("old"), old);
        if (throughNotify) {
            sys->Next = later;
            NotifyUnitRemoved(old);
        } else {
            ASSERT_TRUE(StandInRemoveUnit(old));
        }
        std::swap(old->NameSym, spare->NameSym);
        std::swap(old->NameHash, spare->NameHash);
        StandInAppendUnit(old);
        EXPECT_EQ(StandInFindUnitByName("New"), old);
        EXPECT_EQ(StandInFindUnitByName("Old"), later);
        StandInResetUnit(spare);
    }
}

TEST_F(UnitListPatches, NameDictionaryKeepsTheFirstOfTwoNamesAndFoldsCase)
{
    TUnit* first = StandInNewUnit("Twice", 1, 4, 0);
    TUnit* second = StandInNewUnit("TWICE", 2, 4, 0);
    TUnit* wide = StandInNewUnit("\xC3\x9Cnit", 3, 4, 0);  // "Ünit"
    LoadRun({first, second, wide}, 1);
    struct {
        const char* Name;
        TUnit* Expected;
    } const cases[] = {
        {"Twice", first}, {"twice", first}, {"\xC3\x9Cnit", wide}, {"\xC3\x9CNIT", wide},
        {"\xC3\xBCnit", nullptr},  // the compiler's comparison folds ASCII letters only
        {"Twice2", nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(StandInFindUnitByName(c.Name), c.Expected) << c.Name;
}

TEST_F(UnitListPatches, FindUnitByNameWConvertsToUtf8AndFollowsAliases)
{
    StandInBuildProject(60, 2, 3, ProjectWideNames | ProjectAliases);
    struct {
        const wchar_t* Name;
        int Id;
    } const cases[] = {
        {L"\u00DCnit0014", 14},                                 // "Ünit0014"
        {L"\u041C\u043E\u0434\u0443\u043B\u044C7", 7},          // "Модуль7", no 8-bit code page has it with "Ü"
        {L"unit0004", 4},
        {L"Alias13", 13},
        {L"SysInit", 1},
        {L"Nowhere", -1},
        {L"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(StandInUnitId(FindUnitByNameW(c.Name)), c.Id);
}

// "System" and "SysInit" are passed over once each; a second unit of either name is reset like any
// other (the compiler's own loop passes over every unit of those names).
TEST_F(UnitListPatches, ImplementationUnitResetSkipsSystemAndSysInitOnce)
{
    TUnit* sys = StandInNewUnit("System", 1, 6, 0);
    TUnit* sysInit = StandInNewUnit("SysInit", 2, 6, 0);
    TUnit* sys2 = StandInNewUnit("system", 3, 6, 0);
    TUnit* kept = StandInNewUnit("Kept", 4, 6, 0);
    TUnit* lost = StandInNewUnit("Lost", 5, 6, 0);
    TUnit* low = StandInNewUnit("Low", 6, 4, 0);
    LoadRun({sys, sysInit, sys2, kept, lost, low}, 1);
    TUnit* gone = StandInNewUnit("Gone", 7, 4, 0);  // never in the list
    for (TUnit* U : {sys, sysInit, sys2}) StandInAddUses(U, gone);
    StandInAddUses(kept, sys);
    StandInAddUses(lost, sys);
    StandInAddUses(lost, gone);
    StandInAddUses(low, kept);
    StandInKibitzResetImplUnits();
    struct {
        TUnit* U;
        int State;
        bool UsesCleared;
    } const cases[] = {
        {sys, 6, false}, {sysInit, 6, false}, {sys2, 5, true}, {kept, 6, false}, {lost, 5, true}, {low, 4, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.U->State, c.State) << StandInUnitId(c.U);
        EXPECT_EQ(c.U->FirstUses->UsedUnit == nullptr, c.UsesCleared) << StandInUnitId(c.U);
    }
    StandInResetUnit(gone);
}

}  // namespace
