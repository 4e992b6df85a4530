// Compiler routines whose cheap tests come after expensive ones, byte for byte where the reordering
// patches search, working as the unpatched compiler: the discard decision after a compilation, the
// scope walk of the symbol look-up, the look-up of an imported symbol and the call-stack line
// builder. Register convention; EBX, ESI, EDI, EBP preserved.
#include "standin/kit/Routine.inc"

// ---- DiscardDecision(Flag: AL, Value: EDX): 0 or 1 --------------------------------------------------
// Whether the units are discarded after a compilation: with Flag set and Value non-zero, never;
// otherwise when exactly one of the strings NoDiscardA and NoDiscardB is set, or both are set and
// differ. Every set pointer counts, also one to "".
STANDIN_ROUTINE DiscardDecision
    push ebx
    push esi
    {load} mov ebx, eax
    {load} mov esi, edx
    .globl _DiscardDecision_Site
_DiscardDecision_Site:
    test bl, bl                                 // +0 84 DB
    jz 1f                                       // 74 04
    test esi, esi                               // 85 F6
    HOST_BYTES 0x75, 0x61                       // +6 jnz +105
1:  HOST_BYTES 0x83, 0x3D                       // +8 cmp dword [NoDiscardA],0
    .long _NoDiscardA
    .byte 0x00
    HOST_BYTES 0x74, 0x23                       // +15 jz +52
    HOST_BYTES 0x83, 0x3D                       // +17 cmp dword [NoDiscardB],0
    .long _NoDiscardB
    .byte 0x00
    HOST_BYTES 0x74, 0x29                       // +24 jz +67
    HOST_BYTES 0xA1                             // +26 mov eax,[NoDiscardA]
    .long _NoDiscardA
    HOST_BYTES 0x8B, 0x15                       // +31 mov edx,[NoDiscardB]
    .long _NoDiscardB
    call _CompareBytes                          // +37
    test eax, eax                               // +42
    setne al
    movzx eax, al
    HOST_BYTES 0xEB, 0x3A                       // +50 jmp +110
    HOST_BYTES 0x83, 0x3D                       // +52 cmp dword [NoDiscardB],0
    .long _NoDiscardB
    .byte 0x00
    setne al                                    // +59
    movzx eax, al                               // +62
    HOST_BYTES 0xEB, 0x2B                       // +65 jmp +110
    mov eax, 1                                  // +67
    HOST_BYTES 0xEB, 0x24                       // +72 jmp +110
    .fill 31, 1, 0xCC                           // +74
    HOST_BYTES 0xB8, 0x00, 0x00, 0x00, 0x00     // +105 mov eax,0
    pop esi                                     // +110 the decision in EAX
    pop ebx
    ret
STANDIN_ROUTINE_END DiscardDecision

// ---- SymLookupScope(Scope: EAX, Head: EDX, Name: ECX): PSymbol --------------------------------------
// The first symbol along HashNext from Head, skipping kind $19, whose name is Name and which is
// visible (SymFlags bit $40) or declared in Scope with byte 3 clear. The name is compared first.
STANDIN_ROUTINE SymLookupScope
    push ebx                                    // +0 53
    push esi                                    // 56
    push edi                                    // 57
    push ebp                                    // 55
    {load} mov ebp, ecx                         // 8B E9
    {load} mov esi, eax                         // 8B F0
    HOST_BYTES 0x83, 0x3D                       // +8 cmp dword [SymLookupEnabled],0
    .long _SymLookupEnabled
    .byte 0x00
    HOST_BYTES 0x74, 0x41                       // +15 jz +82 (nil)
    {load} mov ebx, edx                         // +17 8B DA
    HOST_BYTES 0xEB, 0x03                       // +19 jmp +24
    mov ebx, dword ptr [ebx+24]                 // +21 next candidate
    test ebx, ebx                               // +24
    HOST_BYTES 0x0F, 0x84, 0x30, 0x00, 0x00, 0x00   // +26 jz +80
    movzx eax, byte ptr [ebx]                   // +32
    cmp al, 0x19                                // +35
    HOST_BYTES 0x74, 0xEE                       // +37 je +21
    mov edi, dword ptr [ebx+4]                  // +39 its scope
    {load} xor eax, eax                         // +42
    lea edx, [ebx+30]                           // +44 8D 53 1E
    {load} mov eax, ebp                         // 8B C5
    call _CompareName                           // +49
    test eax, eax                               // +54
    HOST_BYTES 0x75, 0x14                       // +56 jnz +78
    HOST_BYTES 0xF6, 0x43, 0x01, 0x40           // +58 test byte [ebx+1],$40
    HOST_BYTES 0x75, 0x0A                       // +62 jnz +74
    {load} cmp edi, esi                         // +64 3B FE
    HOST_BYTES 0x75, 0x0A                       // +66 jne +78
    HOST_BYTES 0x80, 0x7B, 0x03, 0x00           // +68 cmp byte [ebx+3],0
    HOST_BYTES 0x75, 0x04                       // +72 jnz +78
    {load} mov eax, ebx                         // +74 accepted
    HOST_BYTES 0xEB, 0x04                       // +76 jmp +82
    HOST_BYTES 0xEB, 0xC5                       // +78 skipped: jmp +21
    {load} xor eax, eax                         // +80
    pop ebp                                     // +82
    pop edi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END SymLookupScope

