// The editor kernel's bracket matcher (cdecl: int EdMatchBracket(TBracketScan* Scan), 1 = found).
//
// Per line it calls the per-line setup routine, then steps P by Dir through the line and compares
// the text at each position with the bracket token (nesting) and with its counterpart (match).
// Lines are scanned from the start line in direction Dir until a match or the buffer's end.
// It knows nothing about string literals: brackets inside '...' or "..." count like code.
//
// Frame: [ebp-0x14] counterpart token, [ebp-0x18] token, [ebp-0x1D] byte "compare counterpart",
// [ebp-0x22] Dir (16-bit), [ebp-0x28] P, [ebp-0x2C] LineEnd, [ebp-0x30] setup result,
// [ebp-0x34] line index, [ebp-0x3C] deepest nesting, [ebp-0x40] nesting depth.
// Registers across the scan: ESI = Scan, EDI = LineStart, BX = token length.
// TBracketScan (EditorKernel.cpp): +0 Text, +4 LineStarts, +8 LineLengths, +0C LineCount,
// +10 StartLine, +14 StartCol, +18 Token, +1C Counterpart, +20 Len, +24 Dir, +28 ResultLine,
// +2C per-line record (line index, setup calls), +34 ResultCol.
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE EdMatchBracket
    push ebp
    mov ebp, esp
    sub esp, 0x40
    push ebx
    push esi
    push edi
    mov esi, [ebp+8]
    mov eax, [esi+0x18]
    mov [ebp-0x18], eax
    mov eax, [esi+0x1C]
    mov [ebp-0x14], eax
    mov byte ptr [ebp-0x1D], 1
    mov eax, [esi+0x24]
    mov word ptr [ebp-0x22], ax
    mov ebx, [esi+0x20]
    xor eax, eax
    mov [ebp-0x40], eax
    mov [ebp-0x3C], eax
    mov eax, [esi+0x10]
    mov [ebp-0x34], eax
    mov edx, [esi+4]
    mov edi, [edx+eax*4]
    add edi, [esi]
    mov edx, [esi+8]
    mov edx, [edx+eax*4]
    mov ecx, [esi+0x14]
    add ecx, edi                                // P := the bracket itself
LineEntry:                                      // EDI = LineStart, EDX = length, ECX = P
    mov eax, [ebp-0x34]
    mov [esi+0x2C], eax
    lea eax, [edi+edx-1]                        // LineEnd
    cmp eax, edi
    jb EmptyLine
    .globl _StandInParanSiteSetup
_StandInParanSiteSetup:
ParanSiteSetup:
    HOST_BYTES 0x89, 0x4D, 0xD8                 // mov [ebp-0x28], ecx        P
    HOST_BYTES 0x89, 0x45, 0xD4                 // mov [ebp-0x2C], eax        LineEnd
    HOST_BYTES 0x8D, 0x46, 0x2C                 // lea eax, [esi+0x2C]
    HOST_BYTES 0x50                             // push eax
    call _EdLineSetup                           // E8 rel32 (cdecl)
    HOST_BYTES 0x59                             // pop ecx
    HOST_BYTES 0x89, 0x45, 0xD0                 // mov [ebp-0x30], eax
Step:                                           // ParanSiteSetup+19
    HOST_BYTES 0x0F, 0xBF, 0x4D, 0xDE           // movsx ecx, word ptr [ebp-0x22]
    HOST_BYTES 0x01, 0x4D, 0xD8                 // add [ebp-0x28], ecx        P += Dir
    HOST_BYTES 0x8B, 0x4D, 0xD8                 // mov ecx, [ebp-0x28]
    HOST_BYTES 0x3B, 0x4D, 0xD4                 // cmp ecx, [ebp-0x2C]
    HOST_BYTES 0x77, 0x05                       // ja NextLine
    HOST_BYTES 0x3B, 0x7D, 0xD8                 // cmp edi, [ebp-0x28]
    HOST_BYTES 0x76, 0x58                       // jbe Body
