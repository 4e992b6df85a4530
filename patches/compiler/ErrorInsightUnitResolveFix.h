// The unit ErrorInsightUnitResolveFix: "ErrorInsight.LockCurrentDir". The IDE's compiler lock keeps
// the process's current directory: a thread that waits for the lock while its holder (the background
// compiler) changes the directory gets its own directory back. On the main thread Lock first stops
// and locks the background parser, so the main thread never waits for the compiler lock while the
// parser holds it; a nested Lock only counts. The parser's own Lock on the main thread keeps running
// the calls the parser thread hands it while it waits.
#pragma once

#include "engine/PatchFind.h"

#include <cstddef>
#include <cstdint>

namespace ErrorInsightUnitResolveFix {
// First bytes each hooked IDE routine must have.
extern const uint8_t kLockEntry[6];   // 53 BA F4 01 00 00: push ebx; mov edx, 500
extern const uint8_t kUnLockEntry[1]; // E8: a call

// The calling thread's depth of compiler locks taken through the hook (0 outside them).
int LockDepth();

const TPatchFinder* Finders(std::size_t& Count);
void Initialize();  // installs at once: the IDE's packages are loaded before the plug-in
void Finalize();    // nothing to undo (the hooks stay)
void Install();
}  // namespace ErrorInsightUnitResolveFix
