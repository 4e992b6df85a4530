// The address-owner and import patches against the stand-in compiler: a project of units in pools
// of their own is made before installation (the memory manager in use), every owner and import
// look-up is answered by the compiler's walks, then by the patched compiler on the same data; after
// installation, further units, growth and releases are checked against a linear walk over the
// compiler's own pools. A broken anchor runs per process (BREVANTO_GETUNITOF_CASE), since a patch
// registers once; so do an installation after every pool was released, one together with the
// per-unit symbol tables, one while the allocator's position lies inside the free-block list and one
// together with the pool shrink and the release of unused chunks.
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "delphi/DccStructs.h"
#include "engine/Signatures.h"
#include "patches/compiler/CompilerDbkReleaseUnusedMemory.h"
#include "patches/compiler/CompilerMemory.h"
#include "patches/compiler/CompilerOptimization.h"
#include "patches/compiler/CompilerOptimizationGetUnitOf.h"
#include "patches/compiler/CompilerShrinkUnitMemory.h"
#include "patches/compiler/SymLookupHash.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" {
TUnit* StandInNewPooledUnit(const char* Name, int32_t Id);
TUnit* StandInNewPooledUnit2();
TDccPool* StandInUnitPool(TUnit* U);
void* StandInUnitAlloc(TUnit* U, uint32_t Size);
void StandInSetCurrentUnit(TUnit* U);
TUnit* StandInUnitOfAddress(const void* A);
TUnit* StandInUnitOfAddress2(const void* A);
TDccPool* StandInSymbolPool(const TSymbol* S, const void* A);
TSymbol* StandInImportSymbol(TSymbol* S);
TUnit* StandInDeclaringUnit(const TSymbol* S);
const char* StandInDeclaringUnitName(const TSymbol* S);
TUnit* StandInItemSymbolUnit(const void* R);
TUnitUsesEntry* StandInSymbolUsesEntry(const void* Item);
TSymbol* StandInCurrentUnitDeclares(const TSymbol* S);
uint32_t StandInImportChecksum();
void* StandInUnitOfRoutine(const char* Name);
LONG StandInUnitImportsMade();
LONG StandInPooledUnitsLive();
uint32_t StandInOwnersWorkload(int Units, int Lookups, int Imports, uint32_t Seed);

TDccPool* StandInNewPool();
void StandInReleasePool(TDccPool* P);
void* StandInPoolAlloc(TDccPool* P, uint32_t Size);
TDccPool* StandInPoolOfAddress(const void* A);
void StandInBlockRelease(TDccBlock* B);
TDccBlock* StandInBlockRecordAlloc();
void** StandInMemoryVariable(int Index);
void* StandInMemoryRoutine(const char* Name);

void StandInAppendUnit(TUnit* U);
TUnit* StandInResetUnit(TUnit* U);
TUnit* StandInNewUnit(const char* Name, int Id, int State, int Flags);
TSymbol* StandInNewSymbol(TUnit* U, const char* Name, int Kind, int Flags, int ScopeByte, int Id);
int StandInSymbolId(TSymbol* S);
TUnitUsesEntry* StandInAddUses(TUnit* User, TUnit* Used);
int StandInRemoveUnit(TUnit* U);
TSymbol* StandInSymLookup(const char* Name, TUnit* const* Units);
}

namespace {

namespace G = CompilerOptimizationGetUnitOf;

const char* Case() { return std::getenv("BREVANTO_GETUNITOF_CASE"); }

enum { VarPoolList, VarChunks, VarFreeBlocks, VarSpare, VarRecordFreeList };

HMODULE Dcc() { return GetModuleHandleW(L"dcc140.dll"); }
uint8_t* Routine(const char* Name) { return static_cast<uint8_t*>(StandInUnitOfRoutine(Name)); }
uint8_t* MemoryRoutine(const char* Name) { return static_cast<uint8_t*>(StandInMemoryRoutine(Name)); }
TUnit* UnitListHead() { return *reinterpret_cast<TUnit**>(Routine("UnitListHead")); }

// An item of the scans (its symbol at 12) and a record whose offset 40 lists items (scan 3).
struct TItem {
    uint8_t Reserved[12];
    TSymbol* Symbol;
};
struct TItemRecord {
    uint8_t Reserved[40];
    TItem** Items;
};

// ---- The project: units in pools, symbols, a pool of no unit, released units -------------------

struct TProject {
    std::vector<TUnit*> Units;                 // live units, in creation order
    std::vector<std::vector<TSymbol*>> Symbols;
    std::vector<TDccPool*> OtherPools;         // pools of no unit
    TUnit* HeapUnit = nullptr;                 // a unit whose record and symbols are on the heap
    TSymbol* HeapSymbol = nullptr;
    int Made = 0;

