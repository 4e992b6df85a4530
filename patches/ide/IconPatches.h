// The icon patch of the project resource writer. Initialize/Finalize are the unit's load-time pair;
// Install and Uninstall can be called by themselves, so a test can install and undo the patch
// against the stand-in module.
#pragma once

#include "engine/PatchFind.h"

#include <cstddef>

namespace VistaIconFix { void Install(); void Uninstall(); void Initialize(); void Finalize(); const TPatchFinder* Finders(std::size_t& Count); }
