// procedure TPascalCodeMgrModHandler.WriteStreamedSource(Stream: TStream): EAX = Self, EDX = Stream.
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE Delphimodule_WriteStreamedSource
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    call _DmWriteStreamedSourceImpl
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
STANDIN_ROUTINE_END Delphimodule_WriteStreamedSource