    TUnit* Add(int Blocks, int Symbols_, bool Nameless)
    {
        char name[32];
        const int id = Made++;
        std::snprintf(name, sizeof name, "Unit%03d", id);
        TUnit* U = Nameless ? StandInNewPooledUnit2() : StandInNewPooledUnit(name, id);
        StandInAppendUnit(U);
        Units.push_back(U);
        Symbols.emplace_back();
        for (int i = 0; i < Symbols_; ++i) {
            std::snprintf(name, sizeof name, "S%d_%d", id, i);
            Symbols.back().push_back(StandInNewSymbol(U, name, 5, 0x40, 0, id * 100 + i));
        }
        for (int b = 1; b < Blocks; ++b) StandInUnitAlloc(U, 0x3000 + 0x100 * b);
        return U;
    }
    void Release(size_t I)
    {
        StandInResetUnit(Units[I]);
        Units.erase(Units.begin() + static_cast<std::ptrdiff_t>(I));
        Symbols.erase(Symbols.begin() + static_cast<std::ptrdiff_t>(I));
    }
    int IdOf(const TUnit* U) const
    {
        if (!U) return -1;
        for (size_t i = 0; i < Units.size(); ++i)
            if (Units[i] == U) return static_cast<int>(i);
        return U == HeapUnit ? 1000 : -2;
    }
    int IdOfPool(const TDccPool* P) const
    {
        if (!P) return -1;
        for (size_t i = 0; i < Units.size(); ++i)
            if (StandInUnitPool(Units[i]) == P) return static_cast<int>(i);
        for (size_t i = 0; i < OtherPools.size(); ++i)
            if (OtherPools[i] == P) return 500 + static_cast<int>(i);
        return -2;
    }
};

TProject g_project;

void MakeProject(TProject& P)
{
    for (int u = 0; u < 48; ++u) P.Add(1 + u % 5, 3 + (u * 7) % 25, u % 8 == 5);
    // Released units: their memory is reused by the growth of later pools.
    for (size_t i : {40u, 31u, 17u, 4u}) P.Release(i);
    for (int u = 0; u < 6; ++u) P.Add(2 + u % 3, 6, false);
    TDccPool* other = StandInNewPool();
    for (int k = 0; k < 3; ++k) StandInPoolAlloc(other, 0x2800);
    P.OtherPools.push_back(other);
    P.HeapUnit = StandInNewUnit("HeapUnit", 900, 4, 0);
    StandInAppendUnit(P.HeapUnit);
    P.HeapSymbol = StandInNewSymbol(P.HeapUnit, "HeapSym", 5, 0x40, 0, 90000);
}

std::vector<TDccBlock*> Chain(TDccBlock* B)
{
    std::vector<TDccBlock*> v;
    for (; B; B = B->Next) v.push_back(B);
    return v;
}

// Addresses of every block of every pool: its start, middle, last byte and one past its end, with
// 0 and addresses of no block.
std::vector<const uint8_t*> Probes(const TProject& P)
{
    static const uint8_t stackLike[4] = {};
    std::vector<const uint8_t*> v = {nullptr, stackLike, reinterpret_cast<const uint8_t*>(0xFFFFFFF0u)};
    auto add = [&](TDccPool* pool) {
        for (TDccBlock* b : Chain(pool->FirstBlock))
            v.insert(v.end(), {b->Start, b->Start + b->Size / 2, b->Start + b->Size - 1, b->Start + b->Size});
    };
    for (TUnit* U : P.Units) add(StandInUnitPool(U));
    for (TDccPool* pool : P.OtherPools) add(pool);
    for (TUnit* U : P.Units) v.push_back(reinterpret_cast<const uint8_t*>(U) + 8);
    return v;
}

// Every owner look-up the compiler has, by the places of the answers in the project.
std::string Owners(const TProject& P)
{
    std::string out;
    TSymbol probe{};
    for (const uint8_t* a : Probes(P)) {
        probe.ScopeByte = 0;
        const int scoped = P.IdOfPool(StandInSymbolPool(&probe, a));
        probe.ScopeByte = 1;
        out += std::to_string(P.IdOf(StandInUnitOfAddress(a))) + "/" + std::to_string(P.IdOf(StandInUnitOfAddress2(a))) + "/" +
               std::to_string(P.IdOfPool(StandInPoolOfAddress(a))) + "/" + std::to_string(scoped) + "/" +
               std::to_string(P.IdOfPool(StandInSymbolPool(&probe, a))) + " ";
    }
    return out;
}

long g_importsThroughUnits = 0;

// Every import look-up: the import-symbol routine and the five scans for symbols of several units,
// a symbol of no unit, with three current units (one without uses, one that uses some units, none),
// then the imports made and the current units' uses lists.
std::string Imports(const TProject& P)
{
    std::string out;
    // A symbol in no unit's memory and no unit's chain.
    static TSymbol strayRecord{};
    TSymbol* stray = &strayRecord;
    stray->NameHashByte = P.Symbols[0][0]->NameHashByte;
    // The current units' uses lists as they are: the imports append to them, cut off again below,
    // so that every run starts from the same data.
    std::vector<std::pair<TUnitUsesEntry**, TUnitUsesEntry*>> ends;
    for (TUnit* U : {P.Units[3], P.Units[10]}) {
        TUnitUsesEntry** link = &U->FirstUses;
        while (*link) link = &(*link)->Next;
        ends.push_back({link, nullptr});
    }
    TItem item{};
    TItem* list[2] = {&item, nullptr};
    TItemRecord record{};
    record.Items = list;
    const uint32_t sum0 = StandInImportChecksum();
    const LONG imports0 = StandInUnitImportsMade();
    for (TUnit* current : {P.Units[3], P.Units[10], static_cast<TUnit*>(nullptr)}) {
        StandInSetCurrentUnit(current);
        for (size_t u = 0; u < P.Units.size(); u += 3)
            for (size_t k = 0; k < P.Symbols[u].size(); k += 2) {
                TSymbol* S = P.Symbols[u][k];
                item.Symbol = S;
                const char* name = StandInDeclaringUnitName(S);
                TUnitUsesEntry* e = StandInSymbolUsesEntry(&item);
                TSymbol* own = StandInCurrentUnitDeclares(S);
                out += std::to_string(StandInSymbolId(StandInImportSymbol(S))) + "/" + std::to_string(P.IdOf(StandInDeclaringUnit(S))) +
                       "/" + (name ? name : "-") + "/" + std::to_string(P.IdOf(StandInItemSymbolUnit(&record))) + "/" +
                       std::to_string(e ? P.IdOf(e->UsedUnit) : -3) + "/" + std::to_string(StandInSymbolId(own)) + " ";
            }
        item.Symbol = stray;
        out += "stray " + std::to_string(StandInSymbolId(StandInImportSymbol(stray))) + "/" +
               std::to_string(P.IdOf(StandInDeclaringUnit(stray))) + "/" + std::to_string(P.IdOf(StandInItemSymbolUnit(&record))) +
               "/" + std::to_string(StandInSymbolUsesEntry(&item) != nullptr) + "/" +
               std::to_string(StandInCurrentUnitDeclares(stray) != nullptr) + " | ";
    }
    // A symbol of no pool in the current unit's chain: the first scan starts at the current unit.
    StandInSetCurrentUnit(P.HeapUnit);
    out += "heap " + std::to_string(P.IdOf(StandInDeclaringUnit(P.HeapSymbol))) + " ";
    // The compiler counts the imports it makes through a unit; the patched routine makes them without.
    g_importsThroughUnits += StandInUnitImportsMade() - imports0;
    out += "sum=" + std::to_string(StandInImportChecksum() != sum0);
    for (TUnit* U : {P.Units[3], P.Units[10]}) {
        out += " uses";
        for (TUnitUsesEntry* E = U->FirstUses; E; E = E->Next) out += " " + std::to_string(P.IdOf(E->UsedUnit));
    }
    for (auto& [link, none] : ends) *link = none;
    StandInSetCurrentUnit(nullptr);
    return out;
}

// ---- The linear walk over the compiler's own pools, for data made after installation ----------

TDccPool* WalkPoolOf(const void* A)
{
    const auto a = reinterpret_cast<uintptr_t>(A);
    for (auto* p = static_cast<TDccPool*>(*StandInMemoryVariable(VarPoolList)); p; p = p->Next)
        for (TDccBlock* b = p->FirstBlock; b; b = b->Next)
            if (a - reinterpret_cast<uintptr_t>(b->Start) < b->Size) return p;
    return nullptr;
}

TUnit* WalkUnitOf(const void* A)
{
    TDccPool* p = WalkPoolOf(A);
    if (!p) return nullptr;
    for (TUnit* U = UnitListHead(); U; U = U->Next)
        if (reinterpret_cast<uint8_t*>(U) == p->FirstBlock->Start) return U;
    return nullptr;
}

::testing::AssertionResult AgreesWithWalk(const TProject& P)
{
    TSymbol probe{};
    for (const uint8_t* a : Probes(P)) {
        TDccPool* pool = a ? WalkPoolOf(a) : nullptr;
        TUnit* unit = a ? WalkUnitOf(a) : nullptr;
        if (StandInPoolOfAddress(a) != pool || StandInSymbolPool(&probe, a) != pool || StandInUnitOfAddress(a) != unit ||
            StandInUnitOfAddress2(a) != unit)
            return ::testing::AssertionFailure() << "address " << static_cast<const void*>(a) << ": unit " << P.IdOf(unit)
                                                 << " answered " << P.IdOf(StandInUnitOfAddress(a));
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SortedWithoutNil()
{
    const TBlockIndex* I = GetUnitOfBlockIndex();
    if (!I) return ::testing::AssertionFailure() << "no index";
    for (size_t i = 0; i < I->Count(); ++i) {
        if (!I->At(i)) return ::testing::AssertionFailure() << "nil slot " << i;
        if (i && reinterpret_cast<uintptr_t>(I->At(i - 1)->Block.Start) >= reinterpret_cast<uintptr_t>(I->At(i)->Block.Start))
            return ::testing::AssertionFailure() << "unsorted at " << i;
    }
    return ::testing::AssertionSuccess();
}

size_t IndexedBlocksOf(TDccPool* P)
{
    const TBlockIndex* I = GetUnitOfBlockIndex();
    size_t n = 0;
    for (size_t i = 0; i < I->Count(); ++i) n += I->At(i)->Owner == P;
    return n;
}

// ---- Signatures ----------------------------------------------------------------------------------

struct TSig {
    const char* Name;
    const int16_t* Pattern;
    size_t Length;
    uint8_t* Site;
};

template <size_t N>
TSig Sig(const char* Name, const int16_t (&P)[N], uint8_t* Site)
{
    return {Name, P, N, Site};
}

std::vector<TSig> GetUnitOfSigs()
{
    return {Sig("UnitOfAddress", G::SigUnitOfAddress, Routine("UnitOfAddress")),
            Sig("PoolAlloc", DccMemorySigs::PoolAlloc, MemoryRoutine("PoolAlloc")),
            Sig("BlockRelease", DccMemorySigs::BlockRelease, MemoryRoutine("BlockRelease")),
            Sig("BlockRecordChunk", DccMemorySigs::BlockRecordChunk, MemoryRoutine("BlockRecordChunk")),
            Sig("ChainRelease", DccMemorySigs::ChainRelease, MemoryRoutine("ChainRelease")),
            Sig("PoolOfAddress", DccMemorySigs::PoolOfAddress, MemoryRoutine("PoolOfAddress")),
            Sig("UnitOfAddress2", G::SigUnitOfAddress2, Routine("UnitOfAddress2")),
            Sig("UnitCreation2", G::SigUnitCreation2, Routine("NewPooledUnit2")),
            Sig("InlinePoolSearch", G::SigInlineSearch, Routine("SymbolPoolSearch")),
            Sig("UnitCreation", G::SigUnitCreation, Routine("NewPooledUnit"))};
}

std::vector<TSig> ImportSigs()
{
    return {Sig("ImportSymbol", G::SigImportSymbol, Routine("ImportSymbol")), Sig("UnitScan1", G::SigScan1, Routine("Scan1")),
            Sig("UnitScan2", G::SigScan2, Routine("Scan2")),                   Sig("UnitScan3", G::SigScan3, Routine("Scan3")),
            Sig("UnitScan4", G::SigScan4, Routine("Scan4")),                   Sig("UnitScan5", G::SigScan5, Routine("Scan5"))};
}

// Each pattern matches once in the module, at the stand-in's routine; empty when all do.
std::string SitesMatchingOnce()
{
    std::string bad;
    auto all = GetUnitOfSigs();
    const auto imports = ImportSigs();
    all.insert(all.end(), imports.begin(), imports.end());
    all.push_back(Sig("BlockRecordAlloc", DccMemorySigs::BlockRecordAlloc, MemoryRoutine("BlockRecordAlloc")));
    all.push_back(Sig("AllocMemory", DccMemorySigs::AllocMemory, MemoryRoutine("AllocMemory")));
    for (const TSig& s : all) {
        auto* found = static_cast<uint8_t*>(FindMethodPtr(Dcc(), s.Pattern, s.Length, 0));
        if (found != s.Site || (found && FindMethodPtr(found + 1, s.Pattern, s.Length, 0))) bad += std::string(s.Name) + " ";
    }
    return bad;
}

std::string Narrow(const std::wstring& W)
{
    std::string s;
    for (wchar_t c : W) s += static_cast<char>(c < 0x80 ? c : '?');
    return s;
}

uint32_t Read32(const void* P)
{
    uint32_t v;
    std::memcpy(&v, P, 4);
    return v;
}

// ---- Process set-up: the project and its answers before installation ----------------------------

std::string g_sitesNotOnce, g_operandsWrong, g_hostOwners, g_hostImports;

// The operands the patches read, as the stand-in defines them; names of the wrong ones.
std::string OperandsWrong()
{
    std::string bad;
    auto check = [&](bool Ok, const char* What) {
        if (!Ok) bad += std::string(What) + " ";
    };
    check(Read32(Routine("UnitOfAddress") + 6) == reinterpret_cast<uintptr_t>(StandInMemoryVariable(VarPoolList)), "pool list");
    check(Read32(Routine("NewPooledUnit") + 34) == reinterpret_cast<uintptr_t>(Routine("CurrentPool")), "current pool");
    check(testsupport::RelTarget(Routine("NewPooledUnit") + 43) == Routine("AllocUnitMem"), "allocation call");
    check(testsupport::RelTarget(Routine("NewPooledUnit2") + 16) == Routine("AllocUnitMem"), "second allocation call");
    check(Read32(Routine("ImportSymbol") + 11) == reinterpret_cast<uintptr_t>(Routine("CurrentUnit")), "current unit");
    check(testsupport::RelTarget(Routine("ImportSymbol") + 76) == Routine("UnitImport"), "unit import");
    check(testsupport::RelTarget(Routine("ImportSymbol") + 88) == Routine("SymbolImport"), "symbol import");
    return bad;
}
uint32_t g_hostWorkload = 0;
long g_hostImportsThroughUnits = 0;
size_t g_poolBlocksBefore = 0;

class GetUnitOfEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NE(testsupport::LoadStandIn(L"dcc140.dll"), nullptr);
        g_sitesNotOnce = SitesMatchingOnce();
        g_operandsWrong = OperandsWrong();
        g_hostWorkload = StandInOwnersWorkload(120, 3000, 3000, 4);
        MakeProject(g_project);
        g_hostOwners = Owners(g_project);
        g_hostImports = Imports(g_project);
        g_hostImportsThroughUnits = g_importsThroughUnits;
        for (auto* p = static_cast<TDccPool*>(*StandInMemoryVariable(VarPoolList)); p; p = p->Next)
            g_poolBlocksBefore += Chain(p->FirstBlock).size();
        if (Case()) return;  // the cases install by themselves
        CompilerOptimizationGetUnitOf::Initialize();
        RunDeferredInstallers();
    }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new GetUnitOfEnvironment);

#define SKIP_IN_CASES() \
    if (Case()) GTEST_SKIP() << "a broken-anchor process"

TEST(GetUnitOf, EveryPatternMatchesOnceAtItsRoutineWithTheOperandsThePatchesRead)
{
    EXPECT_EQ(g_sitesNotOnce, "");  // both taken before installation
    EXPECT_EQ(g_operandsWrong, "");
}

TEST(GetUnitOf, InstalledOverTheMemoryManagerInUseAndAnswersAsTheCompiler)
{
    SKIP_IN_CASES();
    ASSERT_EQ(testsupport::PatchState(L"Compiler.GetUnitOf"), "applied");
    ASSERT_EQ(testsupport::PatchState(L"Compiler.GetUnitOf.Imports"), "applied") << Narrow(GetPatchReport(true));
    EXPECT_EQ(testsupport::PatchState(L"Compiler.GetUnitOf.MemoryManagerError"), "");
    // 20-byte records from 2000-byte chunks.
    EXPECT_EQ(Read32(MemoryRoutine("BlockRecordChunk") + 1), 2000u);
    EXPECT_EQ(MemoryRoutine("BlockRecordChunk")[25], 20);
    // Every block of every pool made before installation is owned, indexed, and each pool's first
    // block names the unit at its start.
    EXPECT_EQ(GetUnitOfBlockIndex()->Count(), g_poolBlocksBefore);
    EXPECT_TRUE(SortedWithoutNil());
    for (TUnit* U : g_project.Units) {
        TDccPool* p = StandInUnitPool(U);
        for (TDccBlock* b : Chain(p->FirstBlock)) {
            EXPECT_EQ(reinterpret_cast<TDccOwnedBlock*>(b)->Owner, p);
            EXPECT_EQ(reinterpret_cast<TDccOwnedBlock*>(b)->BlockUnit, b == p->FirstBlock ? U : nullptr);
        }
        EXPECT_EQ(p->LastBlock, Chain(p->FirstBlock).back());
    }
    // Same data, same answers: owners, then imports (which add to the same uses lists and sums).
    EXPECT_EQ(Owners(g_project), g_hostOwners);
    EXPECT_EQ(Imports(g_project), g_hostImports);
    EXPECT_GT(g_hostImportsThroughUnits, 100);
    EXPECT_EQ(g_importsThroughUnits, g_hostImportsThroughUnits);  // the compiler's routine no longer runs
    EXPECT_EQ(StandInOwnersWorkload(120, 3000, 3000, 4), g_hostWorkload);
}

TEST(GetUnitOf, UnitsGrowthAndReleasesAfterInstallationAgreeWithTheWalk)
{
    SKIP_IN_CASES();
    TProject& P = g_project;
    static std::map<TUnit*, int> removed;
    UnitRemovedHook = [](PUnit U) { ++removed[U]; };

    for (int u = 0; u < 30; ++u) P.Add(1 + u % 6, 4 + u % 9, u % 5 == 2);
    ASSERT_TRUE(AgreesWithWalk(P));
    ASSERT_TRUE(SortedWithoutNil());
    // Multi-block releases (every sort of position in the list), then reuse of the freed memory.
    std::vector<TUnit*> gone;
    for (size_t i : {45u, 33u, 20u, 7u, 1u, 0u}) {
        gone.push_back(P.Units[i]);
        P.Release(i);
        ASSERT_TRUE(SortedWithoutNil());
    }
    for (TUnit* U : gone) EXPECT_EQ(removed[U], 1);  // each released unit reported once
    EXPECT_EQ(removed.size(), gone.size());
    for (int u = 0; u < 10; ++u) P.Add(3, 5, false);
    EXPECT_TRUE(AgreesWithWalk(P));
    EXPECT_EQ(Owners(P).find("/-2/"), std::string::npos);  // no answer outside the project

    // A pool of no unit released whole reports nothing; a unit's single block released by the block
    // release reports the unit.
    removed.clear();
    TDccPool* other = P.OtherPools.back();
    P.OtherPools.pop_back();
    StandInReleasePool(other);
    EXPECT_TRUE(removed.empty());
    EXPECT_EQ(IndexedBlocksOf(other), 0u);
    TUnit* single = P.Add(1, 2, false);
    P.Units.pop_back();
    P.Symbols.pop_back();
    StandInRemoveUnit(single);
    TDccPool* pool = StandInUnitPool(single);
    ASSERT_EQ(pool->FirstBlock->Next, nullptr);
    EXPECT_EQ(StandInUnitOfAddress(reinterpret_cast<uint8_t*>(single) + 4), single);
    StandInBlockRelease(pool->FirstBlock);
    pool->FirstBlock = pool->LastBlock = nullptr;  // the pool stays, empty
    EXPECT_EQ(removed[single], 1);
    EXPECT_EQ(StandInUnitOfAddress(reinterpret_cast<uint8_t*>(single) + 4), nullptr);
    UnitRemovedHook = nullptr;
    EXPECT_TRUE(AgreesWithWalk(P));
}

// Block records handed out again carry what they held before (here: a unit in the unit field of
// every spare and free-memory record): the first block of a pool of no unit owns no unit all the
// same, as the compiler's walk answers.
TEST(GetUnitOf, APoolOfNoUnitOnReusedRecordsOwnsNoUnit)
{
    SKIP_IN_CASES();
    TProject& P = g_project;
    ASSERT_FALSE(P.Units.empty());
    for (int v : {VarFreeBlocks, VarRecordFreeList})
        for (TDccBlock* r : Chain(static_cast<TDccBlock*>(*StandInMemoryVariable(v))))
            reinterpret_cast<TDccOwnedBlock*>(r)->BlockUnit = P.Units.front();
    TDccPool* p = StandInNewPool();
    StandInPoolAlloc(p, 0x100);
    ASSERT_NE(p->FirstBlock, nullptr);
    EXPECT_EQ(WalkUnitOf(p->FirstBlock->Start), nullptr);
    EXPECT_EQ(StandInUnitOfAddress(p->FirstBlock->Start), nullptr);
    EXPECT_EQ(StandInPoolOfAddress(p->FirstBlock->Start), p);
    StandInReleasePool(p);
    EXPECT_TRUE(AgreesWithWalk(P));
}

// A chain whose first block was never indexed (its record made outside the pool growth) and whose
// later blocks are: every one leaves the index, and every one is released.
TEST(GetUnitOf, ChainWithAnUnindexedFirstBlockLeavesTheIndexWhole)
{
    SKIP_IN_CASES();
    TDccPool* p = StandInNewPool();
    for (int k = 0; k < 4; ++k) StandInPoolAlloc(p, 0x3800);
    const std::vector<TDccBlock*> blocks = Chain(p->FirstBlock);
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(IndexedBlocksOf(p), 4u);
    static uint8_t memory[256];
    TDccBlock* head = StandInBlockRecordAlloc();
    *head = TDccBlock{p->FirstBlock, sizeof memory, memory};
    p->FirstBlock = head;
    const size_t before = GetUnitOfBlockIndex()->Count();
    auto freeBlocks = [] { return Chain(static_cast<TDccBlock*>(*StandInMemoryVariable(VarFreeBlocks))).size(); };
    const size_t freeBefore = freeBlocks();
    StandInReleasePool(p);
    EXPECT_EQ(GetUnitOfBlockIndex()->Count(), before - 4);
    EXPECT_EQ(IndexedBlocksOf(p), 0u);
    EXPECT_TRUE(SortedWithoutNil());
    EXPECT_EQ(freeBlocks(), freeBefore + 5);
    for (TDccBlock* b : blocks) EXPECT_EQ(StandInPoolOfAddress(b->Start), nullptr);
    EXPECT_TRUE(AgreesWithWalk(g_project));
}

// Blocks over 2 GiB apart (a large-address-aware process): memory the pool growth takes from free
// blocks placed low and high in the address space. Their memory is never touched.
TEST(GetUnitOf, BlocksAboveTwoGigabytesAreOwnedByTheirPool)
{
    SKIP_IN_CASES();
    auto** freeList = reinterpret_cast<TDccBlock**>(StandInMemoryVariable(VarFreeBlocks));
    const uintptr_t starts[] = {0xC0000000u, 0x00020000u, 0x90000000u, 0xFFFF0000u};
    TDccPool* p = StandInNewPool();
    for (uintptr_t s : starts) {
        TDccBlock* f = StandInBlockRecordAlloc();
        *f = TDccBlock{*freeList, 0x8000, reinterpret_cast<uint8_t*>(s)};
        *freeList = f;
        // The newest free block is taken first, and what is left of the last one is too small: one
        // pool block at each place.
        ASSERT_EQ(StandInPoolAlloc(p, 0x7000), reinterpret_cast<void*>(s));
    }
    EXPECT_TRUE(SortedWithoutNil());
    for (uintptr_t s : starts)
        for (uintptr_t a : {s, s + 0x7FFF, s + 0x8000 - 1})
            EXPECT_EQ(StandInPoolOfAddress(reinterpret_cast<void*>(a)), p) << std::hex << a;
    for (uintptr_t a : {0xC0008000u, 0x8FFFFFFFu, 0x00028000u, 0x7FFFFFFFu, 0x80000000u})
        EXPECT_EQ(StandInPoolOfAddress(reinterpret_cast<void*>(a)), WalkPoolOf(reinterpret_cast<void*>(a))) << std::hex << a;
    EXPECT_EQ(StandInUnitOfAddress(reinterpret_cast<void*>(0xC0000010u)), nullptr);  // a pool of no unit
    StandInReleasePool(p);
    // The fake memory back on the free list is taken out again, before anything could use it.
    for (TDccBlock** link = freeList; *link;) {
        const auto s = reinterpret_cast<uintptr_t>((*link)->Start);
        if (std::find(std::begin(starts), std::end(starts), s) != std::end(starts)) *link = (*link)->Next;
        else link = &(*link)->Next;
    }
    EXPECT_EQ(StandInPoolOfAddress(reinterpret_cast<void*>(0xC0000010u)), nullptr);
    EXPECT_TRUE(SortedWithoutNil());
}

// ---- One broken anchor per process -----------------------------------------------------------

struct TBreak {
    const char* Case;
    uint8_t* Site;
    bool GetUnitOfFails;  // else only the imports patch
};

std::vector<TBreak> Breaks()
{
    std::vector<TBreak> v;
    for (const TSig& s : GetUnitOfSigs()) v.push_back({s.Name, s.Site, true});
    for (const TSig& s : ImportSigs()) v.push_back({s.Name, s.Site, false});
    // The second creation site calling another routine than the first.
    v.push_back({"UnitRecordAlloc", Routine("NewPooledUnit2") + 17, true});
    return v;
}

TEST(GetUnitOfBrokenAnchor, NothingWrittenAndThePatchFailed)
{
    if (!Case()) GTEST_SKIP() << "one case per process";
    for (const char* other : {"Eleventh", "AllocationRoutine", "ReleasedBefore", "SymbolTables", "CursorInList", "WithMemoryPatches"})
        if (std::strcmp(Case(), other) == 0) GTEST_SKIP() << "one case per process";
    const std::vector<TBreak> all = Breaks();
    auto it = std::find_if(all.begin(), all.end(), [](const TBreak& b) { return std::strcmp(b.Case, Case()) == 0; });
    ASSERT_NE(it, all.end()) << Case();
    testsupport::TBrokenByte broken(it->Site);
    const testsupport::TCodeSnapshot code = testsupport::ModuleCode(Dcc());
    std::vector<testsupport::TCodeSnapshot> importSites;
    for (const TSig& s : ImportSigs()) importSites.emplace_back(s.Site, s.Length);
    CompilerOptimizationGetUnitOf::Initialize();
    RunDeferredInstallers();
    if (it->GetUnitOfFails) {
        EXPECT_EQ(testsupport::PatchState(L"Compiler.GetUnitOf"), "failed ");
        EXPECT_EQ(testsupport::PatchState(L"Compiler.GetUnitOf.Imports"), "");  // not reached
        EXPECT_EQ(code.ChangedOffsets(), std::vector<size_t>{});
        EXPECT_EQ(GetUnitOfBlockIndex() ? GetUnitOfBlockIndex()->Count() : 0u, 0u);
    } else {
        EXPECT_EQ(testsupport::PatchState(L"Compiler.GetUnitOf"), "applied");
        EXPECT_EQ(testsupport::PatchState(L"Compiler.GetUnitOf.Imports"), "failed ");
        for (const auto& s : importSites) EXPECT_TRUE(s.Unchanged());
    }
    EXPECT_NE(GetPatchReport(true).find(L"Compiler.GetUnitOf"), std::wstring::npos);
    // The compiler still answers as before (through its own routines or the installed index).
    broken.Restore();
    EXPECT_EQ(Owners(g_project), g_hostOwners);
}

// The memory manager in use and its record allocator, or the allocation routine that holds the
// allocator's position among the records, not found: the message patch is registered and failed,
// the address-owner patch failed, and nothing is written.
TEST(GetUnitOfBrokenAnchor, MemoryManagerInUseWithoutItsAllocator)
{
    const struct {
        const char* Case;
        const char* Routine;
        size_t Offset;
    } cases[] = {{"Eleventh", "BlockRecordAlloc", 5}, {"AllocationRoutine", "AllocMemory", 14}};
    const auto* it = std::find_if(std::begin(cases), std::end(cases), [](const auto& c) { return Case() && std::strcmp(c.Case, Case()) == 0; });
    if (it == std::end(cases)) GTEST_SKIP() << "one case per process";
    ASSERT_NE(*StandInMemoryVariable(VarPoolList), nullptr);
    testsupport::TBrokenByte broken(MemoryRoutine(it->Routine) + it->Offset);
    const testsupport::TCodeSnapshot code = testsupport::ModuleCode(Dcc());
    CompilerOptimizationGetUnitOf::Initialize();
    RunDeferredInstallers();
    EXPECT_EQ(testsupport::PatchState(L"Compiler.GetUnitOf.MemoryManagerError"), "failed ");
    EXPECT_EQ(testsupport::PatchState(L"Compiler.GetUnitOf"), "failed ");
    EXPECT_EQ(testsupport::PatchState(L"Compiler.GetUnitOf.Imports"), "");
    EXPECT_NE(GetPatchReport(true).find(L"GetUnitOf: Compiler memory manager is already initialized"), std::wstring::npos);
    EXPECT_EQ(code.ChangedOffsets(), std::vector<size_t>{});
    broken.Restore();
    EXPECT_EQ(Owners(g_project), g_hostOwners);
}

// Every pool released before installation: no pool, but block records on the free-memory chain and
// the record free list in the 12-byte form. They are made again in the 20-byte form (so the hooks'
// two fields never land on a neighbouring record), and a new project is owned as the walk says.
TEST(GetUnitOfOwnProcess, RecordsWithoutAnyPoolAreMadeAgain)
{
    if (!Case() || std::strcmp(Case(), "ReleasedBefore") != 0) GTEST_SKIP() << "one case per process";
    while (!g_project.Units.empty()) g_project.Release(g_project.Units.size() - 1);
    for (TDccPool* p : g_project.OtherPools) StandInReleasePool(p);
    g_project.OtherPools.clear();
    ASSERT_EQ(*StandInMemoryVariable(VarPoolList), nullptr);
    const std::vector<TDccBlock*> freeBefore = Chain(static_cast<TDccBlock*>(*StandInMemoryVariable(VarFreeBlocks)));
    ASSERT_GT(freeBefore.size(), 10u);
    CompilerOptimizationGetUnitOf::Initialize();
    RunDeferredInstallers();
    ASSERT_EQ(testsupport::PatchState(L"Compiler.GetUnitOf"), "applied");
    const std::vector<TDccBlock*> freeAfter = Chain(static_cast<TDccBlock*>(*StandInMemoryVariable(VarFreeBlocks)));
    ASSERT_EQ(freeAfter.size(), freeBefore.size());
    for (size_t i = 0; i < freeAfter.size(); ++i) {
        EXPECT_NE(freeAfter[i], freeBefore[i]);  // a new record for the same memory
        EXPECT_EQ(freeAfter[i]->Start, freeBefore[i]->Start);
    }
    TProject again;
    MakeProject(again);
    EXPECT_TRUE(AgreesWithWalk(again));
    EXPECT_TRUE(SortedWithoutNil());
    for (TUnit* U : again.Units)
        for (TDccBlock* b : Chain(StandInUnitPool(U)->FirstBlock)) ASSERT_EQ(reinterpret_cast<TDccOwnedBlock*>(b)->Owner, StandInUnitPool(U));
    for (TDccBlock* b : Chain(static_cast<TDccBlock*>(*StandInMemoryVariable(VarFreeBlocks))))
        ASSERT_EQ(reinterpret_cast<TDccOwnedBlock*>(b)->Owner, nullptr);
}

// With the per-unit symbol tables in place: a unit reset, whose pool's chain is released, drops its
// table once (the reset's own hook and the release's report of the unit meet), and a unit made in the
// freed memory answers only its own symbols.
TEST(GetUnitOfOwnProcess, AUnitReleasedThroughItsPoolDropsItsSymbolTableOnce)
{
    if (!Case() || std::strcmp(Case(), "SymbolTables") != 0) GTEST_SKIP() << "one case per process";
    CompilerOptimizationGetUnitOf::Initialize();
    SymLookupHash::Initialize();
    RunDeferredInstallers();
    ASSERT_EQ(testsupport::PatchState(L"Compiler.GetUnitOf"), "applied");
    ASSERT_EQ(testsupport::PatchState(L"Compiler.SymLookup"), "applied");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TUnit* U = g_project.Add(3, 40, false);
        TUnit* units[] = {U, nullptr};
        const std::string own = "S" + std::to_string(g_project.Made - 1) + "_7";
        ASSERT_NE(StandInSymLookup(own.c_str(), units), nullptr);
        const TSymLookupStats s0 = GetSymLookupStats();
        EXPECT_EQ(s0.TablesLive, 1);
        g_project.Release(g_project.Units.size() - 1);
        const TSymLookupStats s1 = GetSymLookupStats();
        EXPECT_EQ(s1.TablesDropped - s0.TablesDropped, 1);
        EXPECT_EQ(s1.TablesLive, 0);
        TUnit* V = g_project.Add(3, 40, false);
        TUnit* again[] = {V, nullptr};
        EXPECT_EQ(StandInSymLookup(own.c_str(), again), nullptr) << (V == U ? "at the same address" : "elsewhere");
        g_project.Release(g_project.Units.size() - 1);
    }
    // The pool released without a reset (the unit taken out of the list first): the release's report
    // alone drops the table.
    TUnit* U = g_project.Add(2, 30, false);
    g_project.Units.pop_back();
    g_project.Symbols.pop_back();
    TUnit* units[] = {U, nullptr};
    ASSERT_NE(StandInSymLookup(("S" + std::to_string(g_project.Made - 1) + "_3").c_str(), units), nullptr);
    const TSymLookupStats s0 = GetSymLookupStats();
    StandInRemoveUnit(U);
    StandInReleasePool(StandInUnitPool(U));
    EXPECT_EQ(GetSymLookupStats().TablesDropped - s0.TablesDropped, 1);
    EXPECT_EQ(GetSymLookupStats().TablesLive, 0);
}

