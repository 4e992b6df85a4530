// The symbol hash tables and the directive dictionary against the stand-in compiler's own SymLookup
// and FindDirective: every scenario runs before installation (the compiler's walks) and after (the
// tables), in one process, and must answer the same. Broken anchors and failed writes run one case
// per process (BREVANTO_SYM_CASE), since a patch registers once.
#include "tests/patches_compiler/DccStandIn.h"
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "engine/PatchWritesTesting.h"
#include "engine/Signatures.h"
#include "patches/compiler/CompilerCompDirectivesHash.h"
#include "patches/compiler/CompilerOptimization.h"
#include "patches/compiler/SymLookupHash.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* Case() { return std::getenv("BREVANTO_SYM_CASE"); }
bool IsCase(const char* Name) { return Case() && std::strcmp(Case(), Name) == 0; }

// ---- Scenarios -----------------------------------------------------------------------------------

// A unit appended to the list (freed with the project).
TUnit* Unit(const char* Name, int Id)
{
    TUnit* U = StandInNewUnit(Name, Id, 4, 0);
    StandInAppendUnit(U);
    return U;
}

struct TLookups {
    std::string Out;
    std::vector<TUnit*> Units;
    explicit TLookups(std::vector<TUnit*> Searched) : Units(std::move(Searched)) { Units.push_back(nullptr); }
    void Find(const char* Name)
    {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s=%d ", Name, StandInSymbolId(StandInSymLookup(Name, Units.data())));
        Out += buf;
    }
};

// Plain symbols, the ones SymLookup passes over ($40 clear, kind $19), a name whose 8-bit chain is
// empty in every unit, a name in a later unit only, private symbols of the first unit and of a later
// one, and two symbols of one name where the compiler rejects the first (the next stub's case).
std::string KindsScenario(unsigned)
{
    TUnit* a = Unit("First", 0);
    TUnit* b = Unit("Second", 1);
    StandInNewSymbol(a, "Plain", 5, 0x40, 0, 1);
    StandInNewSymbol(a, "NoFlag", 5, 0x00, 0, 2);
    StandInNewSymbol(a, "Hidden", 0x19, 0x40, 0, 3);
    StandInNewSymbol(b, "Hidden", 5, 0x40, 0, 4);      // found in b: a's is passed over
    StandInNewSymbol(b, "OnlyInB", 5, 0xFF, 0, 5);
    StandInNewSymbol(a, "MinePrivate", 5, 0x40, 1, 6);  // private to the first unit: found
    StandInNewSymbol(b, "Twice", 5, 0x40, 0, 7);       // older: deeper in the chain
    StandInNewSymbol(b, "TWICE", 5, 0x40, 1, 8);       // private to b: rejected, then the next
    StandInNewSymbol(b, "TheirPrivate", 5, 0x40, 2, 9);
    for (int i = 0; i < 40; ++i) {  // crowded chains
        char name[24];
        std::snprintf(name, sizeof name, "Filler%d", i);
        StandInNewSymbol(i % 2 ? a : b, name, 5, 0x40, 0, 100 + i);
    }
    TLookups L({a, b});
    for (const char* n : {"Plain", "plain", "NoFlag", "Hidden", "onlyinb", "MinePrivate", "twice", "TheirPrivate",
                          "Filler7", "FILLER8", "Filler40", "Nowhere", "Plai", "PlainX", ""})
        L.Find(n);
    TLookups reversed({b, a});
    for (const char* n : {"MinePrivate", "Twice", "TheirPrivate", "Hidden"}) reversed.Find(n);
    StandInClearProject();
    return L.Out + "| " + reversed.Out;
}

