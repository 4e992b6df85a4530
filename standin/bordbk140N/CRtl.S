// The kernel's own C run-time routines, byte-exact, in the code that follows its export
// SENTHOOKPROC: a decoy that starts like them, then memcpy, stricmp (toupper per byte), memchr,
// memmove and memset, all cdecl.
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE SENTHOOKPROC
    xor eax, eax
    ret 12
STANDIN_ROUTINE_END SENTHOOKPROC

// Starts like the routines (55 8B EC) and matches none of them.
STANDIN_ROUTINE DbkCrtDecoy
    HOST_BYTES 0x55, 0x8B, 0xEC, 0x56, 0x57, 0x8B, 0x7D, 0x0C   // push ebp; mov ebp,esp; push esi; push edi; mov edi,[ebp+12]
    xor eax, eax
    pop edi
    pop esi
    pop ebp
    ret
STANDIN_ROUTINE_END DbkCrtDecoy

STANDIN_ROUTINE StandInMemcpy                       // memcpy(Dest, Source, Count): dwords, then bytes
    HOST_BYTES 0x55, 0x8B, 0xEC, 0x56, 0x57         // push ebp; mov ebp,esp; push esi; push edi
    HOST_BYTES 0x8B, 0x7D, 0x08, 0x8B, 0xC7         // mov edi,[ebp+8]; mov eax,edi
    HOST_BYTES 0x8B, 0x75, 0x0C, 0x8B, 0x4D, 0x10   // mov esi,[ebp+12]; mov ecx,[ebp+16]
    HOST_BYTES 0x8B, 0xD1, 0xD1, 0xE9, 0xD1, 0xE9   // mov edx,ecx; shr ecx,1; shr ecx,1
    HOST_BYTES 0xFC, 0xF3, 0xA5                     // cld; rep movsd
    HOST_BYTES 0x8B, 0xCA, 0x83, 0xE1, 0x03, 0xF3, 0xA4 // mov ecx,edx; and ecx,3; rep movsb
    HOST_BYTES 0x5F, 0x5E, 0x5D, 0xC3               // pop edi; pop esi; pop ebp; ret
STANDIN_ROUTINE_END StandInMemcpy

STANDIN_ROUTINE StandInStricmp                      // stricmp(A, B): toupper(a) - toupper(b), 71 bytes
StricmpStart:
    HOST_BYTES 0x55, 0x8B, 0xEC, 0x51, 0x53, 0x56, 0x57 // push ebp; mov ebp,esp; push ecx; push ebx/esi/edi
    HOST_BYTES 0xEB, 0x06                           // jmp Compare
    HOST_BYTES 0xFF, 0x45, 0x08                     // Next: inc dword ptr [ebp+8]
    HOST_BYTES 0xFF, 0x45, 0x0C                     // inc dword ptr [ebp+12]
    HOST_BYTES 0x8B, 0x45, 0x08                     // Compare: mov eax,[ebp+8]
    HOST_BYTES 0x0F, 0xBE, 0x30                     // movsx esi, byte ptr [eax]
    HOST_BYTES 0x56                                 // push esi
    HOST_BYTES 0xE8                                 // call DbkToUpper
    .long _DbkToUpper - (. + 4)
    HOST_BYTES 0x59, 0x8B, 0xD8                     // pop ecx; mov ebx,eax
    HOST_BYTES 0x8B, 0x55, 0x0C                     // mov edx,[ebp+12]
    HOST_BYTES 0x0F, 0xBE, 0x3A                     // movsx edi, byte ptr [edx]
    HOST_BYTES 0x57                                 // push edi
    HOST_BYTES 0xE8                                 // call DbkToUpper
    .long _DbkToUpper - (. + 4)
    HOST_BYTES 0x59, 0x2B, 0xD8                     // pop ecx; sub ebx,eax
    HOST_BYTES 0x89, 0x5D, 0xFC                     // mov [ebp-4],ebx
    HOST_BYTES 0x85, 0xDB, 0x75, 0x04               // test ebx,ebx; jne Done
    HOST_BYTES 0x85, 0xF6, 0x75, 0xD1               // test esi,esi; jne Next
    HOST_BYTES 0x8B, 0x45, 0xFC                     // Done: mov eax,[ebp-4]
    HOST_BYTES 0x5F, 0x5E, 0x5B, 0x59               // pop edi; pop esi; pop ebx; pop ecx
    HOST_BYTES 0x8D, 0x40, 0x00, 0x8D, 0x40, 0x00   // lea eax,[eax+0] (twice)
    HOST_BYTES 0x5D, 0xC3                           // pop ebp; ret
    .if . - StricmpStart - 71
    .error "stricmp is not 71 bytes"
    .endif
STANDIN_ROUTINE_END StandInStricmp

STANDIN_ROUTINE StandInMemchr                       // memchr(P, C, Count)
    HOST_BYTES 0x55, 0x8B, 0xEC, 0x57               // push ebp; mov ebp,esp; push edi
    HOST_BYTES 0x8B, 0x7D, 0x08, 0x8B, 0x4D, 0x10   // mov edi,[ebp+8]; mov ecx,[ebp+16]
    HOST_BYTES 0xE3, 0x0E                           // jecxz NotFound
    HOST_BYTES 0x8A, 0x45, 0x0C, 0xFC, 0xF2, 0xAE   // mov al,[ebp+12]; cld; repne scasb
    HOST_BYTES 0x75, 0x06                           // jne NotFound
    HOST_BYTES 0x8D, 0x47, 0xFF, 0x5F, 0x5D, 0xC3   // lea eax,[edi-1]; pop edi; pop ebp; ret
    HOST_BYTES 0x33, 0xC0, 0xEB, 0xF9               // NotFound: xor eax,eax; jmp (pop edi ...)