// ---- The allocator's position in the free-block list over the re-creation ----------------------

template <typename F>
F DccExport(const char* Name)
{
    return reinterpret_cast<F>(GetProcAddress(Dcc(), Name));
}
void* AllocMemory(uint32_t Size) { return DccExport<void* (*)(uint32_t, uint32_t*)>("StandInAllocMemory")(Size, nullptr); }
void ReleaseMemory(uintptr_t Start, uint32_t Size)
{
    DccExport<void (*)(uint8_t*, uint32_t)>("StandInReleaseMemory")(reinterpret_cast<uint8_t*>(Start), Size);
}
TDccBlock** FreeCursor() { return *DccExport<TDccBlock*** (*)()>("StandInFreeCursor")(); }
TDccBlock** FreeList() { return reinterpret_cast<TDccBlock**>(StandInMemoryVariable(VarFreeBlocks)); }

// Free memory at addresses no one maps (the allocator hands it out without touching it), in front
// of the real free blocks, which no step reaches.
constexpr uintptr_t kFakeBase = 0xB0000000u, kFakeEnd = 0xB1000000u;
bool IsFakeMemory(const uint8_t* P)
{
    return reinterpret_cast<uintptr_t>(P) >= kFakeBase && reinterpret_cast<uintptr_t>(P) < kFakeEnd;
}

