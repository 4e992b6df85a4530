// The compiler's memory manager below the pools: its initialisation, the allocation routine that
// takes memory from the free-block list (next fit from a cursor) or from a new chunk of address
// space, and ClearCompState, which ends a compilation's state. Byte-exact where
// "Compiler.ReleaseUnusedMemory" searches; the work is in MemoryChunks.cpp.
#include "standin/kit/Routine.inc"

// MemoryInit: no chunk, no free memory, the cursor at the free list's head, the split minimum
// and the chunk size. Runs once when the module loads.
STANDIN_ROUTINE MemoryInit
    {load} xor eax, eax                         // +0 33 C0
    mov dword ptr [_DccSpareBlocks], eax        // +2 A3 <spare chain>
    {load} xor edx, edx                         // +7 33 D2
    HOST_BYTES 0x89, 0x15                       // +9 mov [chunk list], edx (operand +11)
    .long _DccChunkList
    HOST_BYTES 0x89, 0x15                       // +15 mov [reserved bytes], edx
    .long _DccReservedBytes
    HOST_BYTES 0x89, 0x15                       // +21 mov [free-block list], edx (operand +23)
    .long _DccFreeBlocks
    HOST_BYTES 0xC7, 0x05                       // +27 mov [cursor], offset free-block list
    .long _DccFreeCursor, _DccFreeBlocks
    HOST_BYTES 0xC7, 0x05                       // +37 mov [split minimum], $4000
    .long _DccSplitMinimum, 0x4000
    HOST_BYTES 0xC7, 0x05                       // +47 mov [chunk size], $40000
    .long _DccChunkBytes, 0x40000
    HOST_BYTES 0x89, 0x15                       // +57 mov [chunk hint], edx
    .long _DccChunkHint
    ret                                         // +63 C3
    HOST_BYTES 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC  // (the routine's 72 bytes)
STANDIN_ROUTINE_END MemoryInit

// AllocMemory(Size: EAX; Taken: PCardinal (EDX, may be nil); Zero: Boolean (CL)): Pointer. The
// cursor (a link of the free-block list) is handed to AllocateMemory, nil when the list is empty.
STANDIN_ROUTINE AllocMemory
    push ebp                                    // +0 55
    {load} mov ebp, esp                         // +1 8B EC
    push ecx                                    // +3 51
    push ebx                                    // +4 53
    push esi                                    // +5 56
    push edi                                    // +6 57
    mov byte ptr [ebp-1], cl                    // +7 88 4D FF
    {load} mov esi, edx                         // +10 8B F2
    {load} mov ebx, eax                         // +12 8B D8
    HOST_BYTES 0x83, 0x3D                       // +14 cmp [free-block list], 0
    .long _DccFreeBlocks
    .byte 0x00
    jz 2f                                       // +21 74 rel8
    HOST_BYTES 0x8B, 0x3D                       // +23 mov edi, [cursor] (operand +25)
    .long _DccFreeCursor
1:  {load} mov eax, ebx                         // +29 8B C3
    {load} mov edx, esi                         // +31 8B D6
    {load} mov ecx, edi                         // +33 8B CF
    movzx edi, byte ptr [ebp-1]                 // +35 0F B6 7D FF
    push edi
    call _AllocateMemory@16
    pop edi
    pop esi
    pop ebx
    pop ecx
    pop ebp
    ret
2:  {load} xor edi, edi
    jmp 1b
STANDIN_ROUTINE_END AllocMemory

// ClearCompState: every unit released, then the compiler's state word cleared and its free memory
// tidied (ClearCompStateRest).
STANDIN_ROUTINE ClearCompState
    push ebp                                    // 55
    {load} mov ebp, esp                         // 8B EC
    push ebx                                    // 53
    call _FreeAllUnits
    call _ClearCompStateRest
    pop ebx
    pop ebp
    ret
STANDIN_ROUTINE_END ClearCompState
