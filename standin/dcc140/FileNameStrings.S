// The compiler's four file-name string routines, in the order the patch finds them in a chain
// (each within $2000 bytes of the one before): extension position, path length, extension start,
// path copy. Register convention. Each goes one byte at a time and asks a small helper whether a
// byte is a separator ("/", "\", ":") or a dot, as the compiler does.
#include "standin/kit/Routine.inc"

// ExtensionPosition(P: PAnsiChar; Len: Integer): Integer: scanning back from the last byte, the
// position of the first "." met before a separator, else Len.
STANDIN_ROUTINE StandInExtensionPosition
    HOST_BYTES 0x53, 0x56, 0x57, 0x55               // push ebx; push esi; push edi; push ebp
    HOST_BYTES 0x8B, 0xE8                           // mov ebp, eax                 P
    HOST_BYTES 0x8B, 0xDD                           // mov ebx, ebp
    HOST_BYTES 0x8D, 0x34, 0x1A                     // lea esi, [edx+ebx]           the end
    HOST_BYTES 0x8B, 0xFE                           // mov edi, esi                 answer: Len
    HOST_BYTES 0x3B, 0xF3                           // cmp esi, ebx
    HOST_BYTES 0x76                                 // jbe ExtDone
    .byte ExtDone - (. + 1)
ExtLoop:
    HOST_BYTES 0x4E                                 // dec esi
    HOST_BYTES 0x0F, 0xB6, 0x06                     // movzx eax, byte [esi]
    HOST_BYTES 0xE8                                 // call IsSeparator
    .long ExtIsSeparator - (. + 4)
    HOST_BYTES 0x84, 0xC0                           // test al, al
    HOST_BYTES 0x75                                 // jnz ExtDone
    .byte ExtDone - (. + 1)
    HOST_BYTES 0x0F, 0xB6, 0x06                     // movzx eax, byte [esi]
    HOST_BYTES 0xE8                                 // call IsDot
    .long ExtIsDot - (. + 4)
    HOST_BYTES 0x84, 0xC0                           // test al, al
    HOST_BYTES 0x74                                 // jz ExtNext
    .byte ExtNext - (. + 1)
    HOST_BYTES 0x8B, 0xFE                           // mov edi, esi                 the dot
    HOST_BYTES 0xEB                                 // jmp ExtDone
    .byte ExtDone - (. + 1)
ExtNext:
    HOST_BYTES 0x3B, 0xF3                           // cmp esi, ebx
    HOST_BYTES 0x77                                 // ja ExtLoop
    .byte ExtLoop - (. + 1)
ExtDone:
    HOST_BYTES 0x8B, 0xC7                           // mov eax, edi
    HOST_BYTES 0x2B, 0xC5                           // sub eax, ebp
    HOST_BYTES 0x5D, 0x5F, 0x5E, 0x5B, 0xC3         // pop ebp; pop edi; pop esi; pop ebx; ret
ExtIsSeparator:                                     // al := al in ["/", "\", ":"]
    HOST_BYTES 0x3C, 0x2F, 0x74, 0x0A               // cmp al, "/"; je Yes
    HOST_BYTES 0x3C, 0x5C, 0x74, 0x06               // cmp al, "\"; je Yes
    HOST_BYTES 0x3C, 0x3A, 0x74, 0x02               // cmp al, ":"; je Yes
    HOST_BYTES 0x32, 0xC0, 0xC3                     // xor al, al; ret
    HOST_BYTES 0xB0, 0x01, 0xC3                     // Yes: mov al, 1; ret
ExtIsDot:                                           // al := al = "."
    HOST_BYTES 0x3C, 0x2E, 0x0F, 0x94, 0xC0, 0xC3   // cmp al, "."; sete al; ret
    HOST_BYTES 0x90, 0x90                           // (the routine's 85 bytes end here)
STANDIN_ROUTINE_END StandInExtensionPosition

// PathLength(P: PAnsiChar; Len: Integer): Integer: 0 below 2 bytes, else the length up to and
// including the last separator (0 without one).
STANDIN_ROUTINE StandInPathLength
PathStart:
    HOST_BYTES 0x53, 0x56, 0x57, 0x55               // push ebx; push esi; push edi; push ebp
    HOST_BYTES 0x8B, 0xE8                           // mov ebp, eax
    HOST_BYTES 0x33, 0xFF                           // xor edi, edi                 answer: 0
    HOST_BYTES 0x83, 0xFA, 0x02                     // cmp edx, 2
    HOST_BYTES 0x7C                                 // jl PathDone
    .byte PathDone - (. + 1)
    HOST_BYTES 0x8D, 0x34, 0x2A                     // lea esi, [edx+ebp]
PathLoop:
    HOST_BYTES 0x4E                                 // dec esi
    HOST_BYTES 0x0F, 0xB6, 0x06                     // movzx eax, byte [esi]
    HOST_BYTES 0xE8                                 // call IsSeparator
    .long PathIsSeparator - (. + 4)
    HOST_BYTES 0x84, 0xC0                           // test al, al
    HOST_BYTES 0x74                                 // jz PathNext
    .byte PathNext - (. + 1)
    HOST_BYTES 0x8B, 0xFE                           // mov edi, esi
    HOST_BYTES 0x2B, 0xFD                           // sub edi, ebp
    HOST_BYTES 0x47                                 // inc edi
    HOST_BYTES 0xEB                                 // jmp PathDone
    .byte PathDone - (. + 1)
