// CompareName(A, B): 0 when the two zero-terminated identifiers are equal, ASCII letters compared
// without regard to case, other bytes exactly. Starts with the compiler's dword-at-a-time prologue
// (the bytes the unit-list patches search for), then settles the answer byte by byte.
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE CompareName
    push ebx
    push esi
    push edi
    add esp, -8
    {load} xor ecx, ecx                         // 33 C9
    mov ebx, ecx                                // 89 CB
    mov dword ptr [esp+4], edx
    mov dword ptr [esp], eax
    {load} mov edi, ecx                         // 8B F9
    mov eax, dword ptr [esp+4]
    mov edx, dword ptr [esp]
    mov ecx, dword ptr [edx]                    // first four bytes of A
    {load} or edi, ebx                          // 0B FB
    {load} mov ebx, ecx                         // 8B D9
    mov esi, dword ptr [eax]                    // first four bytes of B
    {load} xor esi, ecx                         // 33 F1
    and ecx, 0x7F7F7F7F
    inc dword ptr [_StandInCounter_CompareNameCalls]
    mov esi, dword ptr [esp]                    // A
    mov edi, dword ptr [esp+4]                  // B
1:  movzx eax, byte ptr [esi]
    movzx edx, byte ptr [edi]
    lea ecx, [eax-0x61]
    cmp ecx, 25
    ja 2f
    sub eax, 0x20                               // fold a..z to A..Z
2:  lea ecx, [edx-0x61]
    cmp ecx, 25
    ja 3f
    sub edx, 0x20
3:  sub eax, edx
    jnz 4f                                      // differ: A - B of the folded bytes
    test edx, edx
    jz 4f                                       // both ended: equal
    inc esi
    inc edi
    jmp 1b
4:  add esp, 8
    pop edi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END CompareName
