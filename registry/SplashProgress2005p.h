// The splash-screen progress unit's state, for tests (the unit itself starts from the unit table).
#pragma once

#include "engine/Hooking.h"
#include "registry/SplashPackages.h"

namespace SplashProgress2005p {
void Initialize();
void Finalize();
// The expected-package list (nil before Initialize and after removal), the two redirect records
// and the splash label (nil until found or created).
const splash::TExpectedPackages* ExpectedPackages();
const TRedirectCode& CreateRecord();
const TRedirectCode& LoadRecord();
void* SplashLabel();
} // namespace SplashProgress2005p
