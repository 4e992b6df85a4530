// The palette classes' interface thunks (the object's interface pointers at fixed offsets) and
// TBasePaletteGroup.Clear, whose first bytes the palette patch reads: it tests the item-list
// field (offset 0x18) for nil, clears the list through its interface (position 9) and reports it.
#include "standin/kit/Routine.inc"

// IOTABasePaletteItem at 0x14
INTF_STDCALL_THUNK PalItemQI14, 0xEC, PalQueryInterface
INTF_STDCALL_THUNK PalItemAddRef14, 0xEC, PalAddRef
INTF_STDCALL_THUNK PalItemRelease14, 0xEC, PalRelease
INTF_REGISTER_THUNK PalItemName14, 0xEC, PalItemName

// IOTAPaletteGroup at 0x1C
INTF_STDCALL_THUNK PalGroupQI1C, 0xE4, PalQueryInterface
INTF_STDCALL_THUNK PalGroupAddRef1C, 0xE4, PalAddRef
INTF_STDCALL_THUNK PalGroupRelease1C, 0xE4, PalRelease
INTF_REGISTER_THUNK PalGroupName1C, 0xE4, PalItemName
INTF_REGISTER_THUNK PalGroupCount1C, 0xE4, PalGroupCount
INTF_REGISTER_THUNK PalGroupItem1C, 0xE4, Palmgr_TBasePaletteGroup_GetItem

// IOTAComponentPaletteItem at 0x24
INTF_STDCALL_THUNK PalCompQI24, 0xDC, PalQueryInterface
INTF_STDCALL_THUNK PalCompAddRef24, 0xDC, PalAddRef
INTF_STDCALL_THUNK PalCompRelease24, 0xDC, PalRelease
INTF_REGISTER_THUNK PalCompName24, 0xDC, PalItemName
INTF_REGISTER_THUNK PalCompKey24, 0xDC, PalCompKey
INTF_REGISTER_THUNK PalCompTakesPart24, 0xDC, PalCompTakesPart
INTF_REGISTER_THUNK PalCompUnit24, 0xDC, PalCompUnit

// procedure TBasePaletteGroup.Clear
STANDIN_ROUTINE Palmgr_TBasePaletteGroup_Clear
    HOST_BYTES 0x53                         // push ebx
    HOST_BYTES 0x8B, 0xD8                   // mov ebx, eax
    HOST_BYTES 0x83, 0x7B, 0x18, 0x00       // cmp dword ptr [ebx+18h], 0
    HOST_BYTES 0x74, 0x10                   // je done
    HOST_BYTES 0x8B, 0x43, 0x18             // mov eax, [ebx+18h]
    HOST_BYTES 0x8B, 0x10                   // mov edx, [eax]
    HOST_BYTES 0xFF, 0x52, 0x24             // call dword ptr [edx+24h]   ; Items.Clear
    HOST_BYTES 0x8B, 0x43, 0x18             // mov eax, [ebx+18h]
    .byte 0xE8                              // call PalGroupCleared
    .long _PalGroupCleared - . - 4
    HOST_BYTES 0x5B                         // done: pop ebx
    HOST_BYTES 0xC3                         // ret
STANDIN_ROUTINE_END Palmgr_TBasePaletteGroup_Clear
