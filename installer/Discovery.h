// Finding the IDE's registry keys and reading its "Globals" flags.
#pragma once
#include "installer/InstallerState.h"

// Fills state.RegKeys (every key whose "7.0" subkey has ProductVersion "14", "BDS" first, all checked),
// state.BDSRootDir and state.DisablePackageCache.
void LoadRegKeys(TInstallerState& state);

// A Boolean value of Key + "\Globals" (Key may start with a backslash); Default when missing or unreadable.
bool ReadGlobalsFlag(const std::wstring& key, const std::wstring& name, bool defaultValue);