// Aliases resolved by a nested look-up, one that does not resolve while an older symbol of its name
// follows it in the chain (the outer chain step must go on from the outer name's match), and an
// alias of an alias.
std::string AliasScenario(unsigned)
{
    TUnit* a = Unit("Aliases", 0);
    TUnit* b = Unit("Targets", 1);
    StandInNewSymbol(b, "Target", 5, 0x40, 0, 1);
    StandInNewSymbol(a, "Broken", 5, 0x40, 0, 2);
    StandInNewAlias(a, "Broken", "Nowhere", 3);
    StandInNewAlias(a, "Link", "target", 4);
    StandInNewAlias(b, "LinkOfLink", "Link", 5);
    StandInNewSymbol(b, "Broken", 5, 0x40, 0, 6);
    TLookups L({a, b});
    for (const char* n : {"Broken", "Link", "LinkOfLink", "Target"}) L.Find(n);
    StandInClearProject();
    return L.Out;
}

// One name buffer looked up with other contents each time.
std::string NameReuseScenario(unsigned)
{
    TUnit* a = Unit("Reuse", 0);
    StandInNewSymbol(a, "Alpha", 5, 0x40, 0, 1);
    StandInNewSymbol(a, "Beta", 5, 0x40, 0, 2);
    StandInNewSymbol(a, "Gamma", 5, 0x40, 0, 3);
    TUnit* units[] = {a, nullptr};
    char name[16];
    std::string r;
    for (const char* n : {"Alpha", "Beta", "Gamma", "Delta", "Alpha"}) {
        std::strcpy(name, n);
        r += std::to_string(StandInSymbolId(StandInSymLookup(name, units))) + " ";
    }
    StandInClearProject();
    return r;
}

// Symbols declared after the unit was first searched: in the chain of a name looked up before, and
// one of a name already there (the newer is found first).
std::string LateSymbolScenario(unsigned)
{
    TUnit* a = Unit("Late", 0);
    StandInNewSymbol(a, "Early", 5, 0x40, 0, 1);
    TLookups L({a});
    L.Find("Early");
    L.Find("Later");
    StandInNewSymbol(a, "Later", 5, 0x40, 0, 2);
    L.Find("Later");
    StandInNewSymbol(a, "Early", 5, 0x40, 0, 3);
    L.Find("Early");
    for (int i = 0; i < 300; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "Grown%d", i);
        StandInNewSymbol(a, name, 5, 0x40, 0, 10 + i);
        if (i % 37 == 0) L.Find(name);
    }
    L.Find("Grown299");
    StandInClearProject();
    return L.Out;
}

// A unit that was searched is reset; the next unit made gets the same record, and its symbols the
// freed symbols' memory (names of equal length, so the heap hands the blocks out again).
std::string RemadeUnitScenario(unsigned)
{
    auto make = [](const char* Prefix, int Id) {
        TUnit* U = Unit("Remade", Id);
        for (int i = 0; i < 20; ++i) {
            char name[24];
            std::snprintf(name, sizeof name, "%s%02d", Prefix, i);
            StandInNewSymbol(U, name, 5, 0x40, 0, Id * 100 + i);
        }
        return U;
    };
    TUnit* first = make("OldSym", 1);
    std::string r;
    {
        TLookups L({first});
        L.Find("OldSym03");
        L.Find("OldSym19");
        r += L.Out;
    }
    StandInResetUnit(first);
    TUnit* second = make("NewSym", 2);
    r += second == first ? "same record " : "other record ";
    TLookups L({second});
    for (const char* n : {"NewSym03", "NewSym19", "OldSym03", "NewSym00"}) L.Find(n);
    StandInClearProject();
    return r + L.Out;
}

