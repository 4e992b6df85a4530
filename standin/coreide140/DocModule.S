// procedure TCodeIDocModule.NotifyDestroyed(const Intf1, Intf2: IInterface): EAX = Self, EDX, ECX.
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE Docmodul_TCodeIDocModule_NotifyDestroyed
    HOST_BYTES 0x55, 0x8B, 0xEC, 0x53, 0x56, 0x57  // push ebp; mov ebp, esp; push ebx; push esi; push edi
    call _DocNotifyDestroyedImpl
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
STANDIN_ROUTINE_END Docmodul_TCodeIDocModule_NotifyDestroyed
