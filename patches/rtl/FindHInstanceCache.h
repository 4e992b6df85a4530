// "RTL.FindHInstance": System.FindHInstance on the main thread answers from a ring of the 16
// regions it found last, instead of a VirtualQuery per call. Other threads query as the stock
// routine does and leave the ring alone. A module-unload callback empties the module's ring
// entries; finalization removes the callback and restores the entry.
#pragma once

#include "delphi/HostCall.h"
#include "engine/PatchFind.h"

#include <windows.h>

#include <cstdint>

namespace FindHInstanceCache {

struct TInstanceTargets {
    void* FindHInstance = nullptr;
    void* AddModuleUnloadProc = nullptr;
    void* RemoveModuleUnloadProc = nullptr;
    const DWORD* MainThreadID = nullptr;
};

// Reads only: the routine, the two unload-procedure registrations and System.MainThreadID.
bool FindTargets(TFindContext& Ctx, TInstanceTargets& T);

// Replaces FindHInstance(Address): HINST. 0 for nil and for an address on no committed page (as
// the stock routine); else the allocation base. Only committed regions are remembered: an image
// from its allocation base (its sections are one module), other memory from the queried region's
// own base, so that reserved pages before it still answer 0.
HOST_REGISTER HINSTANCE CachedFindHInstance(const void* Address);
// The ring's module-unload callback (may run on any thread).
HOST_REGISTER void InstanceRingUnload(uintptr_t Module);

void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);

} // namespace FindHInstanceCache
