// The stand-in compiler's unit records and the list routines not written in assembler: name hash,
// unit reset, alias table, symbol-table entries. Every walk here is the plain walk over the unit
// list that the unpatched compiler makes.
#include "standin/dcc140/Compiler.h"

#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cstring>

STANDIN_COUNTER(CompareNameCalls)
STANDIN_COUNTER(UnlinkImportsCalls)
STANDIN_COUNTER(SymtabUnitVisits)
STANDIN_COUNTER(ResetUnitCalls)
STANDIN_COUNTER(Compilations)
STANDIN_COUNTER(HashNameCalls)
STANDIN_COUNTER(LoadUnitSymtabCalls)
STANDIN_COUNTER(ListVisits)

extern "C" {
TUnit* UnitListHead = nullptr;
TUnit* UnitListTail = nullptr;
TSymtabTable SymtabTable = {0, nullptr, 0};
}

// Counting in the hot walks without a locked instruction: the compiler runs on one thread.
#define StandInCountWalk(Name) (StandInCounter_##Name = StandInCounter_##Name + 1)

namespace {

TUnitAlias* g_aliases = nullptr;
volatile LONG g_liveUnits = 0;

}  // namespace

void* StandInAlloc(size_t size) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size); }
void StandInFree(void* p)
{
    if (p) HeapFree(GetProcessHeap(), 0, p);
}

namespace {

char* CopyName(const char* s)
{
    size_t n = std::strlen(s) + 1;
    char* p = static_cast<char*>(StandInAlloc(n));
    std::memcpy(p, s, n);
    return p;
}

uint8_t UpperAscii(uint8_t c) { return (c >= 'a' && c <= 'z') ? c - 0x20 : c; }

}  // namespace

TUnit* NewUnit(const char* Name, int32_t Id)
{
    TUnit* U = static_cast<TUnit*>(StandInAlloc(sizeof(TStandInUnit)));
    StandInUnit(U)->Id = Id;
    StandInUnit(U)->SymtabIndex = -1;
    if (Name) {
        size_t n = std::strlen(Name);
        TSymbol* S = static_cast<TSymbol*>(StandInAlloc(SymbolNameOffset + n + 1));
        S->Kind = 0x1A;
        S->SymFlags = 0x40;
        S->NameHashByte = static_cast<uint8_t>(HashName(Name));
        std::memcpy(S->Name, Name, n + 1);
        U->NameSym = S;
        U->NameHash = S->NameHashByte;
    }
    InterlockedIncrement(&g_liveUnits);
    return U;
}

TUnitUsesEntry* AddUses(TUnit* User, TUnit* Used)
{
    TUnitUsesEntry* E = static_cast<TUnitUsesEntry*>(StandInAlloc(sizeof(TUnitUsesEntry)));
    E->UsedUnit = Used;
    TUnitUsesEntry** Link = &User->FirstUses;
    while (*Link) Link = &(*Link)->Next;
    *Link = E;
    return E;
}

TUnitChain* NewChain(TUnit* First, TUnit* Last, int32_t Value)
{
    TUnitChain* C = static_cast<TUnitChain*>(StandInAlloc(sizeof(TUnitChain)));
    C->FirstUnit = First;
    C->LastUnit = Last;
    if (SymtabTable.Count == SymtabTable.Capacity) {
        int32_t cap = SymtabTable.Capacity ? SymtabTable.Capacity * 2 : 64;
        auto* grown = static_cast<TSymtabEntry*>(StandInAlloc(sizeof(TSymtabEntry) * cap));
        if (SymtabTable.Count) std::memcpy(grown, SymtabTable.Entries, sizeof(TSymtabEntry) * SymtabTable.Count);
        StandInFree(SymtabTable.Entries);
        SymtabTable.Entries = grown;
        SymtabTable.Capacity = cap;
    }
    int32_t index = SymtabTable.Count;
    TSymtabEntry& E = SymtabTable.Entries[index];
    std::memset(&E, 0, sizeof E);
    E.Chain = C;
    E.Value = Value;
    E.InUse = 1;
    SymtabTable.Count = index + 1;
    for (TUnit* U = First; U; U = U->Next) {
        StandInUnit(U)->Chain = C;
        StandInUnit(U)->SymtabIndex = index;
        if (U == Last) break;
    }
    return C;
}

