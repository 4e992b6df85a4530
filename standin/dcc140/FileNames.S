// The compiler's file-name comparison, byte for byte in the form "Compiler.CompareFileName" searches
// for: its 36-byte head, then the unpatched compiler's slow path (both names to UTF-16, compared
// upper-cased and ordinally, in FileChecks.cpp). Register convention: A in EAX, B in EDX; -1, 0, 1.
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE CompareFileName
    push ebx                                    // 53
    push esi                                    // 56
    push edi                                    // 57
    push ebp                                    // 55
    HOST_BYTES 0x83, 0xC4, 0xF8                 // add esp,-8
    {load} xor esi, esi                         // 33 F6
    {load} mov edi, eax                         // 8B F8
    mov dword ptr [esp], edx                    // 89 14 24
    mov eax, dword ptr [esp]                    // 8B 04 24
    mov bl, byte ptr [edi+esi]                  // 8A 1C 37
    test bl, bl                                 // 84 DB
    mov dl, byte ptr [eax+esi]                  // 8A 14 30
    mov byte ptr [esp+4], dl                    // 88 54 24 04
    jnz 1f                                      // 75 0B
    cmp byte ptr [esp+4], 0                     // 80 7C 24 04 00
    jmp 1f                                      // +36
    nop
    nop
    nop
    nop
1:  {load} mov eax, edi                         // +42, the jnz's target
    mov edx, dword ptr [esp]
    call _SlowCompareFileName
    STANDIN_COUNT CompareFileNameCalls
    add esp, 8
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END CompareFileName
