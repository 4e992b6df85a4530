// The unit SymLookupHash: a 32-bit hash table per unit over the symbols the compiler's SymLookup can
// return, in front of its walk along the unit's 8-bit chain ("Compiler.SymLookup").
#pragma once

#include "engine/PatchFind.h"

#include <cstddef>
#include <cstdint>

// Work counters, for benchmarks and tests (never reset by the patch).
struct TSymLookupStats {
    long long TablesBuilt;    // tables made (first look-up in a unit, or its chain head changed)
    long long TablesRebuilt;  // of those, made again because a chain head differed from the build's
    long long TablesDropped;  // freed when their unit was reset or removed
    long long Clears;         // the map emptied at the start of a compilation
    long long ItemsVisited;   // table items looked at by the look-up and next stubs
    int TablesLive;           // tables in the map now
};
TSymLookupStats GetSymLookupStats();

namespace SymLookupHash {
// The compiler code the patch searches for (complete patterns; SigAny for a wildcard).
extern const int16_t SigEntry[66];       // SymLookup's entry; +50 the offset of SymHash
extern const int16_t SigChainStart[80];  // the load of SymHash[hash8]; +49 the call of CompareName
extern const int16_t SigChainStep[20];   // the load of HashNext, within 512 bytes of the chain start

const TPatchFinder* Finders(std::size_t& Count);
void Initialize();  // queues the installer
void Finalize();    // frees the tables and the map (the redirects stay)
void Install();     // the queued installer
}  // namespace SymLookupHash
