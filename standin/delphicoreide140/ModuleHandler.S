// procedure TPascalCodeMgrModHandler.WriteStreamedSource(Stream: TStream): EAX = Self, EDX = Stream.
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE Delphimodule_WriteStreamedSource
    HOST_BYTES 0x55, 0x8B, 0xEC, 0x53, 0x56, 0x57  // push ebp; mov ebp, esp; push ebx; push esi; push edi
    call _DmWriteStreamedSourceImpl
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
STANDIN_ROUTINE_END Delphimodule_WriteStreamedSource
