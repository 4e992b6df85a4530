// SetKibitzedSinceCompiled(Value: Boolean), register (AL): the project is marked as compiled by code
// insight since its last build (or not). Counted.
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE SetKibitzedSinceCompiled
    HOST_BYTES 0x55, 0x8B, 0xEC, 0x53, 0x56     // push ebp; mov ebp,esp; push ebx; push esi
    mov byte ptr [_KibitzedSinceCompiled], al
    STANDIN_COUNT SetKibitzedSinceCompiledCalls
    pop esi
    pop ebx
    pop ebp
    ret
STANDIN_ROUTINE_END SetKibitzedSinceCompiled
