// The differential workloads, and the test environment that runs them on the unpatched compiler and
// then installs the unit-list patches (a process can install them only once).
#include "tests/patches_compiler/Scenarios.h"

#include "tests/patches_compiler/DccStandIn.h"

#include "patches/compiler/CompilerOptimization.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <utility>

namespace {

std::string Shot()
{
    std::string s;
    char buf[48];
    for (const TUnitShot& u : SnapshotList()) {
        std::snprintf(buf, sizeof buf, "%d:%d:%X[", u.Id, u.State, u.Flags);
        s += buf;
        for (int id : u.Uses) {
            std::snprintf(buf, sizeof buf, "%d,", id);
            s += buf;
        }
        s += "] ";
    }
    return s;
}

std::string Num(const char* what, long long v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s=%lld ", what, v);
    return buf;
}

std::string IdOf(TUnit* U) { return Num("u", U ? StandInUnitId(U) : -1); }

// Units of a generated project unlinked one after another (those whose id is Pick modulo Every),
// the list after each.
std::string UnlinkSome(int Units, int Uses, int Every, int Pick, unsigned Seed, int Options)
{
    StandInBuildProject(Units, Uses, Seed, Options);
    std::string r;
    for (TUnit* U : ListUnits())
        if (StandInUnitId(U) % Every == Pick) {
            StandInUnlinkImports(U);
            r += Shot() + "| ";
        }
    StandInClearProject();
    return r;
}

// A unit that uses a unit that is then unlinked: cycles, users in state 8, names shared by
// flagged units.
std::string UnlinkImportsScenario(unsigned seed)
{
    return UnlinkSome(120, 6, 9, 4, seed, ProjectDuplicateNames | ProjectWideNames);
}

// Large enough that the reverse index takes node blocks from the heap (more than 4096 references
// to units that can be unlinked), with bucket chains of three and more units.
std::string LargeUnlinkScenario(unsigned seed) { return UnlinkSome(1000, 24, 199, 7, seed, ProjectDuplicateNames); }

// A small graph with a cycle of state-8 users: X is used by A (8), A and B (8) use each other,
// C (4) uses A, D (8) uses C; F shares X's name and is flagged $6000.
std::string UnlinkFixtureScenario(unsigned)
{
    TUnit* X = StandInNewUnit("Target", 0, 4, 0);
    TUnit* A = StandInNewUnit("A", 1, 8, 0);
    TUnit* B = StandInNewUnit("B", 2, 8, 0);
    TUnit* C = StandInNewUnit("C", 3, 4, 0);
    TUnit* D = StandInNewUnit("D", 4, 8, 0);
    TUnit* F = StandInNewUnit("TARGET", 5, 6, 0x6000);
    TUnit* G = StandInNewUnit("Other", 6, 6, 0x6000);
    TUnit* units[] = {X, A, B, C, D, F, G};
    StandInAppendRun(units, 7, 1, 1);
    StandInAddUses(A, X);
    StandInAddUses(A, B);
    StandInAddUses(B, A);
    StandInAddUses(C, A);
    StandInAddUses(D, C);
    StandInAddUses(G, X);
    StandInUnlinkImports(X);
    std::string r = Shot();
    StandInClearProject();
    return r;
}

std::string ResetSome(int Units, int Uses, unsigned Seed, int Options)
{
    StandInBuildProject(Units, Uses, Seed, Options);
    LONG before = StandInResetUnitCalls();
    TUnit* stopped = StandInResetUnits();
    std::string r = Num("esi", reinterpret_cast<intptr_t>(stopped)) + Num("resets", StandInResetUnitCalls() - before) +
                    Num("live", StandInLiveUnits()) + Shot();
    StandInClearProject();
    return r;
}

std::string ResetUnitsScenario(unsigned seed)
{
    return ResetSome(150, 8, seed, ProjectDuplicateNames | ProjectWideNames | ProjectAliases);
}

// As large as the large unlink workload.
std::string LargeResetScenario(unsigned seed) { return ResetSome(1000, 24, seed, ProjectDuplicateNames | ProjectWideNames); }

std::string KibitzResetScenario(unsigned seed)
{
    StandInBuildProject(100, 5, seed, ProjectDuplicateNames | ProjectWideNames);
    // Units taken out of the list without being released leave references to units not loaded.
    std::vector<TUnit*> taken;
    for (TUnit* U : ListUnits()) {
        int id = StandInUnitId(U);
        if (id > 2 && id % 7 == 3) {
            StandInRemoveUnit(U);
            taken.push_back(U);
        } else if (id % 13 == 5 && U->FirstUses && U->FirstUses->Next) {
            U->FirstUses->Next->UsedUnit = nullptr;
        }
    }
    TUnit* stopped = StandInKibitzResetImplUnits();
    std::string r = Num("esi", reinterpret_cast<intptr_t>(stopped)) + Shot();
    for (TUnit* U : taken) StandInAppendUnit(U);
    StandInClearProject();
    return r;
}

std::string FreeAllScenario(unsigned seed)
{
    StandInBuildProject(80, 4, seed, ProjectDuplicateNames);
    LONG before = StandInResetUnitCalls();
    StandInFreeAllUnits();
    // The code after the loop releases the symbol tables from the index the loop leaves in EAX.
    std::string r = Num("resets", StandInResetUnitCalls() - before) + Num("live", StandInLiveUnits()) +
                    Num("symtab", StandInSymtab()->Count) + Num("head", reinterpret_cast<intptr_t>(*StandInUnitListHead())) +
                    Num("tail", reinterpret_cast<intptr_t>(*StandInUnitListTail()));
    StandInClearProject();
    return r;
}

std::string LookUpAll(int units)
{
    std::string r;
    char name[96];
    for (int id = 0; id < units; ++id) {
        const char* n = StandInProjectUnitName(id);
        r += IdOf(StandInFindUnitByName(n));
        std::snprintf(name, sizeof name, "%s", n);
        for (char* p = name; *p; ++p) *p = static_cast<char>(id % 2 ? std::toupper(static_cast<unsigned char>(*p)) : std::tolower(static_cast<unsigned char>(*p)));
        r += IdOf(StandInFindUnitByName(name));
        std::snprintf(name, sizeof name, "Alias%d", id);
        r += IdOf(StandInFindUnitByName(StandInResolveUnitAlias(name)));
    }
    for (const char* n : {"System", "SYSINIT", "variants", "Missing", "", "Unit00", "\xC3\xBCnit0014", "\xC3\x9Cnit0014"})
        r += IdOf(StandInFindUnitByName(n));
    return r + "| ";
}

// Look-ups by name while the list changes under them: removals, re-appends, resets, new runs.
std::string LookUpScenario(unsigned seed)
{
    const int units = 200;
    StandInBuildProject(units, 4, seed, ProjectDuplicateNames | ProjectWideNames | ProjectAliases);
    std::string r = LookUpAll(units);
    TUnit* ten = UnitById(10);
    StandInRemoveUnit(ten);
    r += IdOf(StandInFindUnitByName(StandInProjectUnitName(10)));
    StandInAppendUnit(ten);
    r += LookUpAll(units);
    TUnit* a = UnitById(20);
    TUnit* b = UnitById(30);
    StandInRemoveUnit(a);
    StandInRemoveUnit(b);
    r += IdOf(StandInFindUnitByName("System")) + LookUpAll(units);
    StandInAppendUnit(a);
    StandInAppendUnit(b);
    for (TUnit* U : ListUnits())
        if (StandInUnitId(U) % 4 == 1) U->State = 5;
    StandInResetUnits();
    r += LookUpAll(units);
    TUnit* run1[] = {StandInNewUnit("Fresh1", 1001, 4, 0), StandInNewUnit("Unit0004", 1002, 4, 0)};
    StandInAppendRun(run1, 2, 77, 1);
    TUnit* run2[] = {StandInNewUnit("Fresh2", 1003, 4, 0), StandInNewUnit("fresh1", 1004, 4, 0)};
    StandInAppendRun(run2, 2, 78, 0);
    r += LookUpAll(units) + IdOf(StandInFindUnitByName("Fresh1")) + IdOf(StandInFindUnitByName("FRESH2"));
    StandInClearProject();
    return r;
}

// A unit taken out of the list and appended again while another unit has its name: the answer is
// the first unit of that name in the list. The seed picks the case; each case starts with the name
// look-ups in step with the list, and "System" heads the list so that the head never changes.
std::string MovedUnitScenario(unsigned which)
{
    TUnit* sys = StandInNewUnit("System", 0, 4, 0);
    TUnit* a = StandInNewUnit("Twice", 1, 4, 0);
    TUnit* b = StandInNewUnit("TWICE", 2, 4, 0);
    TUnit* other = StandInNewUnit("Other", 3, 4, 0);
    std::string r;
    auto find = [&r](const char* Name) { r += IdOf(StandInFindUnitByName(Name)); };
    auto load = [](std::vector<TUnit*> Units) { StandInAppendRun(Units.data(), static_cast<int>(Units.size()), 1, 1); };
    auto move = [](TUnit* U) {
        StandInRemoveUnit(U);
        StandInAppendUnit(U);
    };
    TUnit* unlisted = nullptr;
    switch (which) {
    case 0:  // both looked up before; the first moves behind the second, then the second behind it
        load({sys, a, b, other});
        find("twice");
        move(a);
        find("twice");
        move(b);
        find("Twice");
        break;
    case 1:  // the second appended after the last look-up
        load({sys, a, other});
        find("Twice");
        StandInAppendUnit(b);
        move(a);
        find("twice");
        break;
    case 2:  // both appended after the last look-up, the first moved behind the second
        load({sys, other});
        find("Other");
        StandInAppendUnit(a);
        StandInAppendUnit(b);
        move(a);
        find("twice");
        break;
    case 3:  // the second moves: still behind the first
        load({sys, a, b, other});
        find("twice");
        move(b);
        find("twice");
        break;
    case 4:  // appended again as the head of a run
        load({sys, a, b});
        find("twice");
        StandInRemoveUnit(a);
        load({a, other});
        find("twice");
        find("Other");
        break;
    case 5: {  // the record comes back as another unit: same address, another name
        load({sys, a, b});
        find("twice");
        StandInRemoveUnit(a);
        std::swap(a->NameSym, other->NameSym);
        std::swap(a->NameHash, other->NameHash);
        StandInAppendUnit(a);
        find("Other");
        find("twice");
        unlisted = other;
        break;
    }
    }
    StandInClearProject();
    if (unlisted) StandInResetUnit(unlisted);
    return r;
}

std::string SymtabScenario(unsigned seed)
{
    StandInBuildProject(300, 2, seed, 0);
    std::string r;
    LONG loads = StandInLoadUnitSymtabCalls();
    std::vector<TUnit*> units = ListUnits();
    for (TUnit* U : units) r += Num("", StandInGetSymtabOfUnit(U));
    for (auto it = units.rbegin(); it != units.rend(); ++it) r += Num("", StandInGetSymtabOfUnit(*it));
    for (size_t i = 0; i < units.size(); ++i) r += Num("", StandInGetSymtabOfUnit(units[(i * 37) % units.size()]));
    r += Num("nil", StandInGetSymtabOfUnit(nullptr));
    // Units leave and come back in runs of their own.
    for (TUnit* U : units)
        if (StandInUnitId(U) % 6 == 2) U->State = 5;
    StandInResetUnits();
    TUnit* back[] = {StandInNewUnit("Back1", 900, 4, 0x10), StandInNewUnit("Back2", 901, 4, 0)};
    StandInAppendRun(back, 2, 4242, 1);
    for (TUnit* U : ListUnits()) r += Num("", StandInGetSymtabOfUnit(U));
    r += Num("loads", StandInLoadUnitSymtabCalls() - loads) + Shot();
    StandInClearProject();
    return r;
}

std::string CompileScenario(unsigned)
{
    wchar_t line[160] = {};
    int rc = StandInCompileProject(400, 10, line, 160);
    std::wstring w(line);
    w = w.substr(0, w.find(L" ms="));  // the time differs, everything before it must not
    return Num("rc", rc) + std::string(w.begin(), w.end());
}

// ---- Environment ------------------------------------------------------------------------------------

std::vector<std::string> g_hostResults;
std::vector<std::vector<uint8_t>> g_codeBefore;

class UnitListEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        for (const TCodeSite& site : CodeSites()) g_codeBefore.push_back(CurrentCode(site.Routine));
        // The broken-anchor runs install against a changed compiler; they take no baseline.
        if (std::getenv("BREVANTO_DCC_CASE")) return;
        for (const TScenario& s : Scenarios()) g_hostResults.push_back(s.Run(s.Seed));
        CompilerOptimization::Initialize();
        RunDeferredInstallers();
    }
};

