// The stand-in compiler's units in pools of their own (the record first, then its symbols and what
// else the unit allocates), the import routines the import-symbol routine calls, and the owner and
// import workloads tests, benchmarks and bds.exe run through the routines' entries, so that a
// patched compiler serves the same work.
#include "standin/dcc140/UnitOf.h"

#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

STANDIN_COUNTER(InlinePoolMisses)  // inline pool searches that found no pool
STANDIN_COUNTER(UnitImportsMade)   // imports of a symbol through its unit
STANDIN_COUNTER(PooledUnitsLive)

namespace {

uint32_t g_importSum = 2166136261u;  // every SymbolImport's arguments, by ids

void Mix(uint32_t& H, uint32_t V) { H = (H ^ V) * 16777619u; }

int32_t IdOf(const TUnit* U) { return U ? StandInUnit(const_cast<TUnit*>(U))->Id : -1; }

}  // namespace

void* PooledUnitAlloc(TUnit* U, size_t Size)
{
    void* p = PoolAlloc(StandInUnit(U)->Pool, static_cast<uint32_t>((Size + 3) & ~size_t{3}));
    std::memset(p, 0, Size);  // a reused free block holds what its last pool left
    return p;
}

void FreePooledUnit(TUnit* U)
{
    TStandInUnit* S = StandInUnit(U);
    TDccPool* pool = S->Pool;
    FreeUnitSymbols(U);
    for (TUnitUsesEntry* E = U->FirstUses; E;) {
        TUnitUsesEntry* N = E->Next;
        StandInFree(E);
        E = N;
    }
    if (DccCurrentPool == pool) DccCurrentPool = nullptr;
    if (DccCurrentUnit == U) DccCurrentUnit = nullptr;
    InterlockedDecrement(&StandInCounter_PooledUnitsLive);
    ReleasePool(pool);  // the record and the symbols go with the pool's chain
}

