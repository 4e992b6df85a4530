// The package indexes against the stand-in compiler's own package routines: every scenario runs
// before installation (the compiler's list walks) and after (the indexes), in one process, and must
// answer the same; the usable-package search answers as the compiler did with its loop changed. A
// broken anchor, and the compiler's searches behind the indexes after finalization, run one per
// process (BREVANTO_PACKAGES_CASE), since a patch registers once.
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "delphi/DccStructs.h"
#include "engine/Signatures.h"
#include "patches/compiler/CompilerPackageLookupOptimization.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
TDccPackage* StandInNewPackage(const char* Name, uint16_t Flags, int32_t Id);
void StandInFillContains(TDccPackage* P, const char* const* Units, int Count);
void StandInAppendRecord(TDccPackage* P);
void StandInSetPackageFlags(TDccPackage* P, uint16_t Flags);
int32_t StandInPackageId(const TDccPackage* P);
TDccPackage* StandInPackageListHead();
TDccPackage* StandInPackageListTail();
uint8_t* StandInPackageRoutine(int Index, uint8_t** End);
TDccPackage* StandInFindPackage(const char* Name);
TDccPackage* StandInFindUsablePackage(const char* Name);
TDccPackage* StandInFindContainingPackage(const char* UnitName, TDccContainsEntry** Entry);
TDccPackage* StandInFindContainingPackageElsewhere(TDccPackage* P, const char* UnitName);
int StandInRemovePackage(TDccPackage* P, int KeepRecord);
void StandInClearPackages();
uint32_t StandInPackageWorkload(int Packages, int Units, int ContainsLookups, int NameLookups, uint32_t Seed);
LONG StandInPackageNameCompares();
LONG StandInPackageErrors();
LONG StandInCompareNameCalls();
}

namespace {

using namespace CompilerPackageLookupOptimization;

const char* Case() { return std::getenv("BREVANTO_PACKAGES_CASE"); }

// Builds package lists and writes down the answers of the look-ups by package id.
struct TList {
    std::string Out;
    int NextId = 1;

    TList() { StandInClearPackages(); }
    ~TList() { StandInClearPackages(); }

    TDccPackage* Load(const char* Name, std::vector<const char*> Units, uint16_t Flags = 0)
    {
        TDccPackage* p = Append(Name, Flags);
        Fill(p, Units);
        return p;
    }
    TDccPackage* Append(const char* Name, uint16_t Flags = 0) { return StandInNewPackage(Name, Flags, NextId++); }
    static void Fill(TDccPackage* P, std::vector<const char*> Units) { StandInFillContains(P, Units.data(), static_cast<int>(Units.size())); }

