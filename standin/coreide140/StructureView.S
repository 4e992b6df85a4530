// TBaseStructureViewServices.SetStructureContext as the host has it: for every node of the
// context's node array it asks the tree for the node's text (GetText, column -1) as many times as
// the context says, each time into the same local string, and hands each text on.
//
// Context (stand-in record): +0 tree, +4 asks per node, +8 dynamic array of nodes.
// StandInStructureTextSite marks the 57 bytes the structure-view patch searches for: the call of
// the run-time library's DynArrayHigh at +6 and the call of GetText at +53.
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE Structureview_SetStructureContext
    push ebp
    mov ebp, esp
    add esp, -16
    push ebx
    push esi
    push edi
    mov [ebp-8], edx
    xor eax, eax
    mov [ebp-4], eax                    // Text := ''
    mov [ebp-12], eax
    .globl _StandInStructureTextSite
_StandInStructureTextSite:
    HOST_BYTES 0x8B, 0x45, 0xF8         // +0  mov eax, [ebp-8]
    HOST_BYTES 0x8B, 0x40, 0x08         // +3  mov eax, [eax+8]      nodes
    call _Rtl_DynArrayHigh              // +6  High(Nodes)
    HOST_BYTES 0x8B, 0xF0               // +11 mov esi, eax
    HOST_BYTES 0x85, 0xF6               // +13 test esi, esi
    HOST_BYTES 0x7C, (9f - 8f)          // +15 jl done
8:
    HOST_BYTES 0x46                     // +17 inc esi              node count
    HOST_BYTES 0x33, 0xFF               // +18 xor edi, edi         I := 0
1:
    HOST_BYTES 0x8B, 0x45, 0xF8         // +20 mov eax, [ebp-8]
    HOST_BYTES 0x8B, 0x58, 0x04         // +23 mov ebx, [eax+4]     asks
    HOST_BYTES 0x85, 0xDB               // +26 test ebx, ebx
    HOST_BYTES 0x7E, (3f - 7f)          // +28 jle next
7:
2:
    HOST_BYTES 0x8D, 0x45, 0xFC         // +30 lea eax, [ebp-4]
    HOST_BYTES 0x50                     // +33 push eax             var Text
    HOST_BYTES 0x8B, 0x45, 0xF8         // +34 mov eax, [ebp-8]
    HOST_BYTES 0x8B, 0x50, 0x08         // +37 mov edx, [eax+8]
    HOST_BYTES 0x8B, 0x14, 0xBA         // +40 mov edx, [edx+edi*4] Node
    HOST_BYTES 0x8B, 0x00               // +43 mov eax, [eax]       Tree
    HOST_BYTES 0xB9, 0xFF, 0xFF, 0xFF, 0xFF // +45 mov ecx, -1      Column
    HOST_BYTES 0x89, 0x7D, 0xF4         // +50 mov [ebp-12], edi
    call _StructureViewGetText          // +53 Tree.GetText(Node, -1) (removes Text's slot)
    mov edx, [ebp-4]
    mov eax, [ebp-8]
    call _StructureViewUseText          // hands the text on
    dec ebx
    jnz 2b
3:
    inc edi
    dec esi
    jnz 1b
9:
    lea eax, [ebp-4]
    call _Rtl_UStrClr
    pop edi
    pop esi
    pop ebx
    mov esp, ebp
    pop ebp
    ret
STANDIN_ROUTINE_END Structureview_SetStructureContext
