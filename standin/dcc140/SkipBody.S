// The compiler's body skipper: called at a method body that code insight need not compile, it
// advances the scanner past the body and answers 1, or restores the scanner and answers 0. Byte for
// byte in the form "Compiler.SkipBody" searches for; the walk over the tokens is SkipBodyTokens
// (SkipBody.cpp), which has the host's defect.
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE SkipBody
    push ebx                                    // +0 53
    push esi                                    // 56
    push edi                                    // 57
    push ebp                                    // 55
    HOST_BYTES 0x83, 0x3D                       // +4 cmp dword [SkipBodyOff],0: V
    .long _SkipBodyOff
    .byte 0x00
    HOST_BYTES 0x74, 0x07                       // +11 jz +20
    {load} xor eax, eax                         // +13
    HOST_BYTES 0xE9                             // +15 jmp near exit
    .long .LSkipExit - . - 4
    call _SkipBodyRefused                       // +20 F1: true = do not skip
    test al, al                                 // +25 84 C0
    HOST_BYTES 0x74, 0x07                       // +27 jz +36
    {load} xor eax, eax                         // +29
    HOST_BYTES 0xE9                             // +31 jmp near exit
    .long .LSkipExit - . - 4
    call _ScannerState                          // +36 F2: the state to restore
    {load} mov esi, eax                         // +41 8B F0
    HOST_BYTES 0xA1                             // +43 mov eax,[ScanPos]: P, the buffer
    .long _ScanPos
    {load} mov edi, eax                         // +48 8B F8
    {load} mov ebp, eax                         // +50 8B E8
    HOST_BYTES 0x2B, 0x05                       // +52 sub eax,[ScanBuffer]: Q
    .long _ScanBuffer
    HOST_BYTES 0x03, 0x05                       // +58 add eax,[ScanOffset]: R
    .long _ScanOffset
    push eax                                    // +64 the position
    {load} xor ebx, ebx                         // +65
    HOST_BYTES 0x8B, 0x15                       // +67 mov edx,[CurToken]
    .long _CurToken
    {load} mov eax, edx                         // +73
    call _SkipBodyTokens                        // +75: 1 skipped, 0 at an error token
    test eax, eax                               // +80
    HOST_BYTES 0x0F, 0x85                       // +82 jnz near skipped
    .long .LSkipDone - . - 4
    .fill 124 - (. - _SkipBody), 1, 0x90
    call _ScannerFailed                         // +124 F3
    {load} mov eax, esi                         // +129 state
    {load} mov ecx, edi                         // +131 buffer
    pop edx                                     // +133 position
    push edx                                    // +134
    call _ScannerRestore                        // +135 F4
    call _NextToken                             // +140
    {load} xor eax, eax                         // +145
.LSkipDone:
    pop edx                                     // +147
.LSkipExit:
    pop ebp                                     // +148
    pop edi
    pop esi
    pop ebx
    ret                                         // +152
    .fill 170 - (. - _SkipBody), 1, 0xCC
STANDIN_ROUTINE_END SkipBody

// ---- NextToken: the scanner moves to the next token (it stays at the end token 94) ---------------
STANDIN_ROUTINE NextToken
    push eax
    mov eax, dword ptr [_CurToken]
    cmp byte ptr [eax], 94
    je 1f
    add eax, 8
    mov dword ptr [_CurToken], eax
    mov dword ptr [_ScanPos], eax
    inc dword ptr [_ScanStateValue]
    inc dword ptr [_StandInCounter_NextTokenCalls]
1:  pop eax
    ret
STANDIN_ROUTINE_END NextToken
