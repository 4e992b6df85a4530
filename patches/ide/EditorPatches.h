// The editor kernel patches: one unit each. Initialize/Finalize are the units' load-time pair (run
// from the unit table); Install is the installer (queued or run at once by Initialize), callable by
// itself so a test can install one patch against the stand-in modules.
#pragma once

#include "engine/PatchFind.h"

#include <cstddef>

namespace EditorKernelParanMachtingFix { void Install(); void Initialize(); void Finalize(); const TPatchFinder* Finders(std::size_t& Count); }
namespace EditKernelUndoSpeed { void Install(); void Initialize(); void Finalize(); const TPatchFinder* Finders(std::size_t& Count); }
namespace EditorDisableUndoProtect { void Install(); void Initialize(); void Finalize(); const TPatchFinder* Finders(std::size_t& Count); }
namespace EditorWriteBlockToStreamSizeFix { void Install(); void Initialize(); void Finalize(); const TPatchFinder* Finders(std::size_t& Count); }
namespace EditorFocusFix { void Install(); void Initialize(); void Finalize(); const TPatchFinder* Finders(std::size_t& Count); }
namespace DisableEditorLineEndsCreation { void Install(); void Initialize(); void Finalize(); const TPatchFinder* Finders(std::size_t& Count); }
namespace CnWizardsCloseEditorFix { void Install(); void Initialize(); void Finalize(); const TPatchFinder* Finders(std::size_t& Count); }
namespace WriteStreamedSourceUnicodeFix { void Install(); void Initialize(); void Finalize(); const TPatchFinder* Finders(std::size_t& Count); }
