// The editor kernel's multi-line undo: the loop that undoes lines First..Last one call at a time,
// and the kernel's range routine that does a whole range [First, End) in one pass.
//
// EdUndoLines (register: EAX = Self, EDX = First, ECX = Last). Self is the undo owner
// (EditorKernel.cpp, TEdUndoOwner): +0x210 the line target, +0x8610 byte "undo active".
// For each index it builds the 6-byte undo item (kind 1, index) at [esp+4] and calls the per-line
// routine EdUndoLine (register: EAX = target, EDX = item).
//
// EdUndoRange (register: EAX = target, EDX = First, ECX = End, exclusive). The target's first field
// is the line store: +0x0C the line records (8 bytes each, state at +4).
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE EdUndoLines
    HOST_BYTES 0x53, 0x56, 0x57                 // push ebx; push esi; push edi
    HOST_BYTES 0x8B, 0xD8                       // mov ebx, eax
    HOST_BYTES 0x55                             // push ebp
    HOST_BYTES 0x83, 0xC4, 0xF4                 // add esp, -12
    HOST_BYTES 0x80, 0xBB, 0x10, 0x86, 0x00, 0x00, 0x00 // cmp byte ptr [ebx+0x8610], 0
    HOST_BYTES 0x8B, 0xF2                       // mov esi, edx
    HOST_BYTES 0x0F, 0x84                       // je Done
    .long UndoLoopDone - (. + 4)
    HOST_BYTES 0x8B, 0xF9                       // mov edi, ecx
    .globl _StandInUndoLoopSite
_StandInUndoLoopSite:
UndoLoopSite:
    HOST_BYTES 0x66, 0xC7, 0x44, 0x24, 0x04, 0x01, 0x00 // mov word ptr [esp+4], 1    kind
    HOST_BYTES 0x3B, 0xFE                       // cmp edi, esi
    HOST_BYTES 0x7C, 0x18                       // jl Done                     Last < First
UndoLoopBody:
    HOST_BYTES 0x89, 0x74, 0x24, 0x06           // mov [esp+6], esi            index
    HOST_BYTES 0x8D, 0x54, 0x24, 0x04           // lea edx, [esp+4]            item
    HOST_BYTES 0x8D, 0x83, 0x10, 0x02, 0x00, 0x00   // lea eax, [ebx+0x210]     target
    call _EdUndoLine                            // E8 rel32
    HOST_BYTES 0x46                             // inc esi
    HOST_BYTES 0x3B, 0xFE                       // cmp edi, esi
    HOST_BYTES 0x7D, 0xE8                       // jge UndoLoopBody
UndoLoopDone:
    add esp, 12
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END EdUndoLines

STANDIN_ROUTINE EdUndoRange
    .globl _StandInUndoRange
_StandInUndoRange:
    HOST_BYTES 0x53, 0x56, 0x57, 0x55           // push ebx; push esi; push edi; push ebp
    HOST_BYTES 0x83, 0xC4, 0xF0                 // add esp, -16
    HOST_BYTES 0x89, 0x4C, 0x24, 0x08           // mov [esp+8], ecx            End
    HOST_BYTES 0x89, 0x54, 0x24, 0x04           // mov [esp+4], edx            First
    HOST_BYTES 0x89, 0x04, 0x24                 // mov [esp], eax              target
    HOST_BYTES 0x8B, 0x04, 0x24                 // mov eax, [esp]
    HOST_BYTES 0x8B, 0x00                       // mov eax, [eax]              line store
    HOST_BYTES 0x8B, 0xD8                       // mov ebx, eax
    HOST_BYTES 0x8B, 0x50, 0x0C                 // mov edx, [eax+0x0C]         line records
    HOST_BYTES 0x81, 0xC2, 0x04, 0x00, 0x00, 0x00   // add edx, 4               their state field
    HOST_BYTES 0x89, 0x54, 0x24, 0x0C           // mov [esp+0x0C], edx
    mov esi, [esp+4]
    mov edi, [esp+8]
    mov ecx, [ebx]                              // line count: clip the range to it
    cmp edi, ecx
    jle 1f
    mov edi, ecx
1:  test esi, esi
    jge 2f
    xor esi, esi
2:  mov edx, [esp+0x0C]
    jmp 4f
3:  mov dword ptr [edx+esi*8], 1
    inc esi
4:  cmp esi, edi
    jl 3b
    mov eax, ebx
    mov edx, [esp+4]
    mov ecx, [esp+8]
    call _EdRangeUndone                         // register: store, First, End
    add esp, 16
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END EdUndoRange
