// The unit CompilerCompDirectivesHash: the compiler's search of its long directive names replaced by
// a dictionary built once ("Compiler.CompDirectivedHash").
#pragma once

#include "engine/PatchFind.h"

#include <cstddef>
#include <cstdint>

namespace CompilerCompDirectivesHash {
// FindDirective as the patch searches for it: +12 the directive count (one byte), +21 the address
// of the name table, +27 the call of the directive compare routine.
extern const int16_t SigFindDirective[53];

const TPatchFinder* Finders(std::size_t& Count);
void Initialize();  // queues the installer
void Finalize();    // frees the dictionary (the redirect stays)
void Install();     // the queued installer
}  // namespace CompilerCompDirectivesHash
