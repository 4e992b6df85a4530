// The unit CompilerDbgGetFileIndexOptimization: the debug-information writer's file look-up answered
// from a hash index of each file table by base name ("Compiler.DbkGetFileIndex").
#pragma once

#include "engine/PatchFind.h"

#include <cstddef>
#include <cstdint>

// Work counters, for benchmarks and tests (never reset by the patch).
struct TFileIndexStats {
    long long IndexesBuilt;  // indexes made or made again (new table, entry array changed, count fell)
    long long ItemsVisited;  // index items looked at by the look-ups
    long long CompilerCalls; // look-ups of a new base name handed to the compiler's routine
};
TFileIndexStats GetFileIndexStats();

namespace CompilerDbgGetFileIndexOptimization {
// GetFileIndex as the patch searches for it (the whole routine of the compiler's entry).
extern const int16_t SigGetFileIndex[30];

const TPatchFinder* Finders(std::size_t& Count);
void Initialize();  // queues the installer
void Finalize();    // frees the indexes (the redirect stays)
void Install();     // the queued installer
}  // namespace CompilerDbgGetFileIndexOptimization
