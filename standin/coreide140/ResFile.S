// coreide140.bpl: Resutils.TResFile.AddIco(Self, Name, Stream) (EAX, EDX, ECX). The icon file is
// read and checked by ResFile_LoadIcon, which also fills the group-icon directory but for each
// image's planes and bit count; this loop copies those two from each image's bitmap info header,
// as the host does. Across the copy EAX holds the scaled index (7 per entry of 14 bytes), ECX the
// images left (decremented before it: the loop's jnz tests those flags after it), EDI the file's
// directory entry, EBX the file's bytes and ESI the group directory's entries; EDX after it is the
// last bit count loaded, kept as the last image's depth.
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE Resutils_TResFile_AddIco
    push ebp
    mov ebp, esp
    add esp, -0x28
    push ebx
    push esi
    push edi
    lea eax, [ebp-0x28]                         // the file's bytes (out)
    push eax
    lea eax, [ebp-0x20]                         // the image count (out)
    push eax
    push edx                                    // Name
    push ecx                                    // Stream
    call _ResFile_LoadIcon
    add esp, 16
    mov esi, eax                                // the group directory's first entry
    mov ebx, [ebp-0x28]
    lea edi, [ebx+6]                            // the file's first directory entry
    mov ecx, [ebp-0x20]
    xor eax, eax
    mov dword ptr [ebp-0x1C], 0
    test ecx, ecx
    jz 2f
1:
    mov edx, [edi+12]                           // the image's offset in the file
    add edx, ebx
    mov [ebp-0x24], edx                         // the image data
    dec ecx
    HOST_BYTES 0x8B, 0x55, 0xDC                 // mov edx, [ebp-0x24]
    HOST_BYTES 0x0F, 0xB7, 0x52, 0x0C           // movzx edx, word ptr [edx+0Ch]   planes
    HOST_BYTES 0x66, 0x89, 0x54, 0x46, 0x04     // mov [esi+eax*2+4], dx
    HOST_BYTES 0x8B, 0x55, 0xDC                 // mov edx, [ebp-0x24]
    HOST_BYTES 0x0F, 0xB7, 0x52, 0x0E           // movzx edx, word ptr [edx+0Eh]   bit count
    HOST_BYTES 0x66, 0x89, 0x54, 0x46, 0x06     // mov [esi+eax*2+6], dx
    mov [ebp-0x1C], edx
    lea eax, [eax+7]
    lea edi, [edi+16]
    jnz 1b
2:
    push dword ptr [ebp-0x1C]
    call _ResFile_IconAdded
    add esp, 4
    pop edi
    pop esi
    pop ebx
    mov esp, ebp
    pop ebp
    ret
STANDIN_ROUTINE_END Resutils_TResFile_AddIco
