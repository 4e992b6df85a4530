// The plug-in's units and the one fixed order in which they start and stop.
//
// Every unit that does something at load exposes a pair of functions in a namespace named after the
// unit, defined in the unit's own source file:
//
//     namespace EditKernelUndoSpeed { void Initialize(); void Finalize(); }
//
// (Finalize may be empty; both must exist.) The declaration needs no header of its own: the unit
// table (registry/UnitTable.cpp) declares every pair itself from its one-line entry, written
// UNIT(EditKernelUndoSpeed) followed by the line-continuation backslash like its neighbours, at
// the unit's place in the load order: one line per unit, nothing else to edit.
// A test holds the complete load order and fails when a unit sits in the wrong place.
//
// DllMain runs the table forward at process attach and backward at process detach. C++ static
// initialization order across files is unspecified, so no unit relies on static constructors for
// its load-time work.
#pragma once

#include <cstddef>

struct TUnitEntry {
    const wchar_t* Name;
    void (*Initialize)();
    void (*Finalize)();
};

// The plug-in's table in load order (registry/UnitTable.cpp; a test build of the plug-in supplies
// its own).
const TUnitEntry* GetUnitTable(std::size_t& count);

// Starting and stopping a table (registry/UnitRunner.cpp). One table runs at a time.
//
// InitializeUnits runs every Initialize in order. When one throws, the units already started are
// finalized in reverse and false is returned (the DLL then refuses to load).
// FinalizeUnits runs the Finalize of every started unit in reverse order; an exception in one is
// swallowed and the rest still run. Exceptions never escape either.
bool InitializeUnits(const TUnitEntry* table, std::size_t count);
void FinalizeUnits();
