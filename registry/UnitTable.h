// The plug-in's units and the one fixed order in which they start and stop.
//
// Every unit that does something at load exposes a pair of functions in a namespace named after the
// unit, defined in the unit's own source file:
//
//     namespace EditKernelUndoSpeed { void Initialize(); void Finalize(); }
//
// (Finalize may be empty; both must exist.) The declaration needs no header of its own: the unit
// table (registry/UnitTable.cpp) declares every pair itself from its one-line entry, written
// UNIT(Utils) followed by the line-continuation backslash like its neighbours, at the unit's place
// in the load order: one line per unit, nothing else to edit. A unit that registers patches is
// written PATCH_UNIT(EditKernelUndoSpeed) and also defines Finders (see TUnitEntry), the list
// BrevantoCheck report walks.
// A test holds the complete load order and fails when a unit sits in the wrong place.
//
// DllMain runs the table forward at process attach and backward at process detach. C++ static
// initialization order across files is unspecified, so no unit relies on static constructors for
// its load-time work.
#pragma once

#include "engine/PatchFind.h"

#include <cstddef>

struct TUnitEntry {
    const wchar_t* Name;
    void (*Initialize)();
    void (*Finalize)();
    // The unit's patches and their find phases, for BrevantoCheck report; nullptr for a unit that
    // registers no patch. A unit with patches is listed as PATCH_UNIT(Name) and defines
    //     const TPatchFinder* Name::Finders(std::size_t& Count);
    const TPatchFinder* (*Finders)(std::size_t& Count);
};

// The plug-in's table in load order (registry/UnitTable.cpp; a test build of the plug-in supplies
// its own).
const TUnitEntry* GetUnitTable(std::size_t& count);

// Starting and stopping a table (registry/UnitRunner.cpp). One table runs at a time.
//
// InitializeUnits runs every Initialize in order. When one throws, the units already started are
// finalized in reverse and false is returned (the DLL then refuses to load).
// FinalizeUnits runs the Finalize of every started unit in reverse order; an exception in one is
// swallowed and the rest still run. Exceptions never escape either. processEnding: the process is
// ending (DLL_PROCESS_DETACH with a non-nil reserved argument); host modules may be finalized
// already, so units must not call into them (ProcessEnding() tells them).
bool InitializeUnits(const TUnitEntry* table, std::size_t count);
void FinalizeUnits(bool processEnding = false);

// True while FinalizeUnits runs because the process is ending.
bool ProcessEnding();
