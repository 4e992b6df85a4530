// Class completion's method parser and name writer as the host has them.
// ParseMethodOrAlias reads a method declaration: its kind, then its name, which must be an
// identifier token; the keyword "in" (token 8Ah) as the name of a class operator is not one, so
// "class operator In" is rejected. ClassSymbolByPosition writes a member's name twice (the
// declaration, then the implementation header), each time prefixing "&" when the name test says
// the name is a reserved word: "In" is, also for the operator.
#include "standin/kit/Routine.inc"

// function ParseMethodOrAlias(Self: EAX; Parser: EDX): Boolean
STANDIN_ROUTINE Pasmgr_TPascalClassManager_ParseMethodOrAlias
    push ebp
    mov ebp, esp
    sub esp, 0x824
    push ebx
    push esi
    push edi
    mov edi, eax
    mov esi, edx
    mov ebx, edx
    .globl _StandInOperatorMethodSite
_StandInOperatorMethodSite:
    HOST_BYTES 0x8B, 0x47, 0x48         // +0  mov eax, [edi+48h]
    HOST_BYTES 0x8B, 0xD3               // +3  mov edx, ebx
    .byte 0xE8                          // +5  call ParseMethodKind -> AL
    .long _CompleterMethodKind - . - 4
    HOST_BYTES 0x88, 0x45, 0xEF         // +10 mov [ebp-11h], al
    HOST_BYTES 0x8B, 0xC6               // +13 mov eax, esi
    .byte 0xE8                          // +15 call TokenKind(Parser) -> AL
    .long _CompleterTokenKind - . - 4
    HOST_BYTES 0x3C, 0x02               // +20 cmp al, 2
    HOST_BYTES 0x74, 0x0D               // +22 je +13
    HOST_BYTES 0x8D, 0x95, 0xE0, 0xF7, 0xFF, 0xFF // +24 lea edx, [ebp-820h]
    HOST_BYTES 0x8B, 0xC6               // +30 mov eax, esi
    .byte 0xE8                          // +32 call NameIsKeyword(Parser, Buffer)
    .long _CompleterNameIsKeyword - . - 4
    mov eax, esi                        // +37
    movzx edx, byte ptr [ebp-0x11]
    call _CompleterAddMethod
    pop edi
    pop esi
    pop ebx
    mov esp, ebp
    pop ebp
    ret
STANDIN_ROUTINE_END Pasmgr_TPascalClassManager_ParseMethodOrAlias

// procedure ClassSymbolByPosition(Self: EAX; Symbol: EDX)
STANDIN_ROUTINE Pasmgr_TPascalClassCompleter_ClassSymbolByPosition
    push ebp
    mov ebp, esp
    sub esp, 0x1040
    push ebx
    push esi
    push edi
    mov esi, edx                        // the symbol: in ESI for the declaration
    xor ebx, ebx
    xor eax, eax
    mov [ebp-4], eax
    mov eax, esi
    lea edx, [ebp-4]
    call _CompleterSymbolName
    .globl _StandInOperatorNameSiteA
_StandInOperatorNameSiteA:
    HOST_BYTES 0x8B, 0x45, 0xFC         // +0  mov eax, [ebp-4]
    .byte 0xE8                          // +3  call NameTest(Name) -> AL
    .long _CompleterNameTest - . - 4
    HOST_BYTES 0x84, 0xC0               // +8  test al, al
    HOST_BYTES 0x74, 0x10               // +10 je +16
    HOST_BYTES 0x8D, 0x45, 0xFC         // +12 lea eax, [ebp-4]
    HOST_BYTES 0x8B, 0x4D, 0xFC         // +15 mov ecx, [ebp-4]
    .byte 0xBA                          // +18 mov edx, offset "&"
    .long _CompleterAmpersand
    .byte 0xE8                          // +23 call UStrCat3: Name := '&' + Name
    .long _Rtl_UStrCat3 - . - 4
    HOST_BYTES 0x6A, 0x02               // +28 push 2
    HOST_BYTES 0x8D, 0x95, 0xDC, 0xEF, 0xFF, 0xFF // +30 lea edx, [ebp-1024h]
    mov eax, [ebp-4]
    call _CompleterEmitDeclaration      // (Name, Buffer; 2 on the stack)
    mov ebx, esi                        // ... and in EBX for the implementation
    xor esi, esi
    mov eax, ebx
    lea edx, [ebp-4]
    call _CompleterSymbolName
    .globl _StandInOperatorNameSiteB
_StandInOperatorNameSiteB:
    HOST_BYTES 0x8B, 0x45, 0xFC         // +0  mov eax, [ebp-4]
    .byte 0xE8                          // +3  call NameTest(Name) -> AL
    .long _CompleterNameTest - . - 4
    HOST_BYTES 0x84, 0xC0               // +8  test al, al
    HOST_BYTES 0x74, 0x10               // +10 je +16
    HOST_BYTES 0x8D, 0x45, 0xFC         // +12 lea eax, [ebp-4]
    HOST_BYTES 0x8B, 0x4D, 0xFC         // +15 mov ecx, [ebp-4]
    .byte 0xBA                          // +18 mov edx, offset "&"
    .long _CompleterAmpersand
    .byte 0xE8                          // +23 call UStrCat3
    .long _Rtl_UStrCat3 - . - 4
    HOST_BYTES 0x6A, 0x02               // +28 push 2
    HOST_BYTES 0x8D, 0x95, 0xCC, 0xEF, 0xFF, 0xFF // +30 lea edx, [ebp-1034h]
    HOST_BYTES 0x8B, 0xC3               // +36 mov eax, ebx
    .byte 0xE8                          // +38 call EmitImplementation(Symbol, Buffer; 2 on the stack)
    .long _CompleterEmitImplementation - . - 4
    mov eax, [ebp-4]
    call _CompleterEmitName
    lea eax, [ebp-4]
    call _Rtl_UStrClr
    pop edi
    pop esi
    pop ebx
    mov esp, ebp
    pop ebp
    ret
STANDIN_ROUTINE_END Pasmgr_TPascalClassCompleter_ClassSymbolByPosition

    .section .rdata, "dr"
    .balign 4
    .short 1200, 2                      // a constant UnicodeString "&"
    .long -1, 1
    .globl _CompleterAmpersand
_CompleterAmpersand:
    .short 0x26, 0