std::string DirectiveScenario(unsigned)
{
    std::string r;
    char name[64];
    for (int i = 0; i < StandInDirectiveCount(); ++i) {
        std::snprintf(name, sizeof name, "%s", StandInDirectiveName(i));
        for (char* p = name; *p; ++p)
            if ((p - name) % 2 == i % 2) *p = static_cast<char>(*p | 0x20);
        r += std::to_string(StandInFindDirective(name)) + ",";
    }
    r += "| ";
    // Names that are no directives: a letter more or less, other letters, digits, nothing.
    unsigned hits = 0, x = 12345;
    for (int k = 0; k < 1000; ++k) {
        x = x * 1103515245u + 12345u;
        const char* d = StandInDirectiveName(static_cast<int>((x >> 8) % StandInDirectiveCount()));
        switch (k % 5) {
        case 0: std::snprintf(name, sizeof name, "%sX", d); break;
        case 1: std::snprintf(name, sizeof name, "%.*s", static_cast<int>(std::strlen(d)) - 1, d); break;
        case 2: std::snprintf(name, sizeof name, "Q%s", d); break;
        case 3: std::snprintf(name, sizeof name, "%s%u", d, x % 100); break;
        default: std::snprintf(name, sizeof name, "%s", k % 10 == 4 ? "" : "_$");
        }
        const int answer = StandInFindDirective(name);
        if (answer != StandInDirectiveCount()) ++hits;
        r += std::to_string(answer) + ",";
    }
    return r + " hits=" + std::to_string(hits);
}

std::string WorkloadScenario(unsigned Seed)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%08X %08X", StandInSymbolWorkload(60, 3000, 4000, 12, 20, Seed),
                  StandInDirectiveWorkload(20000, 80, Seed));
    return buf;
}

struct TScenario {
    const char* Name;
    std::string (*Run)(unsigned);
    unsigned Seed;
};

const TScenario kScenarios[] = {
    {"Kinds", &KindsScenario, 0},         {"Alias", &AliasScenario, 0},       {"NameReuse", &NameReuseScenario, 0},
    {"LateSymbol", &LateSymbolScenario, 0}, {"RemadeUnit", &RemadeUnitScenario, 0}, {"Directives", &DirectiveScenario, 0},
    {"Workload", &WorkloadScenario, 7},   {"Workload", &WorkloadScenario, 8},
};

std::vector<std::string> RunAll()
{
    std::vector<std::string> r;
    for (const TScenario& s : kScenarios) r.push_back(s.Run(s.Seed));
    return r;
}

// ---- Code the patches write ----------------------------------------------------------------------------

struct TSite {
    const char* Routine;
    int Offset;
    int Size;
};
const TSite kSites[] = {
    {"CompilerCompileCmdLine", 0, 8}, {"ResetUnit", 0, 8},           {"SymLookup", 0, 8},
    {"SymLookup_ChainStart", 0, 32},  {"SymLookup_ChainStep", 0, 8}, {"FindDirective", 0, 8},
};

std::vector<uint8_t> Code(const TSite& S)
{
    const auto* p = static_cast<const uint8_t*>(StandInRoutine(S.Routine)) + S.Offset;
    return std::vector<uint8_t>(p, p + S.Size);
}

std::vector<std::vector<uint8_t>> AllCode()
{
    std::vector<std::vector<uint8_t>> r;
    for (const TSite& s : kSites) r.push_back(Code(s));
    return r;
}

// CompareName calls of 100 look-ups in one unit of 5,000 symbols (chains near 20): the compiler compares
// every candidate of the chain, the table only names of the same 32-bit hash.
long CompareNamesOfLookUps()
{
    TUnit* a = Unit("Big", 0);
    for (int i = 0; i < 5000; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "Symbol%d", i);
        StandInNewSymbol(a, name, 5, 0x40, 0, i);
    }
    TUnit* units[] = {a, nullptr};
    StandInSymLookup("Symbol0", units);  // the table is built here
    const LONG before = StandInCompareNameCalls();
    int wrong = 0;
    for (int i = 0; i < 5000; i += 50) {
        char name[24];
        std::snprintf(name, sizeof name, "symbol%d", i);
        wrong += StandInSymbolId(StandInSymLookup(name, units)) != i;
    }
    const LONG compares = StandInCompareNameCalls() - before;
    StandInClearProject();
    return wrong ? -1 : compares;
}
long g_hostCompares = 0;