// Five free blocks, then a request the first is too small for: the position is the first record's
// link, inside the list.
void ArrangeCursorInList()
{
    const uint32_t sizes[] = {0x8000, 0x40000, 0x10000, 0x40000, 0x40000};
    for (int i = 4; i >= 0; --i) ReleaseMemory(kFakeBase + 0x100000u * static_cast<uint32_t>(i), sizes[i]);
    AllocMemory(0x20000);
}

void RemoveFakeMemory()
{
    for (TDccBlock** link = FreeList(); *link;)
        if (IsFakeMemory((*link)->Start)) *link = (*link)->Next;
        else link = &(*link)->Next;
}

// The free memory in front, by offsets, and the position's place among the records ("head", or "?"
// for a link no record of the list has).
std::string FakeMemoryState()
{
    std::string out;
    std::string cursor = FreeCursor() == FreeList() ? "head" : "?";
    int i = 0;
    for (TDccBlock* b = *FreeList(); b; b = b->Next, ++i) {
        if (&b->Next == FreeCursor()) cursor = std::to_string(i);
        if (IsFakeMemory(b->Start))
            out += std::to_string(reinterpret_cast<uintptr_t>(b->Start) - kFakeBase) + "+" + std::to_string(b->Size) + " ";
    }
    return out + "at " + cursor;
}

