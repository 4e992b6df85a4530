// The compiler's error and warning routines, its code step for a compiled unit, its end of a
// compilation and its event-handler compatibility test: byte for byte in the form the code-insight
// patches search for, working as the unpatched compiler does.
#include "standin/kit/Routine.inc"

// ---- Warning(Number: stack byte): reports a warning -----------------------------------------------
// Only with warnings shown (option bit $40), no error so far and the warning switched on. The
// number is the one stack parameter, removed by the routine.
STANDIN_ROUTINE CompilerWarning
    {load} xor eax, eax                         // +0 33 C0
    push ebp                                    // +2 55
    HOST_BYTES 0xF6, 0x05                       // +3 test byte [WarningOptions],$40
    .long _WarningOptions
    .byte 0x40
    .globl _CompilerWarning_Site
_CompilerWarning_Site:
    {load} mov ebp, esp                         // +10 8B EC (C+0)
    push ebx                                    // +12
    push esi                                    // +13
    HOST_BYTES 0x0F, 0x84, 0xA4, 0x00, 0x00, 0x00   // +14 jz near +184: warnings not shown
    HOST_BYTES 0x83, 0x3D                       // +20 cmp dword [ErrorCount],0 (C+10)
    .long _ErrorCount
    .byte 0x00
    HOST_BYTES 0x0F, 0x85, 0x97, 0x00, 0x00, 0x00   // +27 jnz near +184: after an error
    HOST_BYTES 0x0F, 0xBE, 0x55, 0x08           // +33 movsx edx,byte [ebp+8]: the number
    HOST_BYTES 0x8D, 0x5D, 0x0C                 // +37 lea ebx,[ebp+12]
    HOST_BYTES 0x80, 0xBA                       // +40 cmp byte [edx+WarningSwitches],0
    .long _WarningSwitches
    .byte 0x00
    HOST_BYTES 0x0F, 0x84, 0x83, 0x00, 0x00, 0x00   // +47 jz near +184: switched off
    {load} mov eax, edx                         // +53
    call _RecordWarning
    HOST_BYTES 0xE9                             // jmp near +184
    .long .LWarnExit - . - 4
    .fill 184 - (. - _CompilerWarning), 1, 0xCC
.LWarnExit:
    pop esi                                     // +184
    pop ebx
    pop ebp
    ret 4
STANDIN_ROUTINE_END CompilerWarning

// ---- Error(Number: stack dword): reports an error -----------------------------------------------
// In error mode 2 the error is recorded and the compilation goes on; otherwise it is recorded with
// the kind byte and the compilation stops. The number is removed by the routine.
    .balign 16, 0xCC
    .fill 512, 1, 0xCC                          // the warning routine lies in the 4 KiB before
STANDIN_ROUTINE CompilerError
    push ebp                                    // +0 55
    {load} mov ebp, esp                         // +1 8B EC
    {load} xor eax, eax                         // +3 33 C0
    HOST_BYTES 0x80, 0x3D                       // +5 cmp byte [ErrorMode],2
    .long _ErrorMode
    .byte 0x02
    HOST_BYTES 0x74, 0x49                       // +12 jz +87: recorded, going on
    HOST_BYTES 0xA0                             // +14 mov al,[ErrorStopKind]
    .long _ErrorStopKind
    mov edx, dword ptr [ebp+8]                  // +19 8B 55 08
    call _RecordError                           // +22 kind EAX, number EDX
    HOST_BYTES 0xC6, 0x05                       // +27 mov byte [CompileStopped],1
    .long _CompileStopped
    .byte 0x01
    pop ebp                                     // +34
    ret 4                                       // +35
    .fill 87 - (. - _CompilerError), 1, 0xCC
    {load} xor eax, eax                         // +87 kind 0
    mov edx, dword ptr [ebp+8]
    call _RecordError
    pop ebp
    ret 4
STANDIN_ROUTINE_END CompilerError

// ---- CompileUnitCode(U): generates a compiled unit's code; links it unless code insight compiles --
STANDIN_ROUTINE CompileUnitCode
    push ebp
    {load} mov ebp, esp
    add esp, -8
    push ebx
    {load} mov ebx, eax
    push ebx
    call _GenerateUnitCode                      // cdecl: 0 = generated
    .globl _CompileUnitCode_Site
