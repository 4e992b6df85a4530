// The unit CompilerFileSearch: caches in front of the compiler's file search, installed at wizard
// initialization.
//   "Compiler.FileSearchCache"         the file search through CachedFileSearch (bare-name index of
//                                      kinds 1 and 5, result cache of every other search)
//   "Compiler.KibitzGetValidSymbols"   the symbol query runs in the current directory the search
//                                      paths were set under (only with the file search cache)
//   "Compiler.DirectorySearch"         the directory cache: search-path mirror, SetCompState, the
//                                      output-file creation routines and FileExistsProc
//                                      (CachedFileExists) hooked
// The caches rebuild at SetCompState, a change of the search paths or of the current directory.
// The editor's open files are read on the main thread only; a background request that would need
// them, or whose main thread waits (MainThreadRequest), is answered by the compiler's own routines.
#pragma once

#include "engine/PatchFind.h"

#include <cstddef>

// Work counters (never reset by the patches).
struct TFileSearchStats {
    long long Listings;            // directories listed
    long long EntriesListed;       // files those listings held
    long long ByNameAnswers;       // searches answered by the bare-name index
    long long ResultCacheAnswers;  // searches answered by the result cache
    long long PreviousCalls;       // calls of the previous FileExistsProc
    long long CompilerCalls;       // calls of the compiler's own file search
    long long Aborts;              // requests given up for the main thread
    long long Rebuilds;            // cache rebuilds
};
TFileSearchStats GetFileSearchStats();

namespace CompilerFileSearch {
const TPatchFinder* Finders(std::size_t& Count);
void Initialize();  // queues the installer
void Finalize();    // FileExistsProc and the notifier put back, caches freed; the hooks forward
void Install();     // the queued installer
}
