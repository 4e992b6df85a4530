// "IDE.DotNetPatches" (dotnet/DotNetPatcher.cpp): the IL patch script applied to the managed
// assembly Borland.Studio.Delphi.dll at the first component registration after it is loaded.
#pragma once

#include "dotnet/ILScript.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

// Applies the "DotNetPatcherIL" script to the loaded assembly (nothing when it is not loaded; a
// script that does not load: "Brevanto patch failed: DotNetPatcherIL: <message>"). Never throws
// EHookError.
void ApplyManagedPatches();

// Applies the entries in order, writing "Brevanto patch installed: <name>" to the debugger output
// for each applied one. An entry that fails a check stops the run: "Brevanto patch failed: <name>:
// <message>", then "Brevanto patch not applied: <name>" for each entry left unapplied (not found,
// nothing to write, or not reached). Never throws EHookError.
void ApplyScript(HMODULE Module, TMethodPatches& Script);

// The entry's unpatched body in the module: the first match of its bytes that stands under a
// header of exactly that code size; Available gets the bytes readable from there. nullptr: none.
uint8_t* FindMethodBody(HMODULE Module, const TMethodPatch& Entry, std::size_t& Available);

// Rewrites the body whose first code byte is Code (Available bytes readable from there) as the
// entry says, in one transaction. False: nothing written (section not an exception table, or the
// write failed). A failed check throws EHookError before anything is written.
bool ApplyPatch(TMethodPatch& Entry, uint8_t* Code, std::size_t Available);
