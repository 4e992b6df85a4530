// CompilerGenInstantiateOpt: "Compiler.Generics.Inst". The compiler's two linear searches over the
// generic instances of the owner record (lists at 232 and 236) become look-ups in an index per
// list, kept up to date over appends and emptied whenever InstanceReset runs.
#pragma once

#include "engine/PatchFind.h"

#include <windows.h>

#include <cstddef>

namespace CompilerGenInstantiateOpt {

// The room of list A's candidate array after growing from Capacity (4 up to 8, 16 up to 64, then a
// quarter more).
int NextCapacity(int Capacity);

// The installer with the compiler module (0 leaves the patch failed).
void InstallGenericInstances(HMODULE Dcc);

void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);

}  // namespace CompilerGenInstantiateOpt
