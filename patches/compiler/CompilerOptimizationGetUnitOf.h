// The unit CompilerOptimizationGetUnitOf: the compiler's look-ups of the pool and the unit that own
// an address answered from an index of its memory blocks ("Compiler.GetUnitOf"), and the unit that
// declares a symbol taken as the owner of the symbol's record ("Compiler.GetUnitOf.Imports").
#pragma once

#include "engine/PatchFind.h"
#include "patches/compiler/CompilerMemory.h"

#include <cstddef>
#include <cstdint>

namespace CompilerOptimizationGetUnitOf {
// The routines and sites as the patches search for them (__ any byte).
extern const int16_t SigUnitOfAddress[91];   // offset 6: the pool-list variable
extern const int16_t SigUnitOfAddress2[70];
extern const int16_t SigUnitCreation[63];    // offset 34: the current-pool variable; 43: the allocation call
extern const int16_t SigUnitCreation2[52];   // 16: the allocation call
extern const int16_t SigInlineSearch[46];    // 10: the pool walk (address in EBP, pool in EBX at +37)
extern const int16_t SigImportSymbol[96];    // 11: the current-unit variable; 76, 88: the import calls
extern const int16_t SigScan1[59];
extern const int16_t SigScan2[72];
extern const int16_t SigScan3[56];
extern const int16_t SigScan4[63];
extern const int16_t SigScan5[34];

const TPatchFinder* Finders(std::size_t& Count);
void Initialize();  // queues the installer
void Finalize();    // nothing: the hooks stay in the compiler and keep using the index
void Install();     // the queued installer (both patches)
}  // namespace CompilerOptimizationGetUnitOf

// The index the hooks keep (nil before installation), for tests and benchmarks.
const TBlockIndex* GetUnitOfBlockIndex();
