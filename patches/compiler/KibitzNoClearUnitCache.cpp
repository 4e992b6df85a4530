// KibitzNoClearUnitCache: "IDE.KibitzNoClearUnitCache" is registered (so disabling it by name works
// as for every patch) and at once marked ignored: it changes nothing and is never reported.
#include "patches/compiler/KibitzNoClearUnitCache.h"

#include "registry/PatchRegistry.h"

namespace KibitzNoClearUnitCache {

void Install()
{
    const wchar_t* id = L"IDE.KibitzNoClearUnitCache";
    if (!RegisterPatch(id, L"CodeInsight no clear unit cache")) return;
    SetPatchIgnored(id);
}

void Initialize() { AddDeferredInstaller(&Install); }

void Finalize() {}

}  // namespace KibitzNoClearUnitCache
