// The block move chosen for the processor: SSE2 when present, else rep movsb when the processor
// makes it fast, else dword moves. Overlapping blocks are moved backwards when Dest lies inside
// the source, forwards otherwise.
#include "patches/rtl/FastMove.h"

namespace FastMove {

TMoveProc volatile MoveProc = &FastMoveDword;

void Initialize()
{
    const FastcodeCPUID::TCpuFeatures& Cpu = FastcodeCPUID::Features();
    MoveProc = Cpu.Sse2 ? &FastMoveSse2 : Cpu.Erms ? &FastMoveRepMovsb : &FastMoveDword;
}

void Finalize() {}

} // namespace FastMove

// Common entry: ESI source, EDI dest, ECX count (> 0, Source != Dest); jumps to <name>_Fwd or
// <name>_Back; both end at FastMoveDone.
asm(R"(
    .intel_syntax noprefix
    .text
.macro FASTMOVE_ENTRY name
    .balign 16
    .globl _\name
_\name:
    test ecx, ecx
    jle 9f
    cmp eax, edx
    je 9f
    push esi
    push edi
    mov esi, eax
    mov edi, edx
    cmp edi, esi
    jb \name\()_Fwd              # Dest below Source: forwards is safe
    lea eax, [esi+ecx]
    cmp edi, eax
    jae \name\()_Fwd             # no overlap
    jmp \name\()_Back
9:  ret
.endm

    FASTMOVE_ENTRY FastMoveSse2
FastMoveSse2_Fwd:
    cmp ecx, 16
    jb 2f
1:  movdqu xmm0, [esi]
    movdqu [edi], xmm0
    add esi, 16
    add edi, 16
    sub ecx, 16
    cmp ecx, 16
    jae 1b
2:  rep movsb
    jmp FastMoveDone
FastMoveSse2_Back:
    cmp ecx, 16
    jb 2f
1:  sub ecx, 16
    movdqu xmm0, [esi+ecx]
    movdqu [edi+ecx], xmm0
    cmp ecx, 16
    jae 1b
2:  test ecx, ecx
    jz FastMoveDone
3:  dec ecx
    mov al, [esi+ecx]
    mov [edi+ecx], al
    jnz 3b
    jmp FastMoveDone

    FASTMOVE_ENTRY FastMoveRepMovsb
FastMoveRepMovsb_Fwd:
    rep movsb
    jmp FastMoveDone
FastMoveRepMovsb_Back:
    lea esi, [esi+ecx-1]
    lea edi, [edi+ecx-1]
    std
    rep movsb
    cld
    jmp FastMoveDone

    FASTMOVE_ENTRY FastMoveDword
FastMoveDword_Fwd:
    mov eax, ecx
    shr ecx, 2
    rep movsd
    mov ecx, eax
    and ecx, 3
    rep movsb
    jmp FastMoveDone
FastMoveDword_Back:
    mov eax, ecx
    and ecx, 3
    lea esi, [esi+eax-1]
    lea edi, [edi+eax-1]
    std
    rep movsb
    mov ecx, eax
    shr ecx, 2
    sub esi, 3
    sub edi, 3
    rep movsd
    cld
FastMoveDone:
    pop edi
    pop esi
    ret
    .att_syntax prefix
)");
