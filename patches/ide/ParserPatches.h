// The patch units that cooperate with the IDE's background parser. Initialize/Finalize are the
// units' load-time pair (run from the unit table); Install is the deferred installer, callable by
// itself so a test can install one patch against the stand-in modules.
#pragma once

namespace ElisionDestroyedLockFix { void Install(); void Initialize(); void Finalize(); }
namespace GotoCurrentSymbolDeclFix { void Install(); void Initialize(); void Finalize(); }
namespace HelpInsightHintThread { void Install(); void Initialize(); void Finalize(); }
namespace ViewHelpInsightOnUpdateFix { void Install(); void Initialize(); void Finalize(); }
