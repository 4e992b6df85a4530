// TInspListBox.BeforeVScroll as the host has it: with the in-place editor showing, the Boolean at
// 0x214 decides whether the editor keeps the row's value through the scroll (set) or falls back
// to showing its own name, "EditControl" (clear: the defect, since the constructor leaves it
// clear). The first 24 bytes are what the inspector patch checks.
#include "standin/kit/Routine.inc"

// procedure BeforeVScroll(Self: EAX)
STANDIN_ROUTINE Ideinsplistbox_TInspListBox_BeforeVScroll
    HOST_BYTES 0x53, 0x56, 0x57         // +0  push ebx; push esi; push edi
    HOST_BYTES 0x8B, 0xF0               // +3  mov esi, eax
    HOST_BYTES 0x8B, 0xBE               // +5  mov edi, [esi+210h]   the in-place editor
    .long 0x210
    HOST_BYTES 0x80, 0x7F, 0x34, 0x00   // +11 cmp byte ptr [edi+34h], 0   its Visible
    HOST_BYTES 0x74, 0x09               // +15 je +9 (hidden: nothing to keep)
    HOST_BYTES 0x80, 0xBE               // +17 cmp byte ptr [esi+214h], 0  the flag
    .long 0x214
    .byte 0x00
    HOST_BYTES 0x75, 0x09               // +24 jne keep
    mov eax, edi                        // +26
    call _InspShowEditorName
    jmp 2f
1:  mov eax, esi                        // +35 keep: the row's value again
    call _InspRefreshEditor
2:  pop edi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END Ideinsplistbox_TInspListBox_BeforeVScroll
