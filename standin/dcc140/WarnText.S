// Two routines that build a warning's text from a resource string and then report the warning
// (47 and 46), and the text builder with its resource-string loader call site: byte-exact where
// "Compiler.WarnLoadResString" searches. The text is built whether or not the warning will show.
#include "standin/kit/Routine.inc"

// WarningText(Id EAX, Out EDX): PAnsiChar: the message's text loaded into a buffer of its own (the
// loader fills it, answering the length), then copied to Out; answers Out.
STANDIN_ROUTINE StandInWarningText
    push ebx
    push esi
    push edi
    HOST_BYTES 0x81, 0xC4, 0x00, 0xFF, 0xFF, 0xFF   // add esp, -256               the buffer at [esp]
    mov ebx, eax                                    // Id
    mov edi, edx                                    // Out
    .globl _StandInWarningTextSite
_StandInWarningTextSite:
    HOST_BYTES 0xB8, 0x00, 0x00, 0x01, 0x00         // mov eax, $10000
    HOST_BYTES 0xE8                                 // call FindResourceModule   +5
    .long _DccFindResourceModule - (. + 4)
    HOST_BYTES 0x8B, 0xF0                           // mov esi, eax              +10
    HOST_BYTES 0xEB, 0x22                           // jmp Check (+48)           +12
WarnLoad:
    HOST_BYTES 0x8D, 0x54, 0x24, 0x00               // lea edx, [esp+0]          +14 the own buffer
    HOST_BYTES 0x8B, 0xC3                           // mov eax, ebx              +18
    HOST_BYTES 0x0F, 0xB7, 0xC0                     // movzx eax, ax             +20
    HOST_BYTES 0xE8                                 // call LoadResString(Id, Buffer): length  +23
    .long _DccLoadResString - (. + 4)
    HOST_BYTES 0x8B, 0xD0                           // mov edx, eax              +28
    HOST_BYTES 0x8D, 0x04, 0x24                     // lea eax, [esp]            +30 read back
    HOST_BYTES 0x8B, 0xCF                           // mov ecx, edi              +33
    HOST_BYTES 0xE8                                 // call CopyText(Buffer, Len, Out)  +35
    .long _DccCopyText - (. + 4)
    HOST_BYTES 0xEB                                 // jmp WarnDone              +40
    .byte WarnDone - (. + 1)
    .fill _StandInWarningTextSite + 48 - ., 1, 0xCC
    HOST_BYTES 0x85, 0xF6                           // Check (+48): test esi, esi
    HOST_BYTES 0x75, 0xDA                           // jnz WarnLoad
    HOST_BYTES 0xC6, 0x07, 0x00                     // mov byte [edi], 0         +52 no resources
WarnDone:
    mov eax, edi
    HOST_BYTES 0x81, 0xC4, 0x00, 0x01, 0x00, 0x00   // add esp, 256
    pop edi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END StandInWarningText

// Warn47(Id EAX): the text of message Id, reported as warning 47.
STANDIN_ROUTINE StandInWarn47
    HOST_BYTES 0x53                                 // push ebx
    HOST_BYTES 0x81, 0xC4, 0x00, 0xFF, 0xFF, 0xFF   // add esp, -256
    HOST_BYTES 0x8B, 0xD8                           // mov ebx, eax
    HOST_BYTES 0x8B, 0xD4                           // mov edx, esp
    HOST_BYTES 0x8B, 0xC3                           // mov eax, ebx
    HOST_BYTES 0xE8                                 // call WarningText            +13
    .long _StandInWarningText - (. + 4)
    HOST_BYTES 0x50                                 // push eax                    the text
    HOST_BYTES 0x6A, 0x2F                           // push 47                     +19
    HOST_BYTES 0xE8                                 // call ReportWarning (cdecl)  +21
    .long _DccReportWarning - (. + 4)
    HOST_BYTES 0x83, 0xC4, 0x08                     // add esp, 8
    HOST_BYTES 0x81, 0xC4, 0x00, 0x01, 0x00, 0x00   // add esp, 256
    HOST_BYTES 0x5B, 0xC3                           // pop ebx; ret
STANDIN_ROUTINE_END StandInWarn47

// Warn46(Symbol EAX): a symbol record (+4: its kind byte, then its name). Kinds below "A" take the
// text of message $1234; the others their own name. A non-empty text is reported as warning 46.
STANDIN_ROUTINE StandInWarn46
    HOST_BYTES 0x81, 0xC4, 0x00, 0xFF, 0xFF, 0xFF   // add esp, -256
    HOST_BYTES 0x83, 0xC0, 0x04                     // add eax, 4
    HOST_BYTES 0x33, 0xD2                           // xor edx, edx
    HOST_BYTES 0x8A, 0x10                           // mov dl, [eax]
    HOST_BYTES 0x83, 0xFA, 0x41                     // cmp edx, "A"
    HOST_BYTES 0x7D, 0x0C                           // jge Text (+30)
    HOST_BYTES 0x8B, 0xD4                           // mov edx, esp
    HOST_BYTES 0xB8, 0x34, 0x12, 0x00, 0x00         // mov eax, $1234
    HOST_BYTES 0xE8                                 // call WarningText            +25
    .long _StandInWarningText - (. + 4)
    HOST_BYTES 0x8B, 0xD0                           // Text (+30): mov edx, eax
    HOST_BYTES 0x80, 0x38, 0x00                     // cmp byte [eax], 0
    HOST_BYTES 0x74, 0x0E                           // je Done (+51)
    HOST_BYTES 0x50                                 // push eax                    the text
    HOST_BYTES 0x0F, 0xB6, 0x08                     // movzx ecx, byte [eax]
    HOST_BYTES 0x6A, 0x2E                           // push 46                     +41
    HOST_BYTES 0xE8                                 // call ReportWarning          +43
    .long _DccReportWarning - (. + 4)
    HOST_BYTES 0x83, 0xC4, 0x08                     // add esp, 8
    HOST_BYTES 0x81, 0xC4, 0x00, 0x01, 0x00, 0x00   // Done (+51): add esp, 256
    HOST_BYTES 0xC3                                 // ret
STANDIN_ROUTINE_END StandInWarn46
