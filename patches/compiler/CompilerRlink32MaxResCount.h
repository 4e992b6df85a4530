// The unit CompilerRlink32MaxResCount: the resource linker's table holds 65534 resources instead of
// the 3626 that $FF00 bytes give ("Compiler.rlink32.MaxResCount").
#pragma once

#include "engine/PatchFind.h"

#include <cstddef>
#include <cstdint>

namespace CompilerRlink32MaxResCount {
// The table allocation (60 elements) and the caller's entry count (22 elements).
extern const int16_t SigAllocTable[60];
extern const int16_t SigEntryCount[22];
// What the caller must do right before the entry count: mov eax,esp; call <allocation>; mov ebx,eax.
extern const int16_t SigSlotCall[9];

const TPatchFinder* Finders(std::size_t& Count);
void Initialize();  // queues the installer
void Finalize();    // frees the resource linker loaded for the patch
void Install();     // the queued installer
}  // namespace CompilerRlink32MaxResCount
