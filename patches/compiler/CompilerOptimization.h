// The unit CompilerOptimization: indexes beside the compiler's unit list (unit-pointer set, reverse
// uses index, name dictionary, symbol-table cache) and the patches that use them, installed at
// wizard initialization. What other compiler units use of it is declared here.
#pragma once

#include "delphi/DccStructs.h"
#include "engine/PatchFind.h"
#include "patches/compiler/CompilerFileChecks.h"  // FileExistsProc, CompareFileName, MainThreadId

#include <cstddef>

#include <string_view>

// Called before every bulk unit reset (set by the code-insight fixes).
using TBeforeResetUnitsProc = void (*)();
extern TBeforeResetUnitsProc BeforeResetUnitsHook;

// Called with a unit that leaves memory, through NotifyUnitRemoved (set by the symbol hash tables,
// which keep the previous value and call it).
using TUnitRemovedProc = void (*)(PUnit U);
extern TUnitRemovedProc UnitRemovedHook;

// The loaded unit of that name, nil when none. The name is converted to UTF-8, the encoding of the
// compiler's names, and mapped through the unit aliases when the alias routine is known.
PUnit FindUnitByNameW(std::wstring_view Name);

// Empties the name dictionary; the next look-up rebuilds it from the list.
void ResetUnitNameDictionary();

// A unit leaves memory: the dictionary and the symbol-table cache forget it, then UnitRemovedHook.
void NotifyUnitRemoved(PUnit U);

// The compiler's ResetUnit (frees a unit and answers the one after it), found through the pre-compile
// reset loop's call of it; that part of the loop stays as it was when "Compiler.ResetUnits" rewrote
// the loop's start. A find step: only reads; notes "ResetUnit" when missing.
void* FindResetUnit(TFindContext& Ctx);

// The pre-compile reset loop that "Compiler.ResetUnits" rewrites, found as that patch's find phase
// finds it (UnlinkImports first): a find step, only reads.
bool FindResetUnitsLoop(TFindContext& Ctx);

// Whether "Compiler.ResetUnits" rewrote that loop, so that BeforeResetUnitsHook runs at every
// pre-compile reset.
bool ResetUnitsReplaced();

// The address of the compiler's UnitListHead, nil until the installer found it.
PUnit* GetUnitListHeadAddress();

// Work counters of the replacements, for benchmarks and tests (never reset by the patches).
struct TUnitIndexStats {
    long long SymtabCacheAnswers;   // GetSymtabOfUnit answered from the cache
    long long SymtabSearches;       // search passes over the symbol-table entries
    long long SymtabUnitVisits;     // units visited by those passes
    long long UsesEntriesWalked;    // uses entries looked at to build the reverse index
    long long UsesEntriesIndexed;   // uses entries put into it (those referring to a unit it may unlink)
    long long UsesEntriesCleared;   // references cleared through it
    long long DictionaryRebuilds;   // name dictionary rebuilt from the list
    long long DictionaryLookups;    // look-ups answered by the dictionary
    long long Allocations;          // heap blocks the indexes took
};
TUnitIndexStats GetUnitIndexStats();

namespace CompilerOptimization {
const TPatchFinder* Finders(std::size_t& Count);  // the six patches' find phases, for the report
void Initialize();  // queues the installer
void Finalize();    // releases the indexes (redirects stay)
void Install();     // the queued installer
}