    void Note(const char* What, const TDccPackage* P) { Out += std::string(What) + "=" + std::to_string(StandInPackageId(P)) + " "; }
    void Find(const char* Name) { Note(Name ? Name : "(nil)", StandInFindPackage(Name)); }
    void Usable(const char* Name) { Note((std::string("usable:") + Name).c_str(), StandInFindUsablePackage(Name)); }
    void Contains(const char* Unit)
    {
        TDccContainsEntry* entry = reinterpret_cast<TDccContainsEntry*>(1);
        const TDccPackage* p = StandInFindContainingPackage(Unit, &entry);
        Note((std::string("in:") + (Unit ? Unit : "(nil)")).c_str(), p);
        Out += entry ? std::string("[") + entry->UnitName + "] " : "[] ";
    }
    void Elsewhere(TDccPackage* P, const char* Unit)
    {
        Note((std::string("else:") + std::to_string(StandInPackageId(P)) + ":" + Unit).c_str(),
             StandInFindContainingPackageElsewhere(P, Unit));
    }
};

// By name: a leading "." (only one skipped), other letter case, unknown names, the first of two
// packages of one name, unusable packages (found all the same), nil, an empty list, a package
// appended after the first look-up, names at the compared length of 255 bytes.
std::string NamesScenario()
{
    TList L;
    L.Find("Rtl");
    L.Find(nullptr);
    L.Load("rtl", {"System"});
    L.Load("Vcl", {"Forms"}, PackageFlagUnusable);
    L.Load("Rtl", {"SysUtils"});
    L.Append("DesignIde");
    for (const char* n : {"rtl", ".RTL", "..rtl", ".", "", "VCL", ".vcl", "DesignIDE", "Designide.", "Unknown", "R"}) L.Find(n);
    L.Load("Late", {"LateUnit"});
    for (const char* n : {"late", ".LATE", "DESIGNIDE"}) L.Find(n);
    const std::string longName(255, 'q');
    L.Load(longName.c_str(), {"Q"});
    L.Note("long", StandInFindPackage((std::string(".") + longName).c_str()));
    L.Note("longer", StandInFindPackage((longName + "TAIL").c_str()));  // the comparison looks at 255 bytes
    L.Note("shorter", StandInFindPackage(longName.substr(0, 254).c_str()));
    return L.Out;
}

// Contains look-ups: a unit only in an unusable package, in an unusable then a usable one, in two
// usable ones (the first), in a package appended later, in one whose contains are filled later, in
// one that becomes unusable after it answered (the next usable one answers) and usable again; a
// unit listed twice in one package (its first entry); other letter case; unknown units.
std::string ContainsScenario()
{
    TList L;
    L.Contains("System");
    TDccPackage* rtl = L.Load("Rtl", {"System", "SysUtils", "Classes", "Windows"});
    L.Load("Old", {"OnlyOld", "Shared", "Moved"}, PackageFlagUnusable);
    TDccPackage* vcl = L.Load("Vcl", {"Forms", "Shared", "Controls", "SHARED"});
    L.Load("Vclx", {"Forms", "Buttons"});
    TDccPackage* empty = L.Append("Empty");
    for (const char* u : {"system", "OnlyOld", "Shared", "SHARED", "Forms", "Buttons", "Moved", "Nothing", "", "Windows"})
        L.Contains(u);
    L.Load("Late", {"Moved", "LateUnit"});
    L.Fill(empty, {"Buttons", "Filled"});
    for (const char* u : {"Moved", "LateUnit", "Filled", "Buttons"}) L.Contains(u);
    StandInSetPackageFlags(vcl, PackageFlagUnusable);
    for (const char* u : {"Forms", "Shared", "Controls"}) L.Contains(u);
    StandInSetPackageFlags(vcl, 0);
    for (const char* u : {"Forms", "Shared", "Controls"}) L.Contains(u);
    StandInSetPackageFlags(rtl, PackageFlagUnusable);
    L.Contains("System");
    TDccPackage* rtl2 = L.Load("Rtl2", {"System"});
    L.Contains("System");
    StandInSetPackageFlags(rtl, 0);
    L.Contains("system");
    L.Elsewhere(rtl2, "System");
    return L.Out;
}

// The search elsewhere: not the package itself, not a package of its name (in any case), not an
// unusable one; the first of the rest in list order.
std::string ElsewhereScenario()
{
    TList L;
    TDccPackage* a = L.Load("Alpha", {"U1", "U2"});
    TDccPackage* a2 = L.Load("ALPHA", {"U1", "U3"});
    TDccPackage* b = L.Load("Beta", {"U2", "U4"}, PackageFlagUnusable);
    TDccPackage* c = L.Load("Gamma", {"U4", "U2", "U1"});
    L.Load("Delta", {"U1", "U5"});
    for (TDccPackage* p : {a, a2, b, c})
        for (const char* u : {"U1", "U2", "u3", "U4", "U5", "U6"}) L.Elsewhere(p, u);
    L.Contains("U4");
    L.Elsewhere(c, "U4");
    return L.Out;
}

// Removal of the head, one in the middle and the last (answers before and after, the package list
// as the compiler keeps it), of a package not in the list, from an empty list; removal keeping the
// record, which the loader appends again; every package removed one by one.
std::string RemovalScenario()
{
    TList L;
    std::vector<TDccPackage*> p;
    char name[16], unit[16];
    for (int i = 0; i < 6; ++i) {
        std::snprintf(name, sizeof name, "Pkg%d", i);
        std::snprintf(unit, sizeof unit, "Unit%d", i);
        p.push_back(L.Load(name, {unit, "Common"}));
    }
    auto lookups = [&] {
        for (const char* n : {"Pkg0", "Pkg1", "Pkg3", "Pkg5", "Pkg6"}) L.Find(n);
        for (const char* u : {"Unit0", "Unit1", "Unit3", "Unit5", "Unit6", "Common"}) L.Contains(u);
        L.Note("head", StandInPackageListHead());
        L.Note("tail", StandInPackageListTail());
    };
    lookups();
    L.Out += std::to_string(StandInRemovePackage(p[0], 0)) + " ";  // the head
    lookups();
    L.Out += std::to_string(StandInRemovePackage(p[3], 0)) + " ";  // the middle
    lookups();
    L.Out += std::to_string(StandInRemovePackage(p[5], 0)) + " ";  // the last
    lookups();
    TDccPackage* six = L.Load("Pkg6", {"Unit6", "Common"});
    lookups();
    L.Out += std::to_string(StandInRemovePackage(six, 1)) + " ";  // the last indexed one, kept
    L.Load("Pkg8", {"Unit8"});
    L.Find("Pkg8");
    L.Contains("Unit8");
    StandInAppendRecord(six);
    lookups();
    L.Out += std::to_string(StandInRemovePackage(p[1], 1)) + " ";  // kept
    lookups();
    StandInAppendRecord(p[1]);  // and appended again: now the last
    lookups();
    for (TDccPackage* q : {p[2], p[4]}) L.Out += std::to_string(StandInRemovePackage(q, 0)) + " ";
    lookups();
    for (TDccPackage* q = StandInPackageListHead(); q;) {
        TDccPackage* next = q->Next;
        L.Out += std::to_string(StandInRemovePackage(q, 0)) + " ";
        q = next;
    }
    lookups();
    const LONG errors = StandInPackageErrors();
    L.Out += std::to_string(StandInRemovePackage(p[1], 0));
    L.Out += " errors+" + std::to_string(StandInPackageErrors() - errors);
    return L.Out;
}

// A clear, the look-ups on the empty list, a reload with the same names and other contains.
std::string ClearScenario()
{
    TList L;
    L.Load("Rtl", {"System"});
    L.Load("Vcl", {"Forms"});
    for (const char* n : {"Rtl", "Vcl"}) L.Find(n);
    L.Contains("Forms");
    StandInClearPackages();
    L.Note("head", StandInPackageListHead());
    L.Note("tail", StandInPackageListTail());
    for (const char* n : {"Rtl", "Vcl"}) L.Find(n);
    L.Contains("Forms");
    L.Load("Vcl", {"Forms", "System"});
    L.Load("Rtl", {"System"});
    for (const char* n : {"Rtl", "Vcl"}) L.Find(n);
    for (const char* u : {"Forms", "System"}) L.Contains(u);
    StandInClearPackages();
    L.Load("Other", {"System"});
    L.Contains("System");
    L.Find("Rtl");
    return L.Out;
}

std::string WorkloadScenario(uint32_t Seed)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", StandInPackageWorkload(60, 12, 3000, 1000, Seed));
    return buf;
}