extern "C" {

DCC_REGISTER void* AllocUnitMem(uint32_t Size) { return PoolAlloc(DccCurrentPool, (Size + 3) & ~3u); }

DCC_REGISTER void InitPooledUnit(TUnit* U, const char* Name, int32_t Id)
{
    std::memset(U, 0, sizeof(TStandInUnit));
    TStandInUnit* S = StandInUnit(U);
    S->Id = Id;
    S->SymtabIndex = -1;
    S->Pool = DccCurrentPool;
    if (Name) {
        const size_t n = std::strlen(Name);
        auto* sym = static_cast<TSymbol*>(PooledUnitAlloc(U, SymbolNameOffset + n + 1));
        sym->Kind = SymKindUnitName;
        sym->SymFlags = SymFlagVisible;
        sym->NameHashByte = static_cast<uint8_t>(HashName(Name));
        std::memcpy(sym->Name, Name, n + 1);
        U->NameSym = sym;
        U->NameHash = sym->NameHashByte;
    }
    InterlockedIncrement(&StandInCounter_PooledUnitsLive);
}

// The current unit's uses entry of U, appended when it has none; nil without a current unit.
DCC_REGISTER TUnitUsesEntry* UnitImport(TUnit* U, int32_t)
{
    if (!DccCurrentUnit) return nullptr;
    for (TUnitUsesEntry* E = DccCurrentUnit->FirstUses; E; E = E->Next)
        if (E->UsedUnit == U) return E;
    return AddUses(DccCurrentUnit, U);
}

DCC_REGISTER TSymbol* SymbolImport(TSymbol* S, TUnitUsesEntry* R, uint32_t Hash)
{
    Mix(g_importSum, static_cast<uint32_t>(SymId(S)));
    Mix(g_importSum, static_cast<uint32_t>(R ? IdOf(R->UsedUnit) : -2));
    Mix(g_importSum, Hash & 0xFF);
    return S;
}

DCC_REGISTER void* ListItem(void* const* List, int32_t Index) { return List ? List[Index] : nullptr; }

// ---- Observation and driving exports ------------------------------------------------------------

__declspec(dllexport) TUnit* StandInNewPooledUnit(const char* Name, int32_t Id) { return NewPooledUnit(Name, Id); }
__declspec(dllexport) TUnit* StandInNewPooledUnit2() { return NewPooledUnit2(); }
__declspec(dllexport) TDccPool* StandInUnitPool(TUnit* U) { return StandInUnit(U)->Pool; }
__declspec(dllexport) void* StandInUnitAlloc(TUnit* U, uint32_t Size) { return PooledUnitAlloc(U, Size); }
__declspec(dllexport) void StandInSetCurrentUnit(TUnit* U) { DccCurrentUnit = U; }
__declspec(dllexport) TUnit* StandInUnitOfAddress(const void* A) { return UnitOfAddress(A); }
__declspec(dllexport) TUnit* StandInUnitOfAddress2(const void* A) { return UnitOfAddress2(A); }
__declspec(dllexport) TDccPool* StandInSymbolPool(const TSymbol* S, const void* A) { return SymbolPool(S, A); }
__declspec(dllexport) TSymbol* StandInImportSymbol(TSymbol* S) { return ImportSymbol(S); }
__declspec(dllexport) TUnit* StandInDeclaringUnit(const TSymbol* S) { return DeclaringUnit(S); }
__declspec(dllexport) const char* StandInDeclaringUnitName(const TSymbol* S) { return DeclaringUnitName(S); }
__declspec(dllexport) TUnit* StandInItemSymbolUnit(const void* R) { return ItemSymbolUnit(R); }
__declspec(dllexport) TUnitUsesEntry* StandInSymbolUsesEntry(const void* Item) { return SymbolUsesEntry(Item); }
__declspec(dllexport) TSymbol* StandInCurrentUnitDeclares(const TSymbol* S) { return CurrentUnitDeclares(S); }
__declspec(dllexport) uint32_t StandInImportChecksum() { return g_importSum; }

// A routine or site by name, where a test reads or breaks the bytes the patches search for.
__declspec(dllexport) void* StandInUnitOfRoutine(const char* Name)
{
    struct { const char* Name; void* Address; } const table[] = {
        {"UnitOfAddress", reinterpret_cast<void*>(&UnitOfAddress)},
        {"UnitOfAddress2", reinterpret_cast<void*>(&UnitOfAddress2)},
        {"NewPooledUnit", reinterpret_cast<void*>(&NewPooledUnit)},
        {"NewPooledUnit2", reinterpret_cast<void*>(&NewPooledUnit2)},
        {"AllocUnitMem", reinterpret_cast<void*>(&AllocUnitMem)},
        {"SymbolPoolSearch", SymbolPoolSearch},
        {"ImportSymbol", reinterpret_cast<void*>(&ImportSymbol)},
        {"UnitImport", reinterpret_cast<void*>(&UnitImport)},
        {"SymbolImport", reinterpret_cast<void*>(&SymbolImport)},
        {"Scan1", DeclaringUnitScan},
        {"Scan2", reinterpret_cast<void*>(&DeclaringUnitName)},
        {"Scan3", ItemSymbolUnitScan},
        {"Scan4", SymbolUsesEntryScan},
        {"Scan5", CurrentUnitDeclaresScan},
        {"CurrentPool", &DccCurrentPool},
        {"CurrentUnit", &DccCurrentUnit},
        {"UnitListHead", &UnitListHead},
    };
    for (const auto& e : table)
        if (lstrcmpA(e.Name, Name) == 0) return e.Address;
    return nullptr;
}

}  // extern "C"

// ---- The owners project -------------------------------------------------------------------------
// Units made at both creation sites (one in eight without a name), each with symbols and further
// allocations that grow its pool to about BlocksPerUnit blocks; a tenth of them reset and made
// again, so that pools take released memory. The look-ups and imports mix ids, never addresses.

