// The unit BccOptimizations: the C++ compiler's case-insensitive compare as a plain byte loop
// ("bcc.stricmp"), its ltolower calls at the suffix test as a table look-up ("bcc.ltolowerCalls"),
// and code insight's progress callback without a look at the message queue
// ("bcc.DoKibitzProgress"). Installed from the C++ queue, when the C++ personality is there.
#pragma once

#include "engine/PatchFind.h"

#include <cstddef>
#include <cstdint>

namespace BccOptimizations {
extern const int16_t SigStricmp[29];       // the compiler's stricmp (cdecl)
extern const int16_t SigLtolowerCall[20];  // a call site of ltolower (call at +9)
extern const int16_t SigLtolower[51];      // ltolower itself, at the call's target

// The replacement compare: "A".."Z" fold to lower case as the compiler's does (so "_" and "[\]^`"
// keep their order against letters), other bytes compare exactly; -1, 0 or 1. cdecl.
int __cdecl AsciiStricmp(const char* A, const char* B);

const TPatchFinder* Finders(std::size_t& Count);
void Initialize();  // queues the C++ installer
void Finalize();    // nothing to free (the changes stay)
void Install();     // the queued installer: the three patches in order
}  // namespace BccOptimizations