NextLine:                                       // ParanSiteSetup+39: P left the line
    movsx eax, word ptr [ebp-0x22]
    add eax, [ebp-0x34]
    mov [ebp-0x34], eax
    test eax, eax
    jl NotFound
    cmp eax, [esi+0x0C]
    jge NotFound
    mov edx, [esi+4]
    mov edi, [edx+eax*4]
    add edi, [esi]
    mov edx, [esi+8]
    mov edx, [edx+eax*4]
    lea ecx, [edi-1]                            // forward: one before the first byte
    cmp word ptr [ebp-0x22], 0
    jg LineEntry
    lea ecx, [edi+edx]                          // backward: one after the last byte
    jmp LineEntry
NotFound:
    xor eax, eax
    jmp Exit
    .org ParanSiteSetup + 125, 0xCC
    .globl _StandInParanSiteFirst
_StandInParanSiteFirst:
EmptyLine:                                      // ParanSiteFirst
    HOST_BYTES 0xEB, 0xA8                       // jmp NextLine
Body:
    HOST_BYTES 0x0F, 0xBF, 0xC3                 // movsx eax, bx              Len
    HOST_BYTES 0x50                             // push eax
    HOST_BYTES 0x8B, 0x55, 0xE8                 // mov edx, [ebp-0x18]        token
    HOST_BYTES 0x52                             // push edx
    HOST_BYTES 0x8B, 0x4D, 0xD8                 // mov ecx, [ebp-0x28]        P
    HOST_BYTES 0x51                             // push ecx
    call _EdCompareText                         // E8 rel32 (cdecl, 0 = equal)
    HOST_BYTES 0x83, 0xC4, 0x0C                 // add esp, 12
    HOST_BYTES 0x85, 0xC0                       // test eax, eax
    HOST_BYTES 0x75, 0x1D                       // jnz Counterpart
    HOST_BYTES 0xFF, 0x45, 0xC0                 // inc dword ptr [ebp-0x40]   one level deeper
    HOST_BYTES 0x8B, 0x45, 0xC0                 // mov eax, [ebp-0x40]
    HOST_BYTES 0x3B, 0x45, 0xC4                 // cmp eax, [ebp-0x3C]
    HOST_BYTES 0x7E, 0x03                       // jle +3
    HOST_BYTES 0x89, 0x45, 0xC4                 // mov [ebp-0x3C], eax
    HOST_BYTES 0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00   // nop (6)
    HOST_BYTES 0x0F, 0x1F, 0x40, 0x00           // nop (4)
    .globl _StandInParanSiteSecond
_StandInParanSiteSecond:
ParanSiteSecond:
    HOST_BYTES 0xE9, 0x5F, 0xFF, 0xFF, 0xFF     // jmp Step
Counterpart:
    HOST_BYTES 0x80, 0x7D, 0xE3, 0x00           // cmp byte ptr [ebp-0x1D], 0
    HOST_BYTES 0x0F, 0x84, 0x55, 0xFF, 0xFF, 0xFF   // je Step
    HOST_BYTES 0x0F, 0xBF, 0xC3                 // movsx eax, bx
    HOST_BYTES 0x50                             // push eax
    HOST_BYTES 0x8B, 0x55, 0xEC                 // mov edx, [ebp-0x14]        counterpart
    HOST_BYTES 0x52                             // push edx
    HOST_BYTES 0x8B, 0x4D, 0xD8                 // mov ecx, [ebp-0x28]
    HOST_BYTES 0x51                             // push ecx
    call _EdCompareText
    HOST_BYTES 0x83, 0xC4, 0x0C                 // add esp, 12
    HOST_BYTES 0x85, 0xC0                       // test eax, eax
    HOST_BYTES 0x0F, 0x85, 0x39, 0xFF, 0xFF, 0xFF   // jnz Step
    cmp dword ptr [ebp-0x40], 0
    je Found
    dec dword ptr [ebp-0x40]
    jmp Step
Found:
    mov eax, [ebp-0x34]
    mov [esi+0x28], eax
    mov eax, [ebp-0x28]
    sub eax, edi
    mov [esi+0x34], eax
    mov eax, 1
Exit:
    pop edi
    pop esi
    pop ebx
    mov esp, ebp
    pop ebp
    ret
STANDIN_ROUTINE_END EdMatchBracket

// Step lies at ParanSiteSetup+19 and ParanSiteSecond at ParanSiteFirst+50 by their fixed bytes;
// the .org above puts ParanSiteFirst at ParanSiteSetup+125 (and fails the build if code overruns it).
