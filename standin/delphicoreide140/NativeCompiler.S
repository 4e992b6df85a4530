// The IDE's compiler lock: Lock waits for it in slices of 500 ms, UnLock releases it (both in
// NativeCompiler.cpp), with the first bytes the IDE's routines have.
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE IdeCompilerLock
    push ebx                                    // 53
    HOST_BYTES 0xBA, 0xF4, 0x01, 0x00, 0x00     // mov edx, 500
    {load} mov eax, edx
    call _IdeLockWait
    pop ebx
    ret
STANDIN_ROUTINE_END IdeCompilerLock

STANDIN_ROUTINE IdeCompilerUnLock
    call _IdeLockRelease                        // E8 rel32
    ret
STANDIN_ROUTINE_END IdeCompilerUnLock
