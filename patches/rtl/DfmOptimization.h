// "RTL.Classes.ObjectTextToBinary" (patches/rtl/DfmOptimization.cpp): the run-time library's
// ObjectTextToBinary redirected to the in-place form text converter.
#pragma once

#include "engine/PatchFind.h"

#include <cstddef>

namespace DfmOptimization {
void Initialize(); // installs the redirect unless the patch is disabled
void Finalize();   // restores the routine's first bytes
void Install();
void Uninstall();
// The replacement's host-callable entry: ObjectTextToBinary's signature (EAX Input, EDX Output).
void* Replacement();
const TPatchFinder* Finders(std::size_t& Count);
} // namespace DfmOptimization