// The usable-package search (whose loop the patch changes): an unusable package of the name before
// a usable one, only unusable ones, other case, an appended one, nil.
std::string UsableScenario()
{
    TList L;
    L.Usable("Rtl");
    L.Load("Rtl", {"System"}, PackageFlagUnusable);
    L.Load("Vcl", {"Forms"});
    L.Load("RTL", {"System"});
    L.Load("Old", {"X"}, PackageFlagUnusable);
    for (const char* n : {"Rtl", "rtl", "Vcl", "Old", "Nope"}) L.Usable(n);
    L.Out += std::to_string(StandInPackageId(StandInFindUsablePackage(nullptr))) + " ";
    L.Load("Old", {"Y"});
    L.Usable("old");
    return L.Out;
}

struct TScenario {
    const char* Name;
    std::string (*Run)();
};

const TScenario kScenarios[] = {
    {"Names", &NamesScenario},     {"Contains", &ContainsScenario}, {"Elsewhere", &ElsewhereScenario},
    {"Removal", &RemovalScenario}, {"Clear", &ClearScenario},
    {"Workload1", [] { return WorkloadScenario(1); }}, {"Workload2", [] { return WorkloadScenario(2); }},
};

std::vector<std::string> RunAll()
{
    std::vector<std::string> r;
    for (const TScenario& s : kScenarios) r.push_back(s.Run());
    return r;
}

std::vector<std::string> g_host;
std::string g_hostUsable;
long g_hostCompares = 0;