namespace {

struct TOwnersProject {
    std::vector<TUnit*> Units;
    std::vector<std::vector<TSymbol*>> Symbols;
    std::unordered_map<const TUnit*, int> Index;
    std::vector<TScanItem> Items;
    std::vector<TScanItem*> ItemList;  // nil-terminated, for scan 3
    TScanRecord Record{};
    TSymbol* Stray = nullptr;           // a symbol of no unit's memory
    int Made = 0;
};

TOwnersProject g_owners;

int IndexOf(const TUnit* U)
{
    if (!U) return -1;
    auto it = g_owners.Index.find(U);
    return it == g_owners.Index.end() ? -2 : it->second;
}

int IndexOfPool(const TDccPool* P)
{
    return P && P->FirstBlock ? IndexOf(reinterpret_cast<const TUnit*>(P->FirstBlock->Start)) : -1;
}

bool ChainHolds(const TDccPool* P, const uint8_t* A)
{
    const auto a = reinterpret_cast<uintptr_t>(A);
    for (const TDccBlock* b = P ? P->FirstBlock : nullptr; b; b = b->Next)
        if (a - reinterpret_cast<uintptr_t>(b->Start) < b->Size) return true;
    return false;
}

// Whether Answer, the pool given for the address A one past a block of Own, agrees with the chains:
// Own exactly when Own's chain holds A; another pool only when its chain holds A; nil otherwise.
uint32_t AgreesPastEnd(const TDccPool* Answer, const TDccPool* Own, const uint8_t* A)
{
    if (Answer == Own) return ChainHolds(Own, A) ? 1 : 0;
    return !ChainHolds(Own, A) && (!Answer || ChainHolds(Answer, A)) ? 1 : 0;
}

TUnit* MakeOwnerUnit(int Slot, int BlocksPerUnit, int SymbolsPerUnit, TRandom& R)
{
    char name[48];
    const int id = g_owners.Made++;
    TUnit* U;
    if (id % 8 == 7) {
        U = NewPooledUnit2();
    } else {
        std::snprintf(name, sizeof name, "Owner%05d", id);
        U = NewPooledUnit(name, id);
    }
    U->State = 4;
    AppendUnit(U);
    g_owners.Units[Slot] = U;
    g_owners.Index[U] = Slot;
    auto& syms = g_owners.Symbols[Slot];
    syms.clear();
    for (int i = 0; i < SymbolsPerUnit; ++i) {
        std::snprintf(name, sizeof name, "Sym%d_%d", id, i);
        syms.push_back(NewSymbol(U, name, 0x05, SymFlagVisible, 0, id * 1000 + i));
    }
    // Further allocations: about one block each past the first.
    for (int b = 1; b < BlocksPerUnit; ++b) PooledUnitAlloc(U, DccPoolBlockSize - 0x400 - R.Next(0x400));
    return U;
}

// The symbol of the k-th import (now and then a symbol of no unit); every 64 imports another
// current unit.
TSymbol* PickImport(TRandom& R, int K)
{
    const auto n = static_cast<uint32_t>(g_owners.Units.size());
    if (K % 64 == 0) DccCurrentUnit = g_owners.Units[R.Next(n)];
    const auto& syms = g_owners.Symbols[R.Next(n)];
    return syms.empty() || R.Next(50) == 0 ? g_owners.Stray : syms[R.Next(static_cast<uint32_t>(syms.size()))];
}

}  // namespace