int PreviousHookCalls = 0;
PUnit PreviousHookUnit = nullptr;
void PreviousHook(PUnit U)
{
    ++PreviousHookCalls;
    PreviousHookUnit = U;
}

std::vector<std::string> g_host;
std::vector<std::vector<uint8_t>> g_codeBefore;

class SymbolEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_codeBefore = AllCode();
        g_host = RunAll();
        g_hostCompares = CompareNamesOfLookUps();
        if (Case()) return;  // the cases install by themselves
        UnitRemovedHook = &PreviousHook;
        CompilerCompDirectivesHash::Initialize();
        SymLookupHash::Initialize();
        RunDeferredInstallers();
    }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new SymbolEnvironment);

#define SKIP_IN_CASES() \
    if (Case()) GTEST_SKIP() << "a broken-anchor process"

TEST(SymbolTables, BothPatchesApplyAndWriteWhereExpected)
{
    SKIP_IN_CASES();
    EXPECT_EQ(testsupport::PatchState(L"Compiler.SymLookup"), "applied");
    EXPECT_EQ(testsupport::PatchState(L"Compiler.CompDirectivedHash"), "applied");
    const auto* start = static_cast<const uint8_t*>(StandInRoutine("SymLookup_ChainStart"));
    const auto* step = static_cast<const uint8_t*>(StandInRoutine("SymLookup_ChainStep"));
    EXPECT_EQ(start[8], 0x89);
    EXPECT_EQ(start[9], 0xE2);
    EXPECT_EQ(start[10], 0xE8);
    EXPECT_EQ(std::vector<uint8_t>(start + 23, start + 27), (std::vector<uint8_t>{0xEB, 0x21, 0x90, 0x90}));
    EXPECT_EQ(step[0], 0xE8);
    EXPECT_EQ(start[15], 0x85) << "the test of the loaded symbol stays";
    const auto after = AllCode();
    for (size_t i = 0; i < after.size(); ++i) EXPECT_NE(after[i], g_codeBefore[i]) << kSites[i].Routine;
}

TEST(SymbolTables, EveryScenarioAnswersAsTheCompiler)
{
    SKIP_IN_CASES();
    const auto patched = RunAll();
    ASSERT_EQ(patched.size(), g_host.size());
    for (size_t i = 0; i < patched.size(); ++i) EXPECT_EQ(patched[i], g_host[i]) << kScenarios[i].Name;
    // The remade-unit case means something only when the record came back at the same address.
    EXPECT_NE(g_host[4].find("same record"), std::string::npos) << g_host[4];
}

TEST(SymbolTables, PatternsMatchOnceInTheCompiler)
{
    HMODULE dcc = GetModuleHandleW(L"dcc140.dll");
    struct {
        const int16_t* Sig;
        size_t Size;
        const char* Routine;
    } const kPatterns[] = {
        {SymLookupHash::SigEntry, 66, "SymLookup"},
        {SymLookupHash::SigChainStart, 80, "SymLookup_ChainStart"},
        {SymLookupHash::SigChainStep, 20, "SymLookup_ChainStep"},
        {CompilerCompDirectivesHash::SigFindDirective, 53, "FindDirective"},
    };
    if (!Case()) GTEST_SKIP() << "the patched code no longer matches: checked in the one-case processes, before they install";
    for (const auto& p : kPatterns) {
        auto* found = static_cast<uint8_t*>(FindMethodPtr(dcc, p.Sig, p.Size, 0));
        EXPECT_EQ(found, StandInRoutine(p.Routine)) << p.Routine;
        if (found) EXPECT_EQ(FindMethodPtr(found + 1, p.Sig, p.Size, 0), nullptr) << p.Routine << " matches twice";
    }
}