void AddUnitAlias(const char* Name, const char* Target)
{
    auto* A = static_cast<TUnitAlias*>(StandInAlloc(sizeof(TUnitAlias)));
    A->Name = CopyName(Name);
    A->Target = CopyName(Target);
    A->NextAlias = g_aliases;
    g_aliases = A;
}

void ClearUnitAliases()
{
    while (g_aliases) {
        TUnitAlias* N = g_aliases->NextAlias;
        StandInFree(g_aliases->Name);
        StandInFree(g_aliases->Target);
        StandInFree(g_aliases);
        g_aliases = N;
    }
}

int32_t LiveUnitCount() { return g_liveUnits; }

extern "C" {

// Keeps a unit's run and its symbol-table entry right when the unit is released. A run's ends are
// always live units of that run (or nil): an end moves only to a neighbour of the same run, and the
// run is empty once that neighbour is missing (units may have been moved in the list meanwhile).
DCC_REGISTER void DetachFromChain(TUnit* U)
{
    TStandInUnit* S = StandInUnit(U);
    TUnitChain* C = S->Chain;
    S->Chain = nullptr;
    if (!C) return;
    auto empty = [&] {
        C->FirstUnit = C->LastUnit = nullptr;
        if (S->SymtabIndex >= 0 && S->SymtabIndex < SymtabTable.Count) SymtabTable.Entries[S->SymtabIndex].InUse = 0;
    };
    if (C->FirstUnit == U && C->LastUnit == U) {
        empty();
    } else if (C->FirstUnit == U) {
        TUnit* next = U->Next;
        if (next && StandInUnit(next)->Chain == C) C->FirstUnit = next;
        else empty();
    } else if (C->LastUnit == U) {
        TUnit* P = UnitListHead;
        while (P && P->Next != U) P = P->Next;
        if (P && StandInUnit(P)->Chain == C) C->LastUnit = P;
        else empty();
    }
}

DCC_REGISTER void FreeUnitRecord(TUnit* U)
{
    if (StandInUnit(U)->Pool) {
        FreePooledUnit(U);  // UnitOf.cpp: its pool's chain released, record and symbols with it
        return;
    }
    FreeUnitSymbols(U);
    for (TUnitUsesEntry* E = U->FirstUses; E;) {
        TUnitUsesEntry* N = E->Next;
        StandInFree(E);
        E = N;
    }
    StandInFree(U->NameSym);
    StandInFree(U);
    InterlockedDecrement(&g_liveUnits);
}

// 8-bit identifier hash (low byte of the result), blind to ASCII letter case.
DCC_REGISTER uint32_t HashName(const char* Name)
{
    StandInCountWalk(HashNameCalls);
    uint32_t h = 0;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(Name); *p; ++p)
        h = ((h << 3) | (h >> 29)) ^ UpperAscii(*p);
    return h ^ (h >> 8) ^ (h >> 16);
}

DCC_REGISTER TUnitAlias* FindUnitAlias(const char* Name)
{
    for (TUnitAlias* A = g_aliases; A; A = A->NextAlias)
        if (CompareName(A->Name, Name) == 0) return A;
    return nullptr;
}

DCC_REGISTER int IsSystemUnitName(const char* Name)
{
    return CompareName(Name, "System") == 0 || CompareName(Name, "SysInit") == 0;
}

DCC_REGISTER int IsUnitLoaded(TUnit* U)
{
    for (TUnit* P = UnitListHead; P; P = P->Next) {
        StandInCountWalk(ListVisits);
        if (P == U) return 1;
    }
    return 0;
}

// Releases the symbol-table entries from Keep on (their unit chains with them).
DCC_REGISTER void ClearSymtab(int32_t Keep)
{
    if (Keep < 0) Keep = SymtabTable.Count;  // nothing to release
    for (int32_t i = Keep; i < SymtabTable.Count; ++i) {
        StandInFree(SymtabTable.Entries[i].Chain);
        std::memset(&SymtabTable.Entries[i], 0, sizeof(TSymtabEntry));
    }
    if (Keep < SymtabTable.Count) SymtabTable.Count = Keep;
}

// Loads a unit's symbols before its symbol table is looked for: marks them loaded.
DCC_REGISTER void LoadUnitSymtab(TUnit* U)
{
    StandInCount(LoadUnitSymtabCalls);
    U->Flags |= 0x0020;
}

}  // extern "C"
