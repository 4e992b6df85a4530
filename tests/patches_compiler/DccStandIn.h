// The stand-in compiler's workload and observation exports (standin/dcc140), and a snapshot of its
// unit list that compares equal across runs independently of addresses.
#pragma once

#include "delphi/DccStructs.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Declares the C-linkage functions through which a test builds and drives the unit list, and adds
// inline helpers that read it. The helpers start at the head pointer and follow Next to null, so
// they show the list as it stands at the call. SnapshotList copies each unit into plain values,
// with ids in place of pointers, so a snapshot stays comparable after the units change or go away.
struct TStandInSymtab {
    int32_t Count;
    TSymtabEntry* Entries;
    int32_t Capacity;
};

// Each value is its own bit, so options combine with | in one int: names 1 and aliases 4 give 5.
enum : int {
    ProjectDuplicateNames = 1,
    ProjectWideNames = 2,
    ProjectAliases = 4,
    ProjectNoSymtabFlags = 8,
};

extern "C" {
TUnit* StandInNewUnit(const char* Name, int Id, int State, int Flags);
TUnitUsesEntry* StandInAddUses(TUnit* User, TUnit* Used);
void StandInAppendUnit(TUnit* U);
int StandInRemoveUnit(TUnit* U);
TUnitChain* StandInAppendRun(TUnit** Units, int Count, int Value, int AsWhole);
TUnit* StandInFindUnitByName(const char* Name);
const char* StandInResolveUnitAlias(const char* Name);
void StandInAddUnitAlias(const char* Name, const char* Target);
void StandInUnlinkImports(TUnit* U);
TUnit* StandInResetUnit(TUnit* U);
TUnit* StandInResetUnits();
TUnit* StandInKibitzResetImplUnits();
void StandInFreeAllUnits();
int32_t StandInGetSymtabOfUnit(TUnit* U);
TUnit** StandInUnitListHead();
TUnit** StandInUnitListTail();
TStandInSymtab* StandInSymtab();
int StandInUnitId(TUnit* U);
int StandInLiveUnits();
void StandInClearProject();
int StandInBuildProject(int Units, int UsesPerUnit, uint32_t Seed, int Options);
const char* StandInProjectUnitName(int Id);
void* StandInRoutine(const char* Name);
int __stdcall StandInCompileProject(int Units, int UsesPerUnit, wchar_t* ResultBuf, int BufLen);
LONG StandInCompareNameCalls();
LONG StandInResetUnitCalls();
LONG StandInLoadUnitSymtabCalls();
LONG StandInSymtabUnitVisits();
LONG StandInUnlinkImportsCalls();
LONG StandInListVisits();
TSymbol* StandInNewSymbol(TUnit* U, const char* Name, int Kind, int Flags, int ScopeByte, int Id);
TSymbol* StandInNewAlias(TUnit* U, const char* Name, const char* Target, int Id);
int StandInSymbolId(TSymbol* S);
TSymbol* StandInSymLookup(const char* Name, TUnit* const* Units);
int StandInFindDirective(const char* Name);
int StandInDirectiveCount();
uint32_t StandInHashName(const char* Name);
const char* StandInDirectiveName(int I);
uint32_t StandInSymbolWorkload(int Units, int BigSymbols, int Lookups, int UnitsPerLookup, int MissPercent, uint32_t Seed);
uint32_t StandInDirectiveWorkload(int Lookups, int HitPercent, uint32_t Seed);
LONG StandInDirectiveCompareCalls();
int CompilerCompileCmdLine();
}

// One unit as the snapshot keeps it.
struct TUnitShot {
    int Id;
    int State;
    int Flags;
    std::vector<int> Uses;  // ids of the used units, -1 for an unlinked entry
    // Compares Uses element by element, so the same used units in another order make two shots
    // unequal.
    bool operator==(const TUnitShot&) const = default;
};

inline std::vector<TUnitShot> SnapshotList()
{
    std::vector<TUnitShot> shot;
    for (TUnit* U = *StandInUnitListHead(); U; U = U->Next) {
        TUnitShot s{StandInUnitId(U), U->State, U->Flags, {}};
        for (TUnitUsesEntry* E = U->FirstUses; E; E = E->Next) s.Uses.push_back(E->UsedUnit ? StandInUnitId(E->UsedUnit) : -1);
        shot.push_back(std::move(s));
    }
    return shot;
}

// Linear search; the first unit in list order wins if two share an Id, and null means none has it.
inline TUnit* UnitById(int Id)
{
    for (TUnit* U = *StandInUnitListHead(); U; U = U->Next)
        if (StandInUnitId(U) == Id) return U;
    return nullptr;
}

// Copies the pointers first, so a caller can relink or remove units while looping; the units
// themselves are not kept alive.
inline std::vector<TUnit*> ListUnits()
{
    std::vector<TUnit*> units;
    for (TUnit* U = *StandInUnitListHead(); U; U = U->Next) units.push_back(U);
    return units;
}