TEST(SymbolTables, TablesAreBuiltOnUseAndDroppedWithTheirUnit)
{
    SKIP_IN_CASES();
    TUnit* a = Unit("Counted", 0);
    TUnit* b = Unit("NeverSearched", 1);
    StandInNewSymbol(a, "Here", 5, 0x40, 0, 1);
    TUnit* units[] = {a, nullptr};
    const TSymLookupStats s0 = GetSymLookupStats();

    // A name whose chain is empty needs no table.
    const char* emptyChain = nullptr;
    char name[16];
    for (int i = 0; !emptyChain && i < 1000; ++i) {
        std::snprintf(name, sizeof name, "E%d", i);
        if ((StandInHashName(name) & 0xFF) != (StandInHashName("Here") & 0xFF)) emptyChain = name;
    }
    ASSERT_NE(emptyChain, nullptr);
    EXPECT_EQ(StandInSymLookup(emptyChain, units), nullptr);
    EXPECT_EQ(GetSymLookupStats().TablesBuilt, s0.TablesBuilt);

    EXPECT_EQ(StandInSymbolId(StandInSymLookup("here", units)), 1);
    EXPECT_EQ(GetSymLookupStats().TablesBuilt, s0.TablesBuilt + 1);
    EXPECT_EQ(GetSymLookupStats().TablesLive, s0.TablesLive + 1);
    EXPECT_EQ(StandInSymbolId(StandInSymLookup("HERE", units)), 1);
    EXPECT_EQ(GetSymLookupStats().TablesBuilt, s0.TablesBuilt + 1) << "built once";

    // Removing a unit that was never searched leaves the map alone and calls the previous hook.
    PreviousHookCalls = 0;
    NotifyUnitRemoved(b);
    EXPECT_EQ(GetSymLookupStats().TablesLive, s0.TablesLive + 1);
    EXPECT_EQ(PreviousHookCalls, 1);
    EXPECT_EQ(PreviousHookUnit, b);
    NotifyUnitRemoved(a);
    EXPECT_EQ(GetSymLookupStats().TablesLive, s0.TablesLive);
    EXPECT_EQ(PreviousHookCalls, 2);

    // A reset drops the unit's table; a compilation drops all.
    EXPECT_EQ(StandInSymbolId(StandInSymLookup("Here", units)), 1);
    EXPECT_EQ(GetSymLookupStats().TablesLive, s0.TablesLive + 1);
    const long long dropped = GetSymLookupStats().TablesDropped;
    StandInClearProject();
    EXPECT_EQ(GetSymLookupStats().TablesDropped, dropped + 1);
    EXPECT_EQ(GetSymLookupStats().TablesLive, s0.TablesLive);

    TUnit* c = Unit("Compiled", 2);
    StandInNewSymbol(c, "There", 5, 0x40, 0, 2);
    TUnit* more[] = {c, nullptr};
    EXPECT_EQ(StandInSymbolId(StandInSymLookup("There", more)), 2);
    EXPECT_EQ(GetSymLookupStats().TablesLive, 1);
    const long long clears = GetSymLookupStats().Clears;
    c->State = 4;  // kept by the compilation's reset
    EXPECT_EQ(CompilerCompileCmdLine(), 0);
    EXPECT_EQ(GetSymLookupStats().Clears, clears + 1);
    EXPECT_EQ(GetSymLookupStats().TablesLive, 0);
    EXPECT_EQ(StandInSymbolId(StandInSymLookup("There", more)), 2);
    StandInClearProject();
}

TEST(SymbolTables, LookUpsCompareFewerNames)
{
    SKIP_IN_CASES();
    const long patched = CompareNamesOfLookUps();
    EXPECT_GE(patched, 100);
    EXPECT_LT(patched * 4, g_hostCompares) << "compiler " << g_hostCompares << ", tables " << patched;
}

// ---- One case per process ----------------------------------------------------------------------------

struct TAnchorCase {
    const char* Name;
    const char* Routine;  // where one byte is changed
    int Offset;
    const char* SymLookup;   // expected states
    const char* Directives;
};

