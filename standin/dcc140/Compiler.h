// The stand-in compiler's unit list: its variables, the routines written in assembler (UnitList.S,
// Names.S) and the ones written here, all in the compiler's register convention.
#pragma once

#include "delphi/DccStructs.h"

#include <cstdint>

#define DCC_REGISTER __attribute__((regparm(3)))

// A unit record as the stand-in allocates it: the compiler's record, then what only the stand-in
// keeps (never read by the plug-in).
struct TStandInUnit {
    TUnit Unit;
    int32_t Id;             // ordinal given at creation, for results independent of addresses
    TUnitChain* Chain;      // the run the unit was loaded with, nil when none
    int32_t SymtabIndex;    // that run's symbol-table entry, -1 when none
};

// The symbol-table count with the entry array 4 bytes after it, as the compiler keeps them.
struct TSymtabTable {
    int32_t Count;
    TSymtabEntry* Entries;
    int32_t Capacity;
};

// An alias of the unit alias table ("WinTypes" = "Windows").
struct TUnitAlias {
    char* Name;
    char* Target;
    TUnitAlias* NextAlias;
};

extern "C" {
extern TUnit* UnitListHead;
extern TUnit* UnitListTail;
extern TSymtabTable SymtabTable;

// UnitList.S / Names.S
DCC_REGISTER void AppendUnit(TUnit* U);
DCC_REGISTER int RemoveUnit(TUnit* U, TUnit* Head);
DCC_REGISTER void AppendUnitChain(TUnitChain* C);
DCC_REGISTER TUnit* FindUnitByName(const char* Name);
DCC_REGISTER const char* ResolveUnitAliasName(const char* Name);
DCC_REGISTER void UnlinkImports(TUnit* U);
DCC_REGISTER TUnit* ResetUnits();
DCC_REGISTER TUnit* KibitzResetImplUnits();
DCC_REGISTER void FreeAllUnits();
DCC_REGISTER int32_t GetSymtabOfUnit(TUnit* U);
DCC_REGISTER int CompareName(const char* A, const char* B);

// Compiler.cpp, called from the routines above
DCC_REGISTER uint32_t HashName(const char* Name);
DCC_REGISTER TUnit* ResetUnit(TUnit* U);
DCC_REGISTER TUnitAlias* FindUnitAlias(const char* Name);
DCC_REGISTER int IsSystemUnitName(const char* Name);
DCC_REGISTER int IsUnitLoaded(TUnit* U);
DCC_REGISTER void ClearSymtab(int32_t Keep);
DCC_REGISTER void LoadUnitSymtab(TUnit* U);
}

inline TStandInUnit* StandInUnit(TUnit* U) { return reinterpret_cast<TStandInUnit*>(U); }

// Creating and releasing the compiler's records (Compiler.cpp).
TUnit* NewUnit(const char* Name, int32_t Id);  // not yet in the list; Name nullptr: no name symbol
TUnitUsesEntry* AddUses(TUnit* User, TUnit* Used); // appended to User's uses list
TUnitChain* NewChain(TUnit* First, TUnit* Last, int32_t Value); // with its symbol-table entry
void AddUnitAlias(const char* Name, const char* Target);
void ClearUnitAliases();
int32_t LiveUnitCount();
