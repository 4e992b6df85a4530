// The editor kernel patches: one unit each. Initialize/Finalize are the units' load-time pair (run
// from the unit table); Install is the installer (queued or run at once by Initialize), callable by
// itself so a test can install one patch against the stand-in modules.
#pragma once

namespace EditorKernelParanMachtingFix { void Install(); void Initialize(); void Finalize(); }
namespace EditKernelUndoSpeed { void Install(); void Initialize(); void Finalize(); }
namespace EditorDisableUndoProtect { void Install(); void Initialize(); void Finalize(); }
namespace EditorWriteBlockToStreamSizeFix { void Install(); void Initialize(); void Finalize(); }
namespace EditorFocusFix { void Install(); void Initialize(); void Finalize(); }
namespace DisableEditorLineEndsCreation { void Install(); void Initialize(); void Finalize(); }
namespace CnWizardsCloseEditorFix { void Install(); void Initialize(); void Finalize(); }
namespace WriteStreamedSourceUnicodeFix { void Install(); void Initialize(); void Finalize(); }
