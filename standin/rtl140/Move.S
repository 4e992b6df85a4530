// procedure Move(const Source; var Dest; Count: Integer) of the stand-in run-time library
// (EAX Source, EDX Dest, ECX Count): byte moves with rep movsb, backwards when Dest lies inside
// the source; nothing for Count <= 0.
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE System_Move
    cmp eax, edx
    je 3f
    test ecx, ecx
    jle 3f
    push esi
    push edi
    mov esi, eax
    mov edi, edx
    cmp edi, esi
    jb 1f
    lea eax, [esi+ecx]
    cmp edi, eax
    jae 1f
    std
    lea esi, [esi+ecx-1]
    lea edi, [edi+ecx-1]
    rep movsb
    cld
    jmp 2f
1:
    cld
    rep movsb
2:
    pop edi
    pop esi
3:
    ret
STANDIN_ROUTINE_END System_Move