[[maybe_unused]] ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new UnitListEnvironment);

}  // namespace

const std::vector<TScenario>& Scenarios()
{
    static const std::vector<TScenario> all = {
        {"UnlinkImports", &UnlinkImportsScenario, 11},
        {"UnlinkImports", &UnlinkImportsScenario, 12},
        {"UnlinkFixture", &UnlinkFixtureScenario, 0},
        {"ResetUnits", &ResetUnitsScenario, 21},
        {"ResetUnits", &ResetUnitsScenario, 22},
        {"LargeUnlink", &LargeUnlinkScenario, 23},
        {"LargeReset", &LargeResetScenario, 24},
        {"KibitzReset", &KibitzResetScenario, 31},
        {"KibitzReset", &KibitzResetScenario, 32},
        {"FreeAll", &FreeAllScenario, 41},
        {"LookUp", &LookUpScenario, 51},
        {"LookUp", &LookUpScenario, 52},
        {"MovedUnit", &MovedUnitScenario, 0},
        {"MovedUnit", &MovedUnitScenario, 1},
        {"MovedUnit", &MovedUnitScenario, 2},
        {"MovedUnit", &MovedUnitScenario, 3},
        {"MovedUnit", &MovedUnitScenario, 4},
        {"MovedUnit", &MovedUnitScenario, 5},
        {"Symtab", &SymtabScenario, 61},
        {"Compile", &CompileScenario, 0},
    };
    return all;
}

const std::vector<std::string>& HostResults() { return g_hostResults; }

const std::vector<TCodeSite>& CodeSites()
{
    static const std::vector<TCodeSite> sites = {
        {"GetSymtabOfUnit", "Compiler.GetSymtabOfUnit"},
        {"UnlinkImports", "Compiler.UnlinkImports"},
        {"ResetUnits", "Compiler.ResetUnits"},
        {"KibitzResetImplUnits", "Compiler.KibitzCompilerImplUnitReset"},
        {"FreeAllUnits", "Compiler.UnitFreeAll"},
        {"AppendUnit", "Compiler.UnitFindByAlias"},
        {"RemoveUnit", "Compiler.UnitFindByAlias"},
        {"AppendUnitChain", "Compiler.UnitFindByAlias"},
        {"FindUnitByName", "Compiler.UnitFindByAlias"},
    };
    return sites;
}

std::vector<uint8_t> CurrentCode(const char* Routine)
{
    const auto* p = static_cast<const uint8_t*>(StandInRoutine(Routine));
    return p ? std::vector<uint8_t>(p, p + CodeSiteWindow) : std::vector<uint8_t>{};
}

const std::vector<std::vector<uint8_t>>& CodeBefore() { return g_codeBefore; }
