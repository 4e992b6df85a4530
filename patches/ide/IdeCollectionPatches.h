// The uses-list, string-table, MSBuild, structure-view and code-template patch units.
// Initialize/Finalize are the units' load-time pair (run from the unit table); Install is the
// installer, callable by itself so a test can install one unit against the stand-in modules.
#pragma once

#include "engine/PatchFind.h"

#include <cstddef>
#include <cstdint>

namespace StructureViewOptimization {
void Install();
void Uninstall(); // puts the two call operands back (what Finalize does)
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
}

namespace CodeTemplateOptimization {
void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
}

namespace IDECollectionOptimization {
void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
// The hashes the patched tables use (what the constructor stores at 0x38), for tests.
uint32_t NewStrHash(const wchar_t* Key);
uint32_t NewStrHashIgnoreCase(const wchar_t* Key);
}

namespace MSBNodesOptimization {
void Install(); // "IDE.CheckAndWarn", then "IDE.MSBObjects"
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
}

namespace IDEUsesListClearOptimization {
// The shape of a uses list's index, for tests: false when field 16 is not a TUsesListModuleHash.
struct TIndexShape {
    int32_t Length; // of Items (0 when freed)
    int32_t BucketCount, Used, FreeList, Count;
    bool HasBuckets;
};
bool IndexShape(void* UsesList, TIndexShape& Shape);
void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
}