PathNext:
    HOST_BYTES 0x3B, 0xF5                           // cmp esi, ebp
    HOST_BYTES 0x77                                 // ja PathLoop
    .byte PathLoop - (. + 1)
PathDone:
    HOST_BYTES 0x8B, 0xC7                           // mov eax, edi
    HOST_BYTES 0x5D, 0x5F, 0x5E, 0x5B, 0xC3         // pop ebp; pop edi; pop esi; pop ebx; ret
PathIsSeparator:
    HOST_BYTES 0x3C, 0x2F, 0x74, 0x0A               // cmp al, "/"; je Yes
    HOST_BYTES 0x3C, 0x5C, 0x74, 0x06               // cmp al, "\"; je Yes
    HOST_BYTES 0x3C, 0x3A, 0x74, 0x02               // cmp al, ":"; je Yes
    HOST_BYTES 0x32, 0xC0, 0xC3                     // xor al, al; ret
    HOST_BYTES 0xB0, 0x01, 0xC3                     // Yes: mov al, 1; ret
    .fill PathStart + 88 - ., 1, 0x90       // the routine's 88 bytes
STANDIN_ROUTINE_END StandInPathLength

// ExtensionStart(Name: PAnsiChar): PAnsiChar: the last "." after the last separator, else the
// terminator.
STANDIN_ROUTINE StandInExtensionStart
    HOST_BYTES 0x53                                 // push ebx
    HOST_BYTES 0x8B, 0xD8                           // mov ebx, eax
    HOST_BYTES 0x53                                 // push ebx
    HOST_BYTES 0xE8                                 // call strlen (cdecl)
    .long _DccStrLen - (. + 4)
    HOST_BYTES 0x59                                 // pop ecx
    HOST_BYTES 0x8B, 0xD0                           // mov edx, eax
    HOST_BYTES 0x8B, 0xC3                           // mov eax, ebx
    HOST_BYTES 0xE8                                 // call ExtensionPosition
    .long _StandInExtensionPosition - (. + 4)
    HOST_BYTES 0x03, 0xC3                           // add eax, ebx
    HOST_BYTES 0x5B, 0xC3                           // pop ebx; ret
STANDIN_ROUTINE_END StandInExtensionStart

// PathCopy(Src, Dst: PAnsiChar): PAnsiChar: the part of Src before its file name copied to Dst
// (not when Dst is Src), terminated with 0; answers Dst.
STANDIN_ROUTINE StandInPathCopy
CopyStart:
    HOST_BYTES 0x53, 0x56, 0x57                     // push ebx; push esi; push edi
    HOST_BYTES 0x8B, 0xFA                           // mov edi, edx                 Dst
    HOST_BYTES 0x8B, 0xD8                           // mov ebx, eax                 Src
    HOST_BYTES 0x53                                 // push ebx
    HOST_BYTES 0xE8                                 // call strlen
    .long _DccStrLen - (. + 4)
    HOST_BYTES 0x59                                 // pop ecx
    HOST_BYTES 0x8B, 0xD0                           // mov edx, eax
    HOST_BYTES 0x8B, 0xC3                           // mov eax, ebx
    HOST_BYTES 0xE8                                 // call PathLength
    .long _StandInPathLength - (. + 4)
    HOST_BYTES 0x8B, 0xF0                           // mov esi, eax                 n
    HOST_BYTES 0x3B, 0xFB                           // cmp edi, ebx
    HOST_BYTES 0x74                                 // je CopyEnd                   the same buffer
    .byte CopyEnd - (. + 1)
    HOST_BYTES 0x33, 0xC9                           // xor ecx, ecx
CopyLoop:
    HOST_BYTES 0x3B, 0xCE                           // cmp ecx, esi
    HOST_BYTES 0x7D                                 // jge CopyEnd
    .byte CopyEnd - (. + 1)
    HOST_BYTES 0x8A, 0x04, 0x0B                     // mov al, [ebx+ecx]
    HOST_BYTES 0x88, 0x04, 0x0F                     // mov [edi+ecx], al
    HOST_BYTES 0x41                                 // inc ecx
    HOST_BYTES 0xEB                                 // jmp CopyLoop
    .byte CopyLoop - (. + 1)
CopyEnd:
    HOST_BYTES 0xC6, 0x04, 0x37, 0x00               // mov byte [edi+esi], 0
    HOST_BYTES 0x8B, 0xC7                           // mov eax, edi
    HOST_BYTES 0x5F, 0x5E, 0x5B, 0xC3               // pop edi; pop esi; pop ebx; ret
    .fill CopyStart + 61 - ., 1, 0x90         // the routine's 61 bytes
STANDIN_ROUTINE_END StandInPathCopy
