// The unit CompilerShrinkUnitMemory: the compiler's routine that cuts a memory pool back to a size
// walks the pool's blocks from the first; the replacement goes straight to the last block when the
// cut lies inside it ("Compiler.Memory.Shrink").
#pragma once

#include "delphi/DccStructs.h"
#include "delphi/HostCall.h"
#include "engine/PatchFind.h"

#include <cstddef>
#include <cstdint>

namespace CompilerShrinkUnitMemory {
// The pool-shrink routine; the call at offset 24 releases the chain after the block kept.
extern const int16_t SigShrinkPool[38];
constexpr std::size_t kChainReleaseCall = 24;

// ShrinkPool(Pool, NewSize) with the compiler's answers: the pool's state afterwards is the one the
// compiler's walk leaves for every NewSize (sizes compared as the compiler's signed integers).
HOST_REGISTER void ShrinkPool(TDccPool* Pool, int32_t NewSize);

const TPatchFinder* Finders(std::size_t& Count);
void Initialize();  // queues the installer
void Finalize();    // nothing to free (the redirect stays)
void Install();     // the queued installer
}  // namespace CompilerShrinkUnitMemory
