// The C++ compiler's lower-case routine, its case-insensitive compare and a scanner with an
// ltolower call site, byte-exact where the patches search.
#include "standin/kit/Routine.inc"

// ltolower(c), cdecl: -1 for -1; with the locale's table selected ([locale+8] <> 0) the table's
// byte for c and $FF, else LowerSlow(c).
STANDIN_ROUTINE StandInLtolower
    HOST_BYTES 0x55, 0x8B, 0xEC                     // push ebp; mov ebp, esp
    HOST_BYTES 0x33, 0xD2                           // xor edx, edx
    HOST_BYTES 0x51                                 // push ecx
    HOST_BYTES 0x89, 0x55, 0xFC                     // mov [ebp-4], edx
    HOST_BYTES 0xA1                                 // mov eax, [CppLocale]          +9
    .long _CppLocale
    HOST_BYTES 0x83, 0x7D, 0x08, 0xFF               // cmp dword [ebp+8], -1          +14
    HOST_BYTES 0x75, 0x06                           // jne HaveChar
    HOST_BYTES 0x83, 0xC8, 0xFF                     // or eax, -1
    HOST_BYTES 0x59, 0x5D, 0xC3                     // pop ecx; pop ebp; ret
    HOST_BYTES 0x83, 0x78, 0x08, 0x00               // HaveChar (+26): cmp dword [eax+8], 0
    HOST_BYTES 0x74, 0x14                           // je NoTable (+52)
    HOST_BYTES 0x8B, 0x55, 0x08                     // mov edx, [ebp+8]
    HOST_BYTES 0x81, 0xE2, 0xFF, 0x00, 0x00, 0x00   // and edx, $FF
    HOST_BYTES 0x33, 0xC0                           // xor eax, eax
    HOST_BYTES 0x8A, 0x82                           // mov al, [edx+CppLowerTable]   +43
    .long _CppLowerTable
    HOST_BYTES 0x59, 0x5D, 0xC3                     // pop ecx; pop ebp; ret          +49
    push dword ptr [ebp+8]                          // NoTable (+52)
    call _CppLowerSlow
    add esp, 4
    pop ecx
    pop ebp
    ret
STANDIN_ROUTINE_END StandInLtolower

// stricmp(A, B), cdecl: folds every byte through ltolower (as the run-time library does) and
// answers the difference of the first pair that differs, 0 at the common end.
STANDIN_ROUTINE StandInStricmp
    HOST_BYTES 0x55, 0x8B, 0xEC                     // push ebp; mov ebp, esp
    HOST_BYTES 0x53, 0x56, 0x57                     // push ebx; push esi; push edi
    HOST_BYTES 0x8B, 0x75, 0x08                     // mov esi, [ebp+8]
    HOST_BYTES 0x8B, 0x7D, 0x0C                     // mov edi, [ebp+12]
StricmpLoop:
    HOST_BYTES 0x0F, 0xB6, 0x06                     // movzx eax, byte [esi]
    HOST_BYTES 0x50                                 // push eax
    HOST_BYTES 0xE8                                 // call ltolower
    .long _StandInLtolower - (. + 4)
    HOST_BYTES 0x59                                 // pop ecx
    HOST_BYTES 0x8B, 0xD8                           // mov ebx, eax
    HOST_BYTES 0x0F, 0xB6, 0x07                     // movzx eax, byte [edi]
    HOST_BYTES 0x50                                 // push eax
    HOST_BYTES 0xE8                                 // call ltolower
    .long _StandInLtolower - (. + 4)
    HOST_BYTES 0x59                                 // pop ecx
    HOST_BYTES 0x2B, 0xD8                           // sub ebx, eax
    jne StricmpDiffers
    cmp byte ptr [esi], 0
    je StricmpDiffers                               // the common end: ebx = 0
    inc esi
    inc edi
    jmp StricmpLoop
StricmpDiffers:
    mov eax, ebx
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
STANDIN_ROUTINE_END StandInStricmp

// LowerSuffix(Src, Len, Dst), cdecl: Dst[i] := ltolower(Src[i]) for Len bytes; answers how many
// of them are "l" (the long-literal suffix test the call site serves).
STANDIN_ROUTINE StandInLowerSuffix
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    push 0                                          // [ebp-16]: count of "l"
    xor esi, esi
SuffixLoop:
    cmp esi, [ebp+12]
    jge SuffixDone
    mov eax, [ebp+8]
    movzx ebx, byte ptr [eax+esi]
    .globl _StandInLtolowerCallSite
_StandInLtolowerCallSite:
    HOST_BYTES 0x8B, 0xFB                           // mov edi, ebx
    HOST_BYTES 0x81, 0xE7, 0xFF, 0x00, 0x00, 0x00   // and edi, $FF
    HOST_BYTES 0x57                                 // push edi
    HOST_BYTES 0xE8                                 // call ltolower                  +9
    .long _StandInLtolower - (. + 4)
    HOST_BYTES 0x59                                 // pop ecx
    HOST_BYTES 0x8B, 0xD8                           // mov ebx, eax                   +15
    HOST_BYTES 0x83, 0xFB, 0x6C                     // cmp ebx, "l"
    jne SuffixNotL
    inc dword ptr [ebp-16]
SuffixNotL:
    mov eax, [ebp+16]
    mov [eax+esi], bl
    inc esi
    jmp SuffixLoop
SuffixDone:
    pop eax
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
STANDIN_ROUTINE_END StandInLowerSuffix
