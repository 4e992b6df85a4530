// The unit CompilerPackageLookupOptimization: the compiler's package look-ups answered from hash
// indexes of its package list ("Compiler.FindPackage").
//
// What each found place does here (the routines' contracts: delphi/DccStructs.h):
// - FindPackage and FindContainingPackage: their first 6 bytes become E9 and the displacement to the
//   replacement, then 90. Without an index (after finalization, or when building one failed) the
//   replacements run the compiler's own search behind the overwritten bytes.
// - RemovePackage and ClearPackages: hooked (trampolines); the index follows the list, then the
//   compiler's routine runs.
// - FindUsablePackage (the second find routine, the compiler's search for a package it may link
//   against): its jump at +41, which ends the search with nil at an unusable package of the name,
//   becomes EB F6 90 90 90, a jump back to the loop's branch to the next package (the flags there
//   are those of the unusable-flag test, so that branch is taken). The routine is hooked: the index
//   answers the first usable package of the name; without an index the compiler's search, so
//   changed, answers.
// - FindContainingPackageElsewhere (the second contains search): hooked; the contains index
//   answers, names compared by the compiler's package-name comparison that its name-comparison site
//   calls. That site is only read (the comparison's address): nothing is written there.
#pragma once

#include "engine/PatchFind.h"

#include <cstddef>
#include <cstdint>

// Work counters, for benchmarks and tests (never reset by the patch).
struct TPackageLookupStats {
    long long IndexesBuilt;     // indexes made for a list head
    long long PackagesIndexed;  // packages entered into a package table (built or appended)
    long long ContainsMerged;   // packages whose contains entries were indexed
    long long ItemsVisited;     // table items looked at by the look-ups
    long long CompilerSearches; // look-ups answered by the compiler's own search (no index)
};
TPackageLookupStats GetPackageLookupStats();

namespace CompilerPackageLookupOptimization {
// The seven places as the patch searches for them, in module order, each from the one before.
extern const int16_t SigFindPackage[59];
extern const int16_t SigRemovePackage[64];
extern const int16_t SigClearPackages[25];
extern const int16_t SigFindUsablePackage[57];
extern const int16_t SigFindContainingPackage[82];
extern const int16_t SigContainsElsewhere[48];
extern const int16_t SigNameCompareSite[32];

const TPatchFinder* Finders(std::size_t& Count);
void Initialize();  // queues the installer
void Finalize();    // frees the indexes (the changes stay; the compiler's searches answer)
void Install();     // the queued installer
}  // namespace CompilerPackageLookupOptimization
