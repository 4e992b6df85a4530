// "IDE.DisablePackageCache", only when the user set "BrevantoDisablePackageCache" in the IDE's
// Globals key: the package cache and the palette page data are neither loaded nor saved. Each of
// the four routines returns at once with EAX = 0, so LoadPackageCache answers "no cache read" and
// the IDE scans its packages (a bare return would leave Self in EAX, a true that loaded nothing).
// All four take register arguments only, so the early return leaves the stack balanced. The
// returns stay until the process ends.
#include "patches/ide/PalettePatches.h"

#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "delphi/OtaServices.h"
#include "delphi/RtlImports.h"
#include "delphi/ToolsApi.h"
#include "engine/EntryCheck.h"
#include "engine/GlobalsFlag.h"
#include "engine/PatchWrites.h"
#include "registry/PatchRegistry.h"

#include <cstdint>
#include <string>

namespace {

const wchar_t kPatchId[] = L"IDE.DisablePackageCache";
const wchar_t kModule[] = L"delphicoreide140.bpl";
constexpr int kRoutineCount = 4;
const char* const kRoutines[kRoutineCount] = {
    "@Pascpppakmgr@TProfileData@LoadPackageCache$qqrpx23Inifiles@TCustomIniFile",
    "@Pascpppakmgr@TProfileData@SavePackageCache$qqrpx23Inifiles@TCustomIniFileo",
    "@Comppalmgr@TComponentPalettePageItemDelegate@LoadData$qqrpx23Inifiles@TCustomIniFile",
    "@Comppalmgr@TComponentPalettePageItemDelegate@SaveData$qqrpx23Inifiles@TCustomIniFile",
};
const wchar_t* const kAnchors[kRoutineCount] = {
    L"TProfileData.LoadPackageCache", L"TProfileData.SavePackageCache",
    L"TComponentPalettePageItemDelegate.LoadData", L"TComponentPalettePageItemDelegate.SaveData"};
const wchar_t* const kEntryAnchors[kRoutineCount] = {
    L"TProfileData.LoadPackageCache entry", L"TProfileData.SavePackageCache entry",
    L"TComponentPalettePageItemDelegate.LoadData entry", L"TComponentPalettePageItemDelegate.SaveData entry"};
const uint8_t kReturnFalse[] = {0x33, 0xC0, 0xC3}; // xor eax, eax; ret

struct TCacheTargets {
    void* Entry[kRoutineCount] = {};
};

bool FindCacheTargets(TFindContext& Ctx, TCacheTargets& T)
{
    for (int i = 0; i < kRoutineCount; ++i) {
        T.Entry[i] = Ctx.Need(Ctx.Export(kModule, kRoutines[i]), kAnchors[i]);
        if (T.Entry[i]) Ctx.Need(EntryCoversWholeInstructions(T.Entry[i], sizeof kReturnFalse), kEntryAnchors[i]);
    }
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TCacheTargets T;
    FindCacheTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

// A flag of the IDE's Globals key, read as the installer reads it; Default without the IDE's services.
bool ReadIdeGlobalsFlag(const wchar_t* Name, bool Default)
{
    const std::wstring Key = ota::ServicesString(ota::Services_GetBaseRegistryKey);
    return Key.empty() ? Default : ReadGlobalsFlag(Key, Name, Default);
}

} // namespace

namespace DisablePackageCache {

void Install()
{
    if (!ReadIdeGlobalsFlag(L"BrevantoDisablePackageCache", false)) return;
    TProcessModules Ctx;
    if (!Ctx.Module(kModule)) return;
    if (!RegisterPatch(kPatchId, L"Disables the palette and package cache")) return;
    TCacheTargets T;
    if (!FindCacheTargets(Ctx, T)) return;
    TPatchWrites W;
    for (void* Entry : T.Entry) W.Bytes(Entry, kReturnFalse, sizeof kReturnFalse);
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() {}

} // namespace DisablePackageCache
