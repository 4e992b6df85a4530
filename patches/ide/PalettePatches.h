// The palette look-ups, component toolbar, notifier list and package cache patches: one unit each.
// Initialize/Finalize are the units' load-time pair (run from the unit table); Install is the
// installer (queued or run at once by Initialize), callable by itself so a test can install one
// patch against the stand-in modules.
#pragma once

#include "engine/PatchFind.h"

#include <cstddef>

namespace ToolUtilNotifierOptimization { void Install(); void Initialize(); void Finalize(); const TPatchFinder* Finders(std::size_t& Count); }
namespace DisablePackageCache { void Install(); void Initialize(); void Finalize(); const TPatchFinder* Finders(std::size_t& Count); }
namespace IDEInterfaceSpeedFix { void Install(); void Initialize(); void Finalize(); const TPatchFinder* Finders(std::size_t& Count); }
namespace CompToolbarSpeedFix { void Install(); void Initialize(); void Finalize(); const TPatchFinder* Finders(std::size_t& Count); }
