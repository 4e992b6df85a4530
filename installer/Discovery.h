// Finding the IDE's registry keys and reading its "Globals" flags.
#pragma once
#include "engine/GlobalsFlag.h" // ReadGlobalsFlag: shared with the plug-in
#include "installer/InstallerState.h"

// Fills state.RegKeys (every key whose "7.0" subkey has ProductVersion "14", "BDS" first, all checked),
// state.BDSRootDir and state.DisablePackageCache.
void LoadRegKeys(TInstallerState& state);