// Compiler comparisons of 400 contains look-ups (70% unknown units) and 100 by name, in a list of
// 100 packages of 20 units.
long ComparesOfLookUps()
{
    TList L;
    char name[24], unit[24];
    for (int i = 0; i < 100; ++i) {
        std::vector<std::string> units;
        for (int k = 0; k < 20; ++k) {
            std::snprintf(unit, sizeof unit, "P%dU%d", i, k);
            units.push_back(unit);
        }
        std::vector<const char*> ptrs;
        for (const std::string& u : units) ptrs.push_back(u.c_str());
        std::snprintf(name, sizeof name, "Package%d", i);
        L.Load(name, ptrs);
    }
    StandInFindContainingPackage("P0U0", nullptr);  // the index is built here
    StandInFindPackage("Package0");
    const LONG before = StandInPackageNameCompares();
    int wrong = 0;
    for (int i = 0; i < 400; ++i) {
        std::snprintf(unit, sizeof unit, i % 10 < 7 ? "None%d" : "p%du%d", i % 100, i % 20);
        const TDccPackage* p = StandInFindContainingPackage(unit, nullptr);
        wrong += (i % 10 < 7) ? p != nullptr : StandInPackageId(p) != i % 100 + 1;
    }
    for (int i = 0; i < 100; ++i) {
        std::snprintf(name, sizeof name, ".package%d", i);
        wrong += StandInPackageId(StandInFindPackage(name)) != i + 1;
    }
    return wrong ? -1 : StandInPackageNameCompares() - before;
}

class PackageEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NE(testsupport::LoadStandIn(L"dcc140.dll"), nullptr);
        g_host = RunAll();
        g_hostUsable = UsableScenario();
        g_hostCompares = ComparesOfLookUps();
        if (Case()) return;  // the cases install by themselves
        CompilerPackageLookupOptimization::Initialize();
        RunDeferredInstallers();
    }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new PackageEnvironment);

#define SKIP_IN_CASES() \
    if (Case()) GTEST_SKIP() << "a one-case process"

// What the usable-package search answers once its loop goes on past an unusable package.
const char kUsableAnswers[] = "usable:Rtl=0 usable:Rtl=3 usable:rtl=3 usable:Vcl=2 usable:Old=0 usable:Nope=0 0 usable:old=5 ";

TEST(PackageLookup, AppliesAndAnswersEveryScenarioAsTheCompiler)
{
    SKIP_IN_CASES();
    ASSERT_EQ(testsupport::PatchState(L"Compiler.FindPackage"), "applied");
    const uint8_t* find = StandInPackageRoutine(0, nullptr);
    const uint8_t* containing = StandInPackageRoutine(4, nullptr);
    EXPECT_EQ(find[0], 0xE9);
    EXPECT_EQ(find[5], 0x90);
    EXPECT_EQ(containing[0], 0xE9);
    EXPECT_EQ(containing[5], 0x90);
    const uint8_t loop[] = {0xEB, 0xF6, 0x90, 0x90, 0x90};
    EXPECT_EQ(std::memcmp(StandInPackageRoutine(3, nullptr) + 41, loop, sizeof loop), 0);
    for (int i = 1; i < 6; ++i) EXPECT_EQ(StandInPackageRoutine(i, nullptr)[0], 0xE9) << i;

    const auto patched = RunAll();
    ASSERT_EQ(patched.size(), g_host.size());
    for (size_t i = 0; i < patched.size(); ++i) EXPECT_EQ(patched[i], g_host[i]) << kScenarios[i].Name;
    // The compiler's own answers: the rules the indexes must follow.
    EXPECT_EQ(g_host[0],
              "Rtl=0 (nil)=0 rtl=1 .RTL=1 ..rtl=0 .=0 =0 VCL=2 .vcl=2 DesignIDE=4 Designide.=0 Unknown=0 R=0 late=5 "
              ".LATE=5 DESIGNIDE=4 long=6 longer=6 shorter=0 ");
    EXPECT_EQ(g_host[1],
              "in:System=0 [] in:system=1 [System] in:OnlyOld=0 [] in:Shared=3 [Shared] in:SHARED=3 [Shared] "
              "in:Forms=3 [Forms] in:Buttons=4 [Buttons] in:Moved=0 [] in:Nothing=0 [] in:=0 [] in:Windows=1 [Windows] "
              "in:Moved=6 [Moved] in:LateUnit=6 [LateUnit] in:Filled=5 [Filled] in:Buttons=4 [Buttons] "
              "in:Forms=4 [Forms] in:Shared=0 [] in:Controls=0 [] in:Forms=3 [Forms] in:Shared=3 [Shared] "
              "in:Controls=3 [Controls] in:System=0 [] in:System=7 [System] in:system=1 [System] else:7:System=1 ");
    EXPECT_NE(g_host[3].find("head=0 tail=0 0 errors+1"), std::string::npos) << g_host[3];
}

