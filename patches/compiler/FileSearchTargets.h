// Where the directory cache's three patches hook the compiler, found without writing: the file
// search routine ("Compiler.FileSearchCache"), the code-insight symbol query
// ("Compiler.KibitzGetValidSymbols") and, for "Compiler.DirectorySearch", "SetCompState", the
// add-search-path and clear-search-paths routines (with the table of the eight list heads) and both
// output-file creation routines. Every entry taken is one whose prologue the decoder accepts, so a
// patch is found whole or not at all.
#pragma once

#include "delphi/DccStructs.h"
#include "engine/PatchFind.h"

#include <cstdint>

struct TFileSearchTargets {
    uint8_t* FileSearch;
};

struct TKibitzTargets {
    uint8_t* KibitzGetValidSymbols;
};

struct TDirectorySearchTargets {
    uint8_t* SetCompState;
    uint8_t* AddSearchPath;
    uint8_t* ClearSearchPaths;
    TSearchPathEntry** ListHeads;  // the eight list heads, by kind
    uint8_t* CreateFile1;
    uint8_t* CreateFile2;
};

bool FindFileSearchTargets(TFindContext& Ctx, TFileSearchTargets& T);
bool FindKibitzTargets(TFindContext& Ctx, TKibitzTargets& T);
bool FindDirectorySearchTargets(TFindContext& Ctx, TDirectorySearchTargets& T);