// Requests and a release that restarts the search at the list's head; each answer and the free
// memory after it.
std::string CursorSteps()
{
    const struct {
        uint32_t Alloc;
        uint32_t ReleaseAt;  // with Alloc 0: 16 KiB released at this offset
    } steps[] = {{0x10000, 0}, {0x10000, 0}, {0, 0x500000}, {0x10000, 0}, {0x8000, 0}, {0x3C000, 0}};
    std::string out = FakeMemoryState();
    for (const auto& s : steps) {
        if (s.Alloc) {
            auto* p = static_cast<uint8_t*>(AllocMemory(s.Alloc));
            out += " | " + (IsFakeMemory(p) ? std::to_string(reinterpret_cast<uintptr_t>(p) - kFakeBase) : std::string("elsewhere"));
        } else {
            ReleaseMemory(kFakeBase + s.ReleaseAt, 0x4000);
            out += " | released";
        }
        out += ": " + FakeMemoryState();
    }
    return out;
}

// Installed while the allocator's position is the link of a free-block record in the list's middle:
// the next requests are served from the same places as by the compiler before installation, and no
// memory handed out stays on the free-block list.
TEST(GetUnitOfOwnProcess, TheAllocatorGoesOnWhereItWasAfterTheRecordsAreMadeAgain)
{
    if (!Case() || std::strcmp(Case(), "CursorInList") != 0) GTEST_SKIP() << "one case per process";
    ArrangeCursorInList();
    ASSERT_EQ(FakeMemoryState(), "0+32768 1179648+131072 2097152+65536 3145728+262144 4194304+262144 at 0");
    const std::string host = CursorSteps();
    RemoveFakeMemory();

    ArrangeCursorInList();
    CompilerOptimizationGetUnitOf::Initialize();
    RunDeferredInstallers();
    ASSERT_EQ(testsupport::PatchState(L"Compiler.GetUnitOf"), "applied");
    EXPECT_EQ(CursorSteps(), host);
    RemoveFakeMemory();
    EXPECT_TRUE(AgreesWithWalk(g_project));
}