extern "C" {

__declspec(dllexport) void StandInOwnersClear()
{
    for (TUnit* U : g_owners.Units)
        if (U) ResetUnit(U);
    StandInFree(g_owners.Stray);
    g_owners = TOwnersProject{};
    DccCurrentUnit = nullptr;
}

__declspec(dllexport) int StandInOwnersProject(int Units, int BlocksPerUnit, int SymbolsPerUnit, uint32_t Seed)
{
    StandInOwnersClear();
    TRandom R{Seed};
    g_owners.Units.assign(Units, nullptr);
    g_owners.Symbols.assign(Units, {});
    for (int u = 0; u < Units; ++u) MakeOwnerUnit(u, BlocksPerUnit, SymbolsPerUnit, R);
    for (int u = 0; u < Units; u += 10) {
        g_owners.Index.erase(g_owners.Units[u]);
        ResetUnit(g_owners.Units[u]);
        MakeOwnerUnit(u, BlocksPerUnit, SymbolsPerUnit, R);
    }
    g_owners.Stray = static_cast<TSymbol*>(StandInAlloc(SymbolNameOffset + 8));
    std::memcpy(g_owners.Stray->Name, "Stray", 6);
    g_owners.Stray->NameHashByte = static_cast<uint8_t>(HashName("Stray"));
    SymId(g_owners.Stray) = -7;
    g_owners.Items.resize(1);
    g_owners.ItemList = {&g_owners.Items[0], nullptr};
    g_owners.Record.Items = g_owners.ItemList.data();
    return Units;
}

// Lookups addresses (inside a block of a unit's pool, one past a block, 0) through the four owner
// routines; a checksum of the units' and pools' places in the project. What lies one past a block
// depends on where the allocator placed the blocks (often the pool's next block, or another pool's),
// so for those addresses only the answers' agreement with the pools' chains is mixed, never which
// unit answered.
__declspec(dllexport) uint32_t StandInOwnersLookups(int Lookups, uint32_t Seed)
{
    TRandom R{Seed};
    uint32_t h = 2166136261u;
    const auto n = static_cast<uint32_t>(g_owners.Units.size());
    TSymbol probe{};
    for (int k = 0; k < Lookups && n; ++k) {
        TDccPool* pool = StandInUnit(g_owners.Units[R.Next(n)])->Pool;
        int blocks = 0;
        for (TDccBlock* b = pool->FirstBlock; b; b = b->Next) ++blocks;
        TDccBlock* b = pool->FirstBlock;
        for (uint32_t i = R.Next(static_cast<uint32_t>(blocks)); i; --i) b = b->Next;
        const uint32_t kind = R.Next(20);
        const uint8_t* a = kind == 0 ? nullptr : kind == 1 ? b->Start + b->Size : b->Start + R.Next(b->Size);
        probe.ScopeByte = static_cast<uint8_t>(kind == 2);
        TUnit* const units[2] = {UnitOfAddress(a), UnitOfAddress2(a)};
        TDccPool* const pools[2] = {PoolOfAddress(a), SymbolPool(&probe, a)};
        if (kind == 1) {
            for (TUnit* U : units) Mix(h, AgreesPastEnd(U ? StandInUnit(U)->Pool : nullptr, pool, a));
            for (TDccPool* P : pools) Mix(h, AgreesPastEnd(P, pool, a));
            continue;
        }
        for (TUnit* U : units) Mix(h, static_cast<uint32_t>(IndexOf(U)));
        for (TDccPool* P : pools) Mix(h, static_cast<uint32_t>(IndexOfPool(P)));
    }
    return h;
}

// Imports symbols of random units into a random current unit through the import-symbol routine
// and the five scans; a checksum of their answers, the imports made and the uses lists.
__declspec(dllexport) uint32_t StandInOwnersImports(int Imports, uint32_t Seed)
{
    TRandom R{Seed};
    uint32_t h = 2166136261u;
    const auto n = static_cast<uint32_t>(g_owners.Units.size());
    for (int k = 0; k < Imports && n; ++k) {
        TSymbol* S = PickImport(R, k);
        Mix(h, static_cast<uint32_t>(SymId(ImportSymbol(S))));
        if (k % 4) continue;
        Mix(h, static_cast<uint32_t>(IndexOf(DeclaringUnit(S))));
        const char* name = DeclaringUnitName(S);
        Mix(h, name ? HashName(name) : 0);
        g_owners.Items[0].Symbol = S;
        Mix(h, static_cast<uint32_t>(IndexOf(ItemSymbolUnit(&g_owners.Record))));
        TUnitUsesEntry* e = SymbolUsesEntry(&g_owners.Items[0]);
        Mix(h, static_cast<uint32_t>(e ? IndexOf(e->UsedUnit) : -3));
        TSymbol* own = CurrentUnitDeclares(S);
        Mix(h, own ? static_cast<uint32_t>(SymId(own)) : 0);
    }
    Mix(h, g_importSum);
    for (TUnit* U : g_owners.Units) {
        int uses = 0;
        for (TUnitUsesEntry* E = U->FirstUses; E; E = E->Next) ++uses;
        Mix(h, static_cast<uint32_t>(uses));
    }
    return h;
}

// The units the compiler's import-symbol routine walks for the imports StandInOwnersImports makes
// with that seed (the declaring unit's place in the list, the whole list for a symbol of none).
__declspec(dllexport) long long StandInOwnersImportWalk(int Imports, uint32_t Seed)
{
    TRandom R{Seed};
    long long walked = 0;
    const auto n = static_cast<uint32_t>(g_owners.Units.size());
    for (int k = 0; k < Imports && n; ++k) {
        const TSymbol* S = PickImport(R, k);
        const uint8_t h = S->NameHashByte;
        for (TUnit* U = UnitListHead; U; U = U->Next) {
            ++walked;
            bool found = false;
            for (const TSymbol* X = U->SymHash[h]; X && !found; X = X->HashNext) found = X == S;
            if (found) break;
        }
    }
    DccCurrentUnit = nullptr;
    return walked;
}

// The whole owners work in one call (bds.exe): a project, look-ups, imports, everything reset.
__declspec(dllexport) uint32_t StandInOwnersWorkload(int Units, int Lookups, int Imports, uint32_t Seed)
{
    const uint32_t importsBefore = g_importSum;
    const LONG live = StandInCounter_PooledUnitsLive;
    StandInOwnersProject(Units, 4, 12, Seed);
    uint32_t h = StandInOwnersLookups(Lookups, Seed + 1);
    g_importSum = 2166136261u;  // a checksum of this run's imports only
    Mix(h, StandInOwnersImports(Imports, Seed + 2));
    g_importSum = importsBefore;
    StandInOwnersClear();
    Mix(h, static_cast<uint32_t>(StandInCounter_PooledUnitsLive - live));  // none left
    return h;
}

}  // extern "C"