// ---- ImportedSymbol(Sym: EAX, Ref: EDX, Hash: CL): PSymbol ------------------------------------------
// The first symbol of the import table's chain Hash whose name is Sym's and whose byte 3 equals
// Ref's. The name is compared first.
STANDIN_ROUTINE ImportedSymbol
    push ebx
    push esi
    push edi
    push ebp
    {load} mov esi, eax
    {load} mov edi, edx
    {load} mov ebx, ecx
    .globl _ImportedSymbol_Site
_ImportedSymbol_Site:
    {load} xor edx, edx                         // +0 33 D2
    {load} mov dl, bl                           // 8A D3
    HOST_BYTES 0x8B, 0x0D                       // +4 mov ecx,[ImportChains]
    .long _ImportChains
    HOST_BYTES 0x8B, 0xAC, 0x91, 0x00, 0x00, 0x00, 0x00   // +10 mov ebp,[ecx+edx*4]
    test ebp, ebp                               // +17 85 ED
    HOST_BYTES 0x74, 0x52                       // +19 jz +103
    lea edx, [ebp+30]                           // +21 8D 55 1E
    lea eax, [esi+30]                           // 8D 46 1E
    call _CompareName                           // +27
    test eax, eax                               // +32
    HOST_BYTES 0x75, 0x3C                       // +34 jnz +96
    mov cl, byte ptr [edi+3]                    // +36 8A 4F 03
    HOST_BYTES 0x3A, 0x4D, 0x03                 // +39 cmp cl,[ebp+3]
    HOST_BYTES 0x75, 0x34                       // +42 jnz +96
    {load} mov eax, ebp                         // +44 found
    HOST_BYTES 0xEB, 0x39                       // +46 jmp +105
    .fill 48, 1, 0xCC                           // +48
    mov ebp, dword ptr [ebp+24]                 // +96 8B 6D 18: next of the chain
    test ebp, ebp                               // +99
    HOST_BYTES 0x75, 0xAE                       // +101 jnz +21
    {load} xor eax, eax                         // +103
    pop ebp                                     // +105
    pop edi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END ImportedSymbol

// ---- CallStackLine(Out: EAX, Intf: EDX; stack: Address, UnitId, Line) ------------------------------
// One line of the call stack view: the formatted frame, then " [<class>]" of the interface when the
// class-name service (CallStackService) is set. Three stack parameters, removed by the routine.
STANDIN_ROUTINE CallStackLine
    push ebx
    push esi
    push edi
    push ebp
    sub esp, 0x50                               // [esp+0C] service, +10 Intf, +14 Out, +28 the line
    mov dword ptr [esp+0x14], eax
    mov dword ptr [esp+0x10], edx
    .globl _CallStackLine_Site
_CallStackLine_Site:
    push dword ptr [esp+0x6C]                   // +0 Address
    push dword ptr [esp+0x6C]                   //    UnitId
    push dword ptr [esp+0x6C]                   //    Line
    lea eax, [esp+0x28]                         // +12
    call _FormatStackFrame                      // +16 (stdcall, three parameters)
    HOST_BYTES 0x8B, 0x0D                       // +21 mov ecx,[CallStackService]
    .long _CallStackService
    mov dword ptr [esp+0x0C], ecx               // +27 89 4C 24 0C
    HOST_BYTES 0x83, 0x7C, 0x24, 0x0C, 0x00     // +31 cmp dword [esp+0C],0
    HOST_BYTES 0x0F, 0x84                       // +36 jz near: no class name
    .long 1f - (. + 4)
    HOST_BYTES 0x83, 0xCD, 0xFF                 // +42 or ebp,-1
1:  mov eax, esp
    call _FinishStackLine
    add esp, 0x50
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret 12
STANDIN_ROUTINE_END CallStackLine
