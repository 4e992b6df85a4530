// The compiler patches that CompilerOptimization's installer runs beside its unit indexes: file-name
// comparison and file tests (CompilerFileChecks.cpp), map and resource file buffers
// (CompilerOutputBuffers.cpp), and cheap tests moved before expensive ones (CompilerCheckReordering.cpp).
// What the other compiler units use of them is declared here.
#pragma once

#include "engine/PatchFind.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

// The compiler's file test: a zero-terminated UTF-8 file name in; 0 when the file does not exist,
// otherwise non-zero (the directory cache answers the file's DOS date and time). Set by
// "Compiler.BackgroundCompilerFileExists"; a later owner keeps the previous value and calls it.
using TFileExistsProc = uint32_t (*)(const char* FileName);
extern TFileExistsProc FileExistsProc;

// -1, 0 or 1 for two zero-terminated UTF-8 file names: ASCII letters without case, and where both
// first differ in bytes >= 0x80, the whole names as Unicode without case. Needs no installer.
__attribute__((regparm(3))) int CompareFileName(const char* A, const char* B);

// The thread the plug-in was installed on, the IDE's main thread (noted by NoteMainThread).
DWORD MainThreadId();
bool OnMainThread();

// Work counters of the replacements, for benchmarks and tests (never reset by the patches).
struct TFileCheckStats {
    long long UnicodeCompares;      // CompareFileName pairs that took the Unicode path
    long long MapWrites;            // calls of the map file's write routine
    long long StreamsBuffered;      // resource description streams given the large buffer
    long long AgeChecksSkipped;     // age queries the SourceOutdated gate answered itself
};
TFileCheckStats GetFileCheckStats();
// The counters themselves, for the units of this group.
TFileCheckStats& FileCheckCounters();

// Installers, called by CompilerOptimization::Install in its order with the compiler module (0
// leaves each patch failed). NoteMainThread runs first, on the main thread.
namespace CompilerFileChecks {
// The find phases of all eleven reported patches of the three units, in installation order (for
// CompilerOptimization's Finders).
const TPatchFinder* AllFinders(std::size_t& Count);
void NoteMainThread();
void InstallCompareFileName(HMODULE Dcc);
void InstallSourceOutdated(HMODULE Dcc);  // the group, ignored once its two patches are installed
void InstallBackgroundCompilerFileExists(HMODULE Dcc);  // with "Compiler.FileExists"
const TPatchFinder* Finders(std::size_t& Count);
}

namespace CompilerOutputBuffers {
void InstallMapFileBuffer(HMODULE Dcc);
void InstallDrcFileBuffer(HMODULE Dcc);
const TPatchFinder* Finders(std::size_t& Count);
}

namespace CompilerCheckReordering {
void InstallNoDiscardUnitsAfterCompile(HMODULE Dcc);
void InstallSymLookupScope(HMODULE Dcc);
void InstallImportedSymbol(HMODULE Dcc);
void InstallInterfaceToClassName(HMODULE Dcc);
const TPatchFinder* Finders(std::size_t& Count);
}
