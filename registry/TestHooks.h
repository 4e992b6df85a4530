// The resets tests used before the registry's own release functions existed, kept header-only so
// that tests written against them still build; nothing of this is compiled into the plug-in. New
// tests call ReleasePatchList / ReleaseInstallerQueues (or testsupport::ResetRegistry).
#pragma once

#include "registry/PatchRegistry.h"

namespace RegistryTestHooks {
inline void ResetRegistry() { ReleasePatchList(); }
inline void ResetInstallerQueues() { ReleaseInstallerQueues(); }
}