TEST(PackageLookup, UsableSearchGoesOnPastAnUnusablePackageOfTheName)
{
    SKIP_IN_CASES();
    // The compiler stops at the unusable "Rtl" and at the unusable "Old" before the usable one.
    EXPECT_EQ(g_hostUsable, "usable:Rtl=0 usable:Rtl=0 usable:rtl=0 usable:Vcl=2 usable:Old=0 usable:Nope=0 0 usable:old=0 ");
    EXPECT_EQ(UsableScenario(), kUsableAnswers);
}

TEST(PackageLookup, IndexedLookUpsNeedFewCompilerCompares)
{
    SKIP_IN_CASES();
    const TPackageLookupStats s0 = GetPackageLookupStats();
    const long compares = ComparesOfLookUps();
    ASSERT_GE(compares, 0) << "a look-up answered wrong";
    // The compiler compares every unit of every package for a missed unit; the index compares the
    // hits and the few names of the same hash.
    EXPECT_GT(g_hostCompares, 280 * 2000);
    EXPECT_LT(compares, 500);
    const TPackageLookupStats s1 = GetPackageLookupStats();
    EXPECT_EQ(s1.CompilerSearches, s0.CompilerSearches);
    EXPECT_EQ(s1.IndexesBuilt - s0.IndexesBuilt, 1);
    EXPECT_EQ(s1.PackagesIndexed - s0.PackagesIndexed, 100);
    EXPECT_EQ(s1.ContainsMerged - s0.ContainsMerged, 100);
}

// The index follows the list without being made again: appended packages and contains filled later
// are indexed once, removing the head re-keys it, a clear frees it (the reload makes a new one).
TEST(PackageLookup, IndexesFollowTheListWithoutRebuilding)
{
    SKIP_IN_CASES();
    TList L;
    TDccPackage* a = L.Load("A", {"UA"});
    TDccPackage* b = L.Append("B");
    StandInFindContainingPackage("UA", nullptr);
    const TPackageLookupStats s0 = GetPackageLookupStats();
    L.Load("C", {"UC"});
    for (int i = 0; i < 5; ++i) EXPECT_EQ(StandInPackageId(StandInFindContainingPackage("UC", nullptr)), 3);
    L.Fill(b, {"UB"});
    for (int i = 0; i < 5; ++i) EXPECT_EQ(StandInPackageId(StandInFindContainingPackage("UB", nullptr)), 2);
    const TPackageLookupStats s1 = GetPackageLookupStats();
    EXPECT_EQ(s1.IndexesBuilt, s0.IndexesBuilt);
    EXPECT_EQ(s1.PackagesIndexed - s0.PackagesIndexed, 1);
    EXPECT_EQ(s1.ContainsMerged - s0.ContainsMerged, 2);

    EXPECT_EQ(StandInRemovePackage(a, 0), 1);
    EXPECT_EQ(StandInPackageId(StandInFindContainingPackage("UC", nullptr)), 3);
    EXPECT_EQ(StandInPackageId(StandInFindPackage("a")), 0);
    EXPECT_EQ(GetPackageLookupStats().IndexesBuilt, s0.IndexesBuilt);
    StandInClearPackages();
    L.Load("A", {"UA"});
    EXPECT_EQ(StandInPackageId(StandInFindContainingPackage("UA", nullptr)), 4);
    EXPECT_EQ(GetPackageLookupStats().IndexesBuilt - s0.IndexesBuilt, 1);
}

