// Routines for the Windows-API hook tests, byte for byte (cdecl, int f(int)).
    .intel_syntax noprefix
    .text
    .balign 16
    // Five bytes of padding, then the hot-patchable entry: mov edi, edi; push ebp; mov ebp, esp
    .byte 0xCC, 0xCC, 0xCC, 0xCC, 0xCC
    .globl _HotPatchTarget
_HotPatchTarget:
    .byte 0x8B, 0xFF            // mov edi, edi
    push ebp
    mov ebp, esp
    mov eax, [ebp + 8]
    add eax, 1
    pop ebp
    ret

    .balign 16
    // The hot-patch prefix without padding before it: the five bytes belong to other code.
    .byte 0x90, 0x90, 0xC3, 0x8D, 0x40
    .globl _UnpaddedTarget
_UnpaddedTarget:
    .byte 0x8B, 0xFF            // mov edi, edi
    push ebp
    .byte 0x8B, 0xEC            // mov ebp, esp
    mov eax, [ebp + 8]
    add eax, 3
    pop ebp
    ret

    .balign 16
    // A standard entry without the hot-patch prefix: push ebp; mov ebp, esp; mov eax, [ebp+8]
    .globl _PlainTarget
_PlainTarget:
    .byte 0x55                  // push ebp
    .byte 0x8B, 0xEC            // mov ebp, esp
    .byte 0x8B, 0x45, 0x08      // mov eax, [ebp + 8]
    add eax, 2
    pop ebp
    ret