STANDIN_ROUTINE_END StandInMemchr

STANDIN_ROUTINE StandInMemmove                      // memmove(Dest, Source, Count)
    HOST_BYTES 0x55, 0x8B, 0xEC, 0x56, 0x57         // push ebp; mov ebp,esp; push esi; push edi
    HOST_BYTES 0x8B, 0x7D, 0x08, 0x8B, 0x75, 0x0C   // mov edi,[ebp+8]; mov esi,[ebp+12]
    HOST_BYTES 0x8B, 0x4D, 0x10, 0x8B, 0xD1         // mov ecx,[ebp+16]; mov edx,ecx
    HOST_BYTES 0x3B, 0xFE, 0x72, 0x21, 0x74, 0x2D   // cmp edi,esi; jb Forward; je Done
    HOST_BYTES 0xFD                                 // std
    HOST_BYTES 0x8D, 0x74, 0x0E, 0xFF               // lea esi,[esi+ecx-1]
    HOST_BYTES 0x8D, 0x7C, 0x0F, 0xFF               // lea edi,[edi+ecx-1]
    HOST_BYTES 0x83, 0xE1, 0x03, 0xF3, 0xA4         // and ecx,3; rep movsb
    HOST_BYTES 0x8B, 0xCA, 0xD1, 0xE9, 0xD1, 0xE9   // mov ecx,edx; shr ecx,1; shr ecx,1
    HOST_BYTES 0x83, 0xEE, 0x03, 0x83, 0xEF, 0x03   // sub esi,3; sub edi,3
    HOST_BYTES 0xF3, 0xA5, 0xFC, 0xEB, 0x0E         // rep movsd; cld; jmp Done
    HOST_BYTES 0xFC, 0xD1, 0xE9, 0xD1, 0xE9         // Forward: cld; shr ecx,1; shr ecx,1
    HOST_BYTES 0xF3, 0xA5, 0x8B, 0xCA               // rep movsd; mov ecx,edx
    HOST_BYTES 0x83, 0xE1, 0x03, 0xF3, 0xA4         // and ecx,3; rep movsb
    HOST_BYTES 0x8B, 0x45, 0x08, 0x5F, 0x5E, 0x5D, 0xC3 // Done: mov eax,[ebp+8]; pop edi; pop esi; pop ebp; ret
STANDIN_ROUTINE_END StandInMemmove

STANDIN_ROUTINE StandInMemset                       // memset(Dest, C, Count), 138 bytes
MemsetStart:
    HOST_BYTES 0x55, 0x8B, 0xEC, 0x57               // push ebp; mov ebp,esp; push edi
    HOST_BYTES 0x8A, 0x45, 0x0C, 0x8B, 0x55, 0x10   // mov al,[ebp+12]; mov edx,[ebp+16]
    HOST_BYTES 0x8B, 0x7D, 0x08, 0x8A, 0xE0         // mov edi,[ebp+8]; mov ah,al
    HOST_BYTES 0xF7, 0xC2, 0xFC, 0xFF, 0xFF, 0xFF   // test edx,-4
    HOST_BYTES 0x74, 0x5D                           // je Bytes (+116): fewer than 4
    HOST_BYTES 0x66, 0x89, 0x07                     // mov [edi],ax
    HOST_BYTES 0x8D, 0x4C, 0x17, 0xFC               // lea ecx,[edi+edx-4]     the last 4 bytes
    HOST_BYTES 0x66, 0x89, 0x47, 0x02               // mov [edi+2],ax
    HOST_BYTES 0x8B, 0x07                           // mov eax,[edi]           the 4-byte pattern
    HOST_BYTES 0xC1, 0xEA, 0x03                     // shr edx,3
    HOST_BYTES 0x74, 0x43                           // je Short (+108): 4..7
    HOST_BYTES 0x89, 0x07, 0x89, 0x47, 0x04         // Eights: mov [edi],eax; mov [edi+4],eax
    HOST_BYTES 0x83, 0xC7, 0x08, 0x4A, 0x75, 0xF5   // add edi,8; dec edx; jne Eights
    HOST_BYTES 0x89, 0x41, 0xFC, 0x89, 0x01         // mov [ecx-4],eax; mov [ecx],eax
    HOST_BYTES 0xEB                                 // jmp Done
    .byte MemsetDone - (. + 1)
    .fill MemsetStart + 108 - ., 1, 0xCC
    HOST_BYTES 0x89, 0x01                           // Short (+108): mov [ecx],eax
    HOST_BYTES 0xEB                                 // jmp Done
    .byte MemsetDone - (. + 1)
    .fill MemsetStart + 116 - ., 1, 0xCC
    HOST_BYTES 0x85, 0xD2, 0x74, 0x0C               // Bytes (+116): test edx,edx; je Done
    HOST_BYTES 0x88, 0x07, 0x47, 0x4A, 0x75, 0xFA   // mov [edi],al; inc edi; dec edx; jne (mov)
    HOST_BYTES 0xEB, 0x04                           // jmp Done
    .fill MemsetStart + 132 - ., 1, 0xCC
MemsetDone:
    HOST_BYTES 0x8B, 0x45, 0x08, 0x5F, 0x5D, 0xC3   // Done (+132): mov eax,[ebp+8]; pop edi; pop ebp; ret
    .if . - MemsetStart - 138
    .error "memset is not 138 bytes"
    .endif
STANDIN_ROUTINE_END StandInMemset
