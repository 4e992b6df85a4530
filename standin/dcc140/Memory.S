// The compiler's memory manager: its variables and the routines the address-owner patch searches
// for, in the compiler's register convention. Pools grow by blocks (PoolAllocate in Memory.cpp); a
// block record is 12 bytes, taken from a free list that a 1200-byte chunk refills 100 at a time.
#include "standin/kit/Routine.inc"

// The pool list, followed by the three block chains the memory manager keeps (memory chunks taken
// from the system, free memory, and one it keeps empty), then the record free list.
    .data
    .balign 4
    .globl _DccPoolList, _DccChunkList, _DccFreeBlocks, _DccSpareBlocks, _DccRecordFreeList
_DccPoolList:       .long 0
_DccChunkList:      .long 0
_DccFreeBlocks:     .long 0
_DccSpareBlocks:    .long 0
_DccRecordFreeList: .long 0

// BlockRecordAlloc: EAX := a block record off the free list, refilled by BlockRecordChunk when
// empty. RecordRelease (EAX = record) follows it: the record goes back to the head of the list.
STANDIN_ROUTINE BlockRecordAlloc
    mov eax, dword ptr [_DccRecordFreeList]     // +0 A1 <free list>
    {load} test eax, eax                        // +5 85 C0
    HOST_BYTES 0x75, 0x06                       // +7 jnz +15
    call _BlockRecordChunk                      // +9 E8 rel32
    ret                                         // +14 C3
    {load} mov edx, dword ptr [eax]             // +15 8B 10
    mov dword ptr [_DccRecordFreeList], edx     // +17 89 15 <free list>
    ret                                         // +23 C3
    .globl _RecordRelease
_RecordRelease:
    mov edx, dword ptr [_DccRecordFreeList]     // +24 8B 15 <free list>
    {load} mov dword ptr [eax], edx             // +30 89 10
    mov dword ptr [_DccRecordFreeList], eax     // +32 A3 <free list>
    ret                                         // +37 C3
STANDIN_ROUTINE_END BlockRecordAlloc

// BlockRecordChunk: a zeroed chunk of 1200 bytes (offset 1) cut into records of 12 bytes (the
// stride at offset 25); the first 99 go on the (empty) free list, the last is the result.
STANDIN_ROUTINE BlockRecordChunk
    HOST_BYTES 0xB8, 0xB0, 0x04, 0x00, 0x00     // +0 mov eax, 1200
    call _DccGetMem                             // +5 E8 rel32
    HOST_BYTES 0xBA, 0x63, 0x00, 0x00, 0x00     // +10 mov edx, 99
    HOST_BYTES 0x89, 0x05                       // +15 mov [free list], eax
    .long _DccRecordFreeList
    {load} xor ecx, ecx                         // +21 33 C9
1:  HOST_BYTES 0x8D, 0x48, 0x0C                 // +23 lea ecx, [eax+12]
    HOST_BYTES 0x4A                             // +26 dec edx
    HOST_BYTES 0x74, 0x06                       // +27 jz +35: ECX is the last record
    HOST_BYTES 0x89, 0x08                       // +29 mov [eax], ecx
    HOST_BYTES 0x8B, 0xC1                       // +31 mov eax, ecx
    HOST_BYTES 0xEB, 0xF4                       // +33 jmp +23
    HOST_BYTES 0x8B, 0xC1                       // +35 mov eax, ecx
    ret                                         // +37 C3
STANDIN_ROUTINE_END BlockRecordChunk

// PoolAlloc(Pool: EAX, Size: EDX): Pointer. The pool's Limit goes to PoolAllocate with the size;
// the pool stays in ESI for it.
STANDIN_ROUTINE PoolAlloc
    push ebx                                    // +0 53
    push esi                                    // +1 56
    push edi                                    // +2 57
    {load} mov edi, edx                         // +3 8B FA
    {load} mov esi, eax                         // +5 8B F0
    {load} mov edx, edi                         // +7 8B D7
    mov eax, dword ptr [esi+24]                 // +9 8B 46 18: Limit
    call .LPoolAllocate                         // +12 E8 rel32
    {load} test eax, eax                        // +17 85 C0
    pop edi                                     // +19 5F
    pop esi                                     // +20 5E
    pop ebx                                     // +21 5B
    ret                                         // +22 C3
.LPoolAllocate:
    {load} mov ecx, esi
    jmp _PoolAllocate
STANDIN_ROUTINE_END PoolAlloc

// BlockRelease(Block: EAX): its memory back to the free memory, its record to the record free list.
STANDIN_ROUTINE BlockRelease
    push ebx                                    // +0 53
    push esi                                    // +1 56
    {load} mov ebx, eax                         // +2 8B D8
    mov esi, offset _ReleaseMemory              // +4 BE imm32
    {load} test ebx, ebx                        // +9 85 DB
    HOST_BYTES 0x74, 0x0F                       // +11 jz +28
    mov eax, dword ptr [ebx+8]                  // +13 8B 43 08: Start
    mov edx, dword ptr [ebx+4]                  // +16 8B 53 04: Size
    HOST_BYTES 0xFF, 0xD6                       // +19 call esi
    {load} mov eax, ebx                         // +21 8B C3
    call _RecordRelease                         // +23 E8 rel32
    pop esi                                     // +28 5E
    pop ebx                                     // +29 5B
    ret                                         // +30 C3
STANDIN_ROUTINE_END BlockRelease

// ChainRelease(Block: EAX): releases Block and every block after it along Next.
STANDIN_ROUTINE ChainRelease
    push ebx                                    // +0 53
    {load} test eax, eax                        // +1 85 C0
    HOST_BYTES 0x74, 0x0D                       // +3 jz +18
1:  {load} mov ebx, dword ptr [eax]             // +5 8B 18
    call _BlockRelease                          // +7 E8 rel32
    {load} mov eax, ebx                         // +12 8B C3
    {load} test eax, eax                        // +14 85 C0
    HOST_BYTES 0x75, 0xF3                       // +16 jnz +5
    pop ebx                                     // +18 5B
    ret                                         // +19 C3
STANDIN_ROUTINE_END ChainRelease

// PoolOfAddress(A: EAX): the pool whose chain holds a block with A - Start < Size (unsigned), nil
// when none: every pool, every block, in list order.
STANDIN_ROUTINE PoolOfAddress
    push ebx                                    // +0 53
    push esi                                    // +1 56
    {load} mov esi, eax                         // +2 8B F0
    mov ebx, dword ptr [_DccPoolList]           // +4 8B 1D <pool list>
    jmp 3f                                      // +10 EB 17
1:  mov edx, dword ptr [ebx+8]                  // +12 8B 53 08: FirstBlock
    jmp 2f                                      // +15 EB 0C
4:  {load} mov eax, esi                         // +17 8B C6
    {load} sub eax, dword ptr [edx+8]           // +19 2B 42 08: A - Start
    {load} cmp eax, dword ptr [edx+4]           // +22 3B 42 04
    jb 5f                                       // +25 72 0C
    {load} mov edx, dword ptr [edx]             // +27 8B 12
2:  {load} test edx, edx                        // +29 85 D2
    jnz 4b                                      // +31 75 F0
    {load} mov ebx, dword ptr [ebx]             // +33 8B 1B
3:  {load} test ebx, ebx                        // +35 85 DB
    jnz 1b                                      // +37 75 E5
5:  {load} mov eax, ebx                         // +39 8B C3
    pop esi                                     // +41 5E
    pop ebx                                     // +42 5B
    ret                                         // +43 C3
STANDIN_ROUTINE_END PoolOfAddress