const TAnchorCase kAnchorCases[] = {
    {"Entry", "SymLookup", 5, "failed ", "applied"},
    {"SymHashOffset", "SymLookup", 51, "failed ", "applied"},
    {"ChainStart", "SymLookup_ChainStart", 36, "failed ", "applied"},
    {"ChainStep", "SymLookup_ChainStep", 1, "failed ", "applied"},
    {"ResetUnit", "ResetUnits_Loop", 8, "failed ", "applied"},
    {"FindDirective", "FindDirective", 3, "applied", "failed "},
};

TEST(BrokenAnchor, LeavesItsPatchFailedAndItsCodeAlone)
{
    const TAnchorCase* c = nullptr;
    for (const auto& k : kAnchorCases)
        if (IsCase(k.Name)) c = &k;
    if (!c) GTEST_SKIP() << "runs with BREVANTO_SYM_CASE set to an anchor case";
    testsupport::TBrokenByte broken(static_cast<uint8_t*>(StandInRoutine(c->Routine)) + c->Offset);
    const auto before = AllCode();
    CompilerCompDirectivesHash::Initialize();
    SymLookupHash::Initialize();
    RunDeferredInstallers();
    EXPECT_EQ(testsupport::PatchState(L"Compiler.SymLookup"), c->SymLookup);
    EXPECT_EQ(testsupport::PatchState(L"Compiler.CompDirectivedHash"), c->Directives);
    const auto after = AllCode();
    for (size_t i = 0; i < after.size(); ++i) {
        const bool directive = std::strcmp(kSites[i].Routine, "FindDirective") == 0;
        const bool applied = std::string(directive ? c->Directives : c->SymLookup) == "applied";
        EXPECT_EQ(after[i] != before[i], applied) << kSites[i].Routine;
    }
    broken.Restore();
    // Whatever applied answers as the compiler did.
    const auto results = RunAll();
    for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], g_host[i]) << kScenarios[i].Name;
}

// The symbol patch's k-th write fails, for every k: at that moment (the writes before it in place)
// every scenario still answers as the compiler does, afterwards the code is as it was and the patch
// failed; with no failure it applies.
int FailAt = 0;
int Writes = 0;
bool InFailingWrite = false;
std::vector<std::string> MidResults;
bool FailingWrite(void* Address, const void* Data, size_t Size)
{
    if (!InFailingWrite && ++Writes == FailAt) {
        InFailingWrite = true;
        MidResults = RunAll();
        InFailingWrite = false;
        return false;
    }
    return WriteProtectedMemory(Address, Data, Size);
}

TEST(FailedWrite, EveryStateOnTheWayAnswersAsTheCompiler)
{
    if (!IsCase("FailedWrites")) GTEST_SKIP() << "runs with BREVANTO_SYM_CASE=FailedWrites";
    SetPatchWriteFunction(&FailingWrite);
    for (int k = 1; k <= 7; ++k) {
        SCOPED_TRACE("failing write " + std::to_string(k));
        FailAt = k;
        Writes = 0;
        MidResults.clear();
        testsupport::ResetRegistry();
        SymLookupHash::Install();
        if (Writes < k) {  // every write went through
            EXPECT_EQ(k, 7) << "the patch makes six writes";
            EXPECT_EQ(testsupport::PatchState(L"Compiler.SymLookup"), "applied");
            break;
        }
        EXPECT_EQ(testsupport::PatchState(L"Compiler.SymLookup"), "failed ");
        EXPECT_EQ(AllCode(), g_codeBefore);
        ASSERT_EQ(MidResults.size(), g_host.size());
        for (size_t i = 0; i < g_host.size(); ++i) EXPECT_EQ(MidResults[i], g_host[i]) << kScenarios[i].Name;
    }
    SetPatchWriteFunction(nullptr);
    EXPECT_EQ(RunAll(), g_host);
}

}  // namespace
