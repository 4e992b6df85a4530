// The unit LinkerIOBufferSize: at the end of a link the linker's output buffer is released (flushed,
// then freed) instead of flushed and kept ("Compiler.InitialLinkerBufferSize"; the description
// speaks of a size, the change releases the buffer).
#pragma once

#include "engine/PatchFind.h"

#include <cstddef>
#include <cstdint>

namespace LinkerIOBufferSize {
extern const int16_t SigCreateBuffer[70];   // +40 the address of the buffer variable
extern const int16_t SigReleaseBuffer[38];  // the release routine (flushes, then frees)
extern const int16_t SigFinishLink[64];     // +39 the call that flushes and keeps the buffer

const TPatchFinder* Finders(std::size_t& Count);
void Initialize();  // queues the installer
void Finalize();    // nothing to free (the change stays)
void Install();     // the queued installer
}  // namespace LinkerIOBufferSize
