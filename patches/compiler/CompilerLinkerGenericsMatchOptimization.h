// CompilerLinkerGenericsMatchOptimization: "Compiler.Linker.GenericsMatch". The linker's table of
// generics matches widened from 256 chains (NameHashByte) to $20000 chains (a 17-bit identifier
// hash of the name), and its small allocator given a fast path.
#pragma once

#include "engine/PatchFind.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace CompilerLinkerGenericsMatchOptimization {

// The chain of a symbol name among the $20000.
uint32_t ChainIndex(const char* Name);

// The installer with the compiler module (0 leaves the patch failed). Fails while the linker holds
// a table of 256 chains (a link in progress).
void InstallGenericsMatch(HMODULE Dcc);

void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);

}  // namespace CompilerLinkerGenericsMatchOptimization
