// TCustomStringHashTable.Create and Notify as the host has them. The constructor stores the hash
// function and the key comparison of the table's kind (StandInStringHashCtorSite: the two branches
// storing at 0x38 and 0x3C), then allocates the buckets.
#include "standin/kit/Routine.inc"

// constructor Create(Class: EAX, Alloc: DL, CaseSensitive: CL; Size: Cardinal; LoadFactor: Double)
STANDIN_ROUTINE Collections_TCustomStringHashTable_Create
    push ebx
    push esi
    mov ebx, ecx                        // BL: case-sensitive
    call _StringHashNewInstance         // (Class, Alloc): the instance
    mov esi, eax
    .globl _StandInStringHashCtorSite
_StandInStringHashCtorSite:
    HOST_BYTES 0x84, 0xDB               // +0  test bl, bl
    HOST_BYTES 0x74, 0x12               // +2  je +22
    .byte 0xB8                          // +4  mov eax, case-sensitive hash
    .long _OldStringHash
    HOST_BYTES 0x89, 0x46, 0x38         // +9  mov [esi+38h], eax
    .byte 0xB8                          // +12 mov eax, exact comparison
    .long _SameStringExact
    HOST_BYTES 0x89, 0x46, 0x3C         // +17 mov [esi+3Ch], eax
    HOST_BYTES 0xEB, 0x10               // +20 jmp +38
    .byte 0xB8                          // +22 mov eax, case-insensitive hash
    .long _OldStringHashIgnoreCase
    HOST_BYTES 0x89, 0x46, 0x38         // +27 mov [esi+38h], eax
    .byte 0xB8                          // +30 mov eax, AnsiSameText
    .long _SameStringIgnoreCase
    HOST_BYTES 0x89, 0x46, 0x3C         // +35 mov [esi+3Ch], eax
    mov eax, esi                        // +38
    mov edx, [esp+20]                   // Size
    call _StringHashInitBuckets
    mov eax, esi
    pop esi
    pop ebx
    ret 12
STANDIN_ROUTINE_END Collections_TCustomStringHashTable_Create

// procedure Notify(Self: EAX; Entry: EDX; Kind: ECX): counts the live entries at 0x34.
STANDIN_ROUTINE Collections_TCustomStringHashTable_Notify
    push ebp
    HOST_BYTES 0x8B, 0xEC               // mov ebp, esp
    push ebx
    HOST_BYTES 0x8B, 0xD8               // mov ebx, eax
    test ecx, ecx
    jnz 1f
    inc dword ptr [ebx+0x34]
    jmp 2f
1:
    dec dword ptr [ebx+0x34]
2:
    pop ebx
    pop ebp
    ret
STANDIN_ROUTINE_END Collections_TCustomStringHashTable_Notify