// Where the compiler's searches read through a nil argument (a nil unit name, the search elsewhere
// for a nil package reading its name), the replacements answer without it.
TEST(PackageLookup, NilArgumentsAreAnsweredWithoutReadingThem)
{
    SKIP_IN_CASES();
    TList L;
    L.Load("A", {"U"}, PackageFlagUnusable);
    L.Load("B", {"U"});
    TDccContainsEntry* entry = reinterpret_cast<TDccContainsEntry*>(1);
    EXPECT_EQ(StandInFindContainingPackage(nullptr, &entry), nullptr);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(StandInPackageId(StandInFindContainingPackageElsewhere(nullptr, "U")), 2);
    EXPECT_EQ(StandInFindContainingPackageElsewhere(nullptr, nullptr), nullptr);
}

TEST(PackageLookup, PatternsMatchOnceInTheCompiler)
{
    if (!Case() || std::strcmp(Case(), "Finalized") == 0) GTEST_SKIP() << "checked on the unpatched compiler";
    HMODULE dcc = GetModuleHandleW(L"dcc140.dll");
    struct {
        const int16_t* Sig;
        size_t Size;
        const uint8_t* At;
    } sites[] = {
        {SigFindPackage, 59, StandInPackageRoutine(0, nullptr)},
        {SigRemovePackage, 64, StandInPackageRoutine(1, nullptr)},
        {SigClearPackages, 25, StandInPackageRoutine(2, nullptr)},
        {SigFindUsablePackage, 57, StandInPackageRoutine(3, nullptr)},
        {SigFindContainingPackage, 82, StandInPackageRoutine(4, nullptr)},
        {SigContainsElsewhere, 48, StandInPackageRoutine(5, nullptr)},
        {SigNameCompareSite, 32, StandInPackageRoutine(5, nullptr) + 42},
    };
    for (const auto& s : sites) {
        SCOPED_TRACE(s.Size);
        auto* found = static_cast<uint8_t*>(FindMethodPtr(dcc, s.Sig, s.Size, 0));
        EXPECT_EQ(found, s.At);
        if (found) EXPECT_EQ(FindMethodPtr(found + 1, s.Sig, s.Size, 0), nullptr);
    }
}

// One byte of a signature or of a checked value broken (BREVANTO_PACKAGES_CASE=<routine>:<offset>):
// the patch stays failed, the compiler module is unchanged and still answers as before.
TEST(PackageLookupBrokenAnchor, NothingWrittenAndThePatchFailed)
{
    if (!Case() || std::strcmp(Case(), "Finalized") == 0) GTEST_SKIP() << "one case per process";
    int routine = -1, offset = -1;
    ASSERT_EQ(std::sscanf(Case(), "%d:%d", &routine, &offset), 2) << Case();
    HMODULE dcc = GetModuleHandleW(L"dcc140.dll");
    testsupport::TBrokenByte broken(StandInPackageRoutine(routine, nullptr) + offset);
    const testsupport::TCodeSnapshot code = testsupport::ModuleCode(dcc);
    CompilerPackageLookupOptimization::Install();
    EXPECT_EQ(testsupport::PatchState(L"Compiler.FindPackage"), "failed ");
    EXPECT_TRUE(code.Unchanged());
    broken.Restore();
    EXPECT_EQ(RunAll(), g_host);
}

// After finalization (no index) the replacements hand every look-up to the compiler's own
// searches behind them: the same answers, and the usable search with its loop changed.
TEST(PackageLookupFinalized, TheCompilerSearchesAnswer)
{
    if (!Case() || std::strcmp(Case(), "Finalized") != 0) GTEST_SKIP() << "its own process";
    CompilerPackageLookupOptimization::Initialize();
    RunDeferredInstallers();
    ASSERT_EQ(testsupport::PatchState(L"Compiler.FindPackage"), "applied");
    EXPECT_EQ(RunAll(), g_host);
    CompilerPackageLookupOptimization::Finalize();
    const TPackageLookupStats s0 = GetPackageLookupStats();
    EXPECT_EQ(RunAll(), g_host);
    EXPECT_EQ(UsableScenario(), kUsableAnswers);
    const TPackageLookupStats s1 = GetPackageLookupStats();
    EXPECT_GT(s1.CompilerSearches, s0.CompilerSearches);
    EXPECT_EQ(s1.IndexesBuilt, s0.IndexesBuilt);
}

}  // namespace