_CompileUnitCode_Site:
    pop ecx                                     // +0 59
    mov dword ptr [ebp-8], eax                  // +1 89 45 F8
    HOST_BYTES 0x83, 0x7D, 0xF8, 0x00           // +4 cmp dword [ebp-8],0
    HOST_BYTES 0x0F, 0x85, 0xEC, 0x00, 0x00, 0x00   // +8 jnz near +250: not generated
    HOST_BYTES 0xB9, 0x01, 0x00, 0x00, 0x00     // +14 mov ecx,1
    mov dword ptr [ebp-4], ecx                  // +19
    {load} mov eax, ebx
    call _NoteUnitGenerated
    .fill 56 - (. - _CompileUnitCode_Site), 1, 0x90
    HOST_BYTES 0x80, 0x3D                       // +56 cmp byte [CompileMode],3
    .long _CompileMode
    .byte 0x03
    HOST_BYTES 0x74, 0x07                       // +63 je: code insight links nothing
    {load} mov eax, ebx
    call _LinkUnit
    HOST_BYTES 0xE9                             // jmp near +250
    .long .LCodeExit - . - 4
    .fill 250 - (. - _CompileUnitCode_Site), 1, 0xCC
.LCodeExit:
    mov eax, dword ptr [ebp-8]                  // +250
    pop ebx
    {load} mov esp, ebp
    pop ebp
    ret
STANDIN_ROUTINE_END CompileUnitCode

// ---- CompileFinish(Project: EAX, Progress: DL): the end of a compilation -------------------------
// The main unit (Flags bit 0) is finalized; every unit is reported to the progress routine.
STANDIN_ROUTINE CompileFinish
    push ebp
    {load} mov ebp, esp
    push ecx                                    // [ebp-1]: the progress byte
    push ebx
    push edi
    {load} mov ebx, eax
    mov byte ptr [ebp-1], dl
    mov edi, dword ptr [_UnitListHead]
.LFinishUnit:
    test edi, edi
    jz .LFinishDone
    .globl _CompileFinish_Site
_CompileFinish_Site:
    HOST_BYTES 0xF6, 0x47, 0x14, 0x01           // +0 test byte [edi+20],1: the main unit
    HOST_BYTES 0x74, 0x07                       // +4 jz +13
    {load} mov eax, edi                         // +6 8B C7
    call _FinalizeMainUnit                      // +8
    call _NoteUnitFinished                      // +13
    mov dl, byte ptr [ebp-1]                    // +18 8A 55 FF
    {load} mov eax, ebx                         // +21 8B C3
    call _ReportUnitProgress                    // +23
    HOST_BYTES 0xEB, 0x00                       // +28 jmp +30
    mov edi, dword ptr [edi+4]
    jmp .LFinishUnit
.LFinishDone:
    pop edi
    pop ebx
    pop ecx
    pop ebp
    ret
STANDIN_ROUTINE_END CompileFinish

// ---- EventHandlerFits(Method: EAX, Handler: EDX, Strict: ECX): Boolean -------------------------
// Whether Handler may be assigned to an event of Method's type. Without Strict the compiler
// answers True without looking at the method's flag $40 (its defect); with the flag set the
// handler must be declared for Method's type (offset 20 of the handler).
STANDIN_ROUTINE EventHandlerFits
    push ebx
    push edi
    push ecx                                    // [esp]: Strict
    {load} mov ebx, eax
    {load} mov edi, edx
    .globl _EventHandlerFits_Site
_EventHandlerFits_Site:
    HOST_BYTES 0x83, 0x3C, 0x24, 0x00           // +0 cmp dword [esp],0
    HOST_BYTES 0x74, 0x0E                       // +4 jz +20
    HOST_BYTES 0xF6, 0x43, 0x3C, 0x40           // +6 test byte [ebx+60],$40
    HOST_BYTES 0x74, 0x08                       // +10 jz +20
    mov edi, dword ptr [edi+20]                 // +12 8B 7F 14
    HOST_BYTES 0xE9                             // +15 jmp near compare
    .long .LFitsCompare - . - 4
    mov eax, 1                                  // +20 fits
    jmp .LFitsExit
.LFitsCompare:
    {load} xor eax, eax
    {load} cmp edi, ebx
    sete al
.LFitsExit:
    pop ecx
    pop edi
    pop ebx
    ret
STANDIN_ROUTINE_END EventHandlerFits
