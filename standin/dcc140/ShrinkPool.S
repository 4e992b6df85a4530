// ShrinkPool(Pool: EAX, NewSize: EDX): cuts a pool back to NewSize bytes. The compiler walks the
// pool's blocks from the first one, subtracting each block's size, until the block that holds the
// cut; the chain after it is released and the pool's last block, offsets and top are set from it.
// A cut beyond the last block only moves Top. Byte-exact where "Compiler.Memory.Shrink" searches.
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE ShrinkPool
    push ebx                                    // +0 53
    push esi                                    // +1 56
    push edi                                    // +2 57
    {load} mov edi, eax                         // +3 8B F8: Pool
    push ebp                                    // +5 55
    {load} mov ebp, edx                         // +6 8B EA: NewSize
    mov ebx, dword ptr [edi+8]                  // +8 8B 5F 08: B := FirstBlock
    {load} mov esi, ebp                         // +11 8B F5: Offset := NewSize
    {load} test ebx, ebx                        // +13 85 DB
    HOST_BYTES 0x74, 0x38                       // +15 jz +73: no block holds the cut
1:  {load} cmp esi, dword ptr [ebx+4]           // +17 3B 73 04
    HOST_BYTES 0x7F, 0x2A                       // +20 jg +64: past this block
    {load} mov eax, dword ptr [ebx]             // +22 8B 03
    call _ChainRelease                          // +24 E8 rel32: the blocks after B
    mov dword ptr [edi+12], ebx                 // +29 89 5F 0C: LastBlock := B
    {load} xor edx, edx                         // +32 33 D2
    {load} mov dword ptr [ebx], edx             // +34 89 13: B.Next := nil
    {load} sub ebp, esi                         // +36 2B EE
    mov dword ptr [edi+4], ebp                  // +38 89 6F 04: BaseOffset := NewSize - Offset
    mov eax, dword ptr [ebx+8]                  // +41 8B 43 08
    mov dword ptr [edi+16], eax                 // +44 89 47 10: BlockStart := B.Start
    HOST_BYTES 0x8D, 0x04, 0x30                 // +47 lea eax, [eax+esi]
    mov dword ptr [edi+20], eax                 // +50 89 47 14: Top := B.Start + Offset
    mov eax, dword ptr [ebx+8]                  // +53 8B 43 08
    {load} add eax, dword ptr [ebx+4]           // +56 03 43 04
    mov dword ptr [edi+24], eax                 // +59 89 47 18: Limit := B.Start + B.Size
    jmp 2f                                      // +62 EB 12
    {load} sub esi, dword ptr [ebx+4]           // +64 2B 73 04
    {load} mov ebx, dword ptr [ebx]             // +67 8B 1B
    {load} test ebx, ebx                        // +69 85 DB
    HOST_BYTES 0x75, 0xC8                       // +71 jnz +17
    mov eax, dword ptr [edi+16]                 // +73 8B 47 10
    HOST_BYTES 0x8D, 0x04, 0x30                 // +76 lea eax, [eax+esi]
    mov dword ptr [edi+20], eax                 // +79 89 47 14: Top := BlockStart + Offset
2:  pop ebp
    pop edi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END ShrinkPool
