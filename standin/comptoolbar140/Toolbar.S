// procedure TComponentToolbarFrame.FillTabs                                   EAX = Self
// function TComponentToolbarFrame.FindComponentGroupName(const Key: string): string
//                                                       EAX = Self, EDX = Key, ECX = @Result
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE Comptoolbarframe_FillTabs
    HOST_BYTES 0x55, 0x8B, 0xEC, 0x53, 0x56, 0x57  // push ebp; mov ebp, esp; push ebx; push esi; push edi
    call _TbFillTabsImpl
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
STANDIN_ROUTINE_END Comptoolbarframe_FillTabs

STANDIN_ROUTINE Comptoolbarframe_FindComponentGroupName
    HOST_BYTES 0x55, 0x8B, 0xEC, 0x53, 0x56, 0x57  // push ebp; mov ebp, esp; push ebx; push esi; push edi
    call _TbFindComponentGroupNameImpl
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
STANDIN_ROUTINE_END Comptoolbarframe_FindComponentGroupName
