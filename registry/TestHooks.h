// Resets for the registry's own tests: each case starts from a plug-in that has just been loaded.
// Nothing in the plug-in calls these.
#pragma once

namespace RegistryTestHooks {
// Forgets the patch list and the disabled list (the next RegisterPatch reads the variable again).
void ResetRegistry();
// Drops both installer queues and clears the wizard-initialized flag.
void ResetInstallerQueues();
}
