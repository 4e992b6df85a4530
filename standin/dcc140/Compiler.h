// The stand-in compiler's unit list: its variables, the routines written in assembler (UnitList.S,
// Names.S) and the ones written here, all in the compiler's register convention.
#pragma once

#include "delphi/DccStructs.h"

#include <cstddef>
#include <cstdint>

#define DCC_REGISTER __attribute__((regparm(3)))

// A unit record as the stand-in allocates it: the compiler's record, then what only the stand-in
// keeps (never read by the plug-in).
struct TStandInUnit {
    TUnit Unit;
    int32_t Id;             // ordinal given at creation, for results independent of addresses
    TUnitChain* Chain;      // the run the unit was loaded with, nil when none
    int32_t SymtabIndex;    // that run's symbol-table entry, -1 when none
    int32_t SourceVersion;  // the version of its source it was compiled from (0: no source)
    TDccPool* Pool;         // the pool its record and symbols come from (UnitOf.cpp), nil: the heap
};
// Read by the stand-in's own assembler (UnitOf.S).
static_assert(offsetof(TStandInUnit, Pool) == 0x520);
static_assert(sizeof(TStandInUnit) == 0x524);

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

// Symbols.S
DCC_REGISTER TSymbol* SymLookup(int Hash8, const char* Name, TUnit* const* Units);
DCC_REGISTER uint8_t FindDirective(const char* Name);
DCC_REGISTER TUnit* ResetUnit(TUnit* U);
// Exports.S
int CompilerCompileCmdLine();
int CompilationCounter();
extern void* CompilerGetUnit;  // stack parameters only: delphi/DccStructs.h
extern void* KibitzCompiler;

// Insight.cpp: what a build and a code-insight compilation do with the project's units.
void BuildProjectUnits();
DCC_REGISTER void KibitzCompileUnits(const char* const* Units);
extern const char* DirectiveNames[];

// Compiler.cpp and Symbols.cpp, called from the routines above
DCC_REGISTER uint32_t HashName(const char* Name);
DCC_REGISTER void DetachFromChain(TUnit* U);
DCC_REGISTER void FreeUnitRecord(TUnit* U);
DCC_REGISTER void FreeUnitSymbols(TUnit* U);
DCC_REGISTER void SymUnitSearched(TUnit* U);
DCC_REGISTER int DirectiveCompare(const char* TableName, const char* Name);
DCC_REGISTER TUnitAlias* FindUnitAlias(const char* Name);
DCC_REGISTER int IsSystemUnitName(const char* Name);
DCC_REGISTER int IsUnitLoaded(TUnit* U);
DCC_REGISTER void ClearSymtab(int32_t Keep);
DCC_REGISTER void LoadUnitSymtab(TUnit* U);

// UnitOf.cpp: units whose record and symbols come from a pool of their own.
void* PooledUnitAlloc(TUnit* U, size_t Size);  // zeroed memory of U's pool
void FreePooledUnit(TUnit* U);
}

// A small deterministic generator: the same seed gives the same project in every process.
struct TRandom {
    uint32_t State;
    uint32_t Next(uint32_t Bound)
    {
        State = State * 1664525u + 1013904223u;
        return Bound ? (State >> 8) % Bound : 0;
    }
};

inline TStandInUnit* StandInUnit(TUnit* U) { return reinterpret_cast<TStandInUnit*>(U); }

// What the stand-in keeps in a symbol's bytes 8..23, which the plug-in never reads: an alias's
// target (its name and 8-bit hash, read by SymLookup's found handling) and an id for checksums.
// New symbols go to the head of their chain, as SymLookup's callers see the newest declaration first.
constexpr uint8_t SymKindHidden = 0x19;  // passed over by SymLookup
constexpr uint8_t SymKindUnitName = 0x1A;
constexpr uint8_t SymKindAlias = 0x1B;   // resolved by a nested look-up of its target
constexpr uint8_t SymFlagVisible = 0x40;
inline const char*& SymAliasTarget(TSymbol* S) { return *reinterpret_cast<const char**>(S->Reserved8); }
inline uint8_t& SymAliasHash(TSymbol* S) { return S->Reserved8[4]; }
inline int32_t& SymId(TSymbol* S) { return *reinterpret_cast<int32_t*>(S->Reserved8 + 8); }

// A new symbol at the head of U's chain for its name (Symbols.cpp); Target non-nil makes an alias.
TSymbol* NewSymbol(TUnit* U, const char* Name, uint8_t Kind, uint8_t Flags, uint8_t ScopeByte, int32_t Id,
                   const char* Target = nullptr);

// The stand-in's heap (zeroed blocks), for every record it makes.
void* StandInAlloc(size_t Size);
void StandInFree(void* P);

// Creating and releasing the compiler's records (Compiler.cpp).
TUnit* NewUnit(const char* Name, int32_t Id);  // not yet in the list; Name nullptr: no name symbol
TUnitUsesEntry* AddUses(TUnit* User, TUnit* Used); // appended to User's uses list
TUnitChain* NewChain(TUnit* First, TUnit* Last, int32_t Value); // with its symbol-table entry
void AddUnitAlias(const char* Name, const char* Target);
void ClearUnitAliases();
int32_t LiveUnitCount();