// With the pool shrink and the release of unused chunks installed too: pools cut back inside and
// across blocks, the compilation's state cleared (every unit released, the chunks that free memory
// covers given back). The index holds exactly the live pools' blocks, a new project is owned as the
// walk says, and the owners work answers as the compiler did before installation.
TEST(GetUnitOfOwnProcess, WithThePoolShrinkAndTheChunkReleaseInstalledToo)
{
    if (!Case() || std::strcmp(Case(), "WithMemoryPatches") != 0) GTEST_SKIP() << "one case per process";
    CompilerOptimizationGetUnitOf::Initialize();
    CompilerDbkReleaseUnusedMemory::Initialize();
    CompilerShrinkUnitMemory::Initialize();
    RunDeferredInstallers();
    for (const wchar_t* id : {L"Compiler.GetUnitOf", L"Compiler.ReleaseUnusedMemory", L"Compiler.Memory.Shrink"})
        ASSERT_EQ(testsupport::PatchState(id), "applied") << Narrow(id);
    auto shrink = DccExport<void (*)(TDccPool*, int32_t)>("StandInShrinkPool");
    auto blocksOfLivePools = [] {
        size_t n = 0;
        for (auto* p = static_cast<TDccPool*>(*StandInMemoryVariable(VarPoolList)); p; p = p->Next) n += Chain(p->FirstBlock).size();
        return n;
    };

    TProject& P = g_project;
    for (int u = 0; u < 12; ++u) P.Add(2 + u % 5, 6, false);
    // Pools of no unit cut back: inside the last block, inside an earlier one, inside the first.
    for (int k = 0; k < 3; ++k) {
        TDccPool* pool = StandInNewPool();
        for (int a = 0; a < 6; ++a) StandInPoolAlloc(pool, 0x3000);
        std::vector<uint8_t*> starts;
        for (TDccBlock* b : Chain(pool->FirstBlock)) starts.push_back(b->Start);
        ASSERT_GE(starts.size(), 3u);
        const int32_t cuts[] = {static_cast<int32_t>(pool->BaseOffset + 0x100), static_cast<int32_t>(pool->FirstBlock->Size + 0x100), 0x100};
        shrink(pool, cuts[k]);
        P.OtherPools.push_back(pool);
        EXPECT_EQ(Chain(pool->FirstBlock).size(), k == 0 ? starts.size() : 3u - k);
        ASSERT_TRUE(SortedWithoutNil());
        EXPECT_EQ(GetUnitOfBlockIndex()->Count(), blocksOfLivePools());
        for (uint8_t* a : starts) EXPECT_EQ(StandInPoolOfAddress(a), WalkPoolOf(a)) << k;
    }
    EXPECT_TRUE(AgreesWithWalk(P));

    const size_t chunksBefore = Chain(static_cast<TDccBlock*>(*StandInMemoryVariable(VarChunks))).size();
    reinterpret_cast<void (*)()>(GetProcAddress(Dcc(), "ClearCompState"))();
    P.Units.clear();
    P.Symbols.clear();
    P.HeapUnit = nullptr;
    EXPECT_LT(Chain(static_cast<TDccBlock*>(*StandInMemoryVariable(VarChunks))).size(), chunksBefore);
    EXPECT_TRUE(SortedWithoutNil());
    EXPECT_EQ(GetUnitOfBlockIndex()->Count(), blocksOfLivePools());

    TProject again;
    MakeProject(again);
    again.OtherPools.insert(again.OtherPools.end(), P.OtherPools.begin(), P.OtherPools.end());
    EXPECT_TRUE(AgreesWithWalk(again));
    EXPECT_EQ(GetUnitOfBlockIndex()->Count(), blocksOfLivePools());
    EXPECT_EQ(StandInOwnersWorkload(120, 3000, 3000, 4), g_hostWorkload);
}

}  // namespace
