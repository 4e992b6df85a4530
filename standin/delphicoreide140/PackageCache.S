// The package cache and the palette page data, register arguments only:
//   function TProfileData.LoadPackageCache(const Ini: TCustomIniFile): Boolean     EAX Self, EDX Ini
//   procedure TProfileData.SavePackageCache(const Ini: TCustomIniFile; B: Boolean) EAX, EDX, ECX
//   procedure TComponentPalettePageItemDelegate.LoadData(const Ini: TCustomIniFile) EAX, EDX
//   procedure TComponentPalettePageItemDelegate.SaveData(const Ini: TCustomIniFile) EAX, EDX
#include "standin/kit/Routine.inc"

.macro CACHE_ROUTINE name, impl
STANDIN_ROUTINE \name
    HOST_BYTES 0x55, 0x8B, 0xEC, 0x53, 0x56, 0x57  // push ebp; mov ebp, esp; push ebx; push esi; push edi
    call _\impl
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
STANDIN_ROUTINE_END \name
.endm

CACHE_ROUTINE Pascpppakmgr_LoadPackageCache, PcLoadPackageCacheImpl
CACHE_ROUTINE Pascpppakmgr_SavePackageCache, PcSavePackageCacheImpl
CACHE_ROUTINE Comppalmgr_PageLoadData, PcPageLoadDataImpl
CACHE_ROUTINE Comppalmgr_PageSaveData, PcPageSaveDataImpl
