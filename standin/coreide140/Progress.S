// Cominout's compile progress callback (delphi/CompileProgress.h): the host's form, pumping the
// IDE's messages on every call before the progress is shown.
#include "standin/kit/Routine.inc"

// ---- BPROGRESS(Phase, FileName) -------------------------------------------------------------------
STANDIN_ROUTINE Cominout_BProgress
    HOST_BYTES 0xA1                             // mov eax,[the cell of Application, as an import cell]
    .long _CominoutApplicationCell
    HOST_BYTES 0x8B, 0x00                       // mov eax,[eax]
    call _Forms_TApplication_ProcessMessages    // E8 (an import thunk)
    push ebx                                    // 53
    HOST_BYTES 0x8B, 0x44, 0x24, 0x0C           // mov eax,[esp+12]: Phase
    HOST_BYTES 0x8B, 0x54, 0x24, 0x08           // mov edx,[esp+8]: FileName
    call _StandInShowProgress
    pop ebx
    ret 8
STANDIN_ROUTINE_END Cominout_BProgress
