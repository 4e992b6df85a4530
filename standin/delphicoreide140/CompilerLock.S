// The IDE's compiler lock: Lock (push ebx; mov edx, 500; then the wait in 500 ms slices) and UnLock
// (a call to the release as its first instruction). Bodies in CompilerLock.cpp.
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE CompilerLock_Lock
    HOST_BYTES 0x53                          // push ebx
    HOST_BYTES 0xBA, 0xF4, 0x01, 0x00, 0x00  // mov edx, 500: the slice
    xor eax, eax
    call _CompilerLockWait                   // EDX = slice
    pop ebx
    ret
STANDIN_ROUTINE_END CompilerLock_Lock

STANDIN_ROUTINE CompilerLock_UnLock
    call _CompilerLockRelease                // E8 rel32
    ret
STANDIN_ROUTINE_END CompilerLock_UnLock
