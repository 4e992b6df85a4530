// coreide140.bpl's search in files, as the host has it before patching: the search text (an ANSI
// character pointer at [ebx+0x64]) becomes a byte string that is only labelled UTF-8 (code page
// 65001, bytes unchanged), and files are then searched byte-wise for it, so text outside ASCII is
// never found in UTF-8 files. The stretch from the lea to the last call is the patch's signature.
#include "standin/kit/Routine.inc"

// procedure SearchFiles(Self) (EAX = the search: text at +0x64, folder at +0x68, hits at +0x6C)
STANDIN_ROUTINE Grepsrch_SearchFiles
    push ebp
    mov ebp, esp
    HOST_BYTES 0x83, 0xC4, 0xE0                 // add esp,-0x20
    push ebx
    mov ebx, eax
    xor eax, eax
    mov [ebp-4], eax
    .globl _Grepsrch_SearchTextSite
_Grepsrch_SearchTextSite:
    HOST_BYTES 0x8D, 0x45, 0xFC                 // lea eax,[ebp-4]
    HOST_BYTES 0x8B, 0x53, 0x64                 // mov edx,[ebx+0x64]
    HOST_BYTES 0xB9, 0xE9, 0xFD, 0x00, 0x00     // mov ecx,65001
    call _Rtl_LStrFromPChar
    HOST_BYTES 0x8B, 0x45, 0xFC                 // mov eax,[ebp-4]
    HOST_BYTES 0x89, 0x45, 0xE4                 // mov [ebp-0x1C],eax
    HOST_BYTES 0x83, 0x7D, 0xE4, 0x00           // cmp dword ptr [ebp-0x1C],0
    HOST_BYTES 0x74, 0x0B                       // je (nil: length 0)
    HOST_BYTES 0x8B, 0x45, 0xE4                 // mov eax,[ebp-0x1C]
    HOST_BYTES 0x83, 0xE8, 0x04                 // sub eax,4
    HOST_BYTES 0x8B, 0x00                       // mov eax,[eax] (the length)
    HOST_BYTES 0x89, 0x45, 0xE4                 // mov [ebp-0x1C],eax
    HOST_BYTES 0x8B, 0x45, 0xFC                 // mov eax,[ebp-4]
    call _SearchText_ToPChar
    mov edx, [ebp-0x1C]
    mov ecx, ebx
    call _SearchText_InFiles
    lea eax, [ebp-4]
    call _Rtl_LStrClr
    pop ebx
    mov esp, ebp
    pop ebp
    ret
STANDIN_ROUTINE_END Grepsrch_SearchFiles
