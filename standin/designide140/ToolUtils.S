// function Toolutils.AddToList(const List: IInterfaceList; const Item: IInterface): Integer
// EAX = List, EDX = Item; the index in EAX.
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE Toolutils_AddToList
    HOST_BYTES 0x55, 0x8B, 0xEC, 0x53, 0x56, 0x57  // push ebp; mov ebp, esp; push ebx; push esi; push edi
    call _TuAddToListImpl
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
STANDIN_ROUTINE_END Toolutils_AddToList
