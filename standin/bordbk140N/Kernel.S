// The debugger kernel's page look-up and step-out routines, byte-exact: the bytes the debugger
// patches search for, with the host's behaviour (a linear search over the process's page records
// that reports a miss, a step-out breakpoint one byte past the return address).
#include "standin/kit/Routine.inc"

// PageLoop(Process, Out, Address), cdecl: the 116-byte record of Address's page among the
// process's records (Process+0x40 -> page table: +0x20 records, +0x24 count), stored to Out when
// Out is not nil, and returned; on a miss the end of the records, after a report.
STANDIN_ROUTINE DbkPageLoop
    .globl _StandInPageLoop
_StandInPageLoop:
    HOST_BYTES 0x55                                 // push ebp
    HOST_BYTES 0x8B, 0xEC                           // mov ebp, esp
    HOST_BYTES 0x81, 0xC4, 0xDC, 0xFE, 0xFF, 0xFF   // add esp, -0x124
    HOST_BYTES 0x53, 0x56, 0x57                     // push ebx; push esi; push edi
    HOST_BYTES 0x8B, 0x75, 0x10                     // mov esi, [ebp+0x10]       Address
    HOST_BYTES 0x8B, 0x7D, 0x0C                     // mov edi, [ebp+0x0C]       Out
    HOST_BYTES 0x8B, 0x5D, 0x08                     // mov ebx, [ebp+0x08]       Process
    HOST_BYTES 0xC6, 0x85, 0xF0, 0xFE, 0xFF, 0xFF, 0x00 // mov byte ptr [ebp-0x110], 0
    HOST_BYTES 0x80, 0x3D                           // cmp byte ptr [PageTraceOn], 0
    .long _StandInPageTraceOn
    HOST_BYTES 0x00
    HOST_BYTES 0x74, 0x16                           // je NoTrace
    HOST_BYTES 0x56, 0x57                           // push esi; push edi
    HOST_BYTES 0x68                                 // push offset PageTraceFormat
    .long PageTraceFormat
    HOST_BYTES 0x8D, 0x85, 0xEC, 0xFE, 0xFF, 0xFF   // lea eax, [ebp-0x114]
    HOST_BYTES 0x50                                 // push eax
    HOST_BYTES 0xE8                                 // call DbkPageTrace
    .long _DbkPageTrace - (. + 4)
    HOST_BYTES 0x83, 0xC4, 0x10                     // add esp, 16
    HOST_BYTES 0x56                                 // NoTrace: push esi
    HOST_BYTES 0xE8                                 // call DbkPageOf            EAX := page key
    .long _DbkPageOf - (. + 4)
    HOST_BYTES 0x59                                 // pop ecx
    HOST_BYTES 0x8B, 0x73, 0x40                     // mov esi, [ebx+0x40]       page table
    HOST_BYTES 0x8B, 0x56, 0x10                     // mov edx, [esi+0x10]
    HOST_BYTES 0x89, 0x55, 0xFC                     // mov [ebp-4], edx
    HOST_BYTES 0x8B, 0x9E, 0x20, 0x00, 0x00, 0x00   // mov ebx, [esi+0x20]       first record
    HOST_BYTES 0xEB, 0x08                           // jmp Test
    HOST_BYTES 0x3B, 0x43, 0x10                     // Next: cmp eax, [ebx+0x10]
    HOST_BYTES 0x74, 0x20                           // je Found
    HOST_BYTES 0x83, 0xC3, 0x74                     // add ebx, 0x74
    HOST_BYTES 0x8B, 0x96, 0x24, 0x00, 0x00, 0x00   // Test: mov edx, [esi+0x24]  count
    HOST_BYTES 0x8B, 0xCA                           // mov ecx, edx
    HOST_BYTES 0xC1, 0xE2, 0x03                     // shl edx, 3
    HOST_BYTES 0x2B, 0xD1                           // sub edx, ecx
    HOST_BYTES 0x8D, 0x14, 0x91                     // lea edx, [ecx+edx*4]      29 * count
    HOST_BYTES 0xC1, 0xE2, 0x02                     // shl edx, 2                116 * count
    HOST_BYTES 0x03, 0x96, 0x20, 0x00, 0x00, 0x00   // add edx, [esi+0x20]
    HOST_BYTES 0x3B, 0xDA                           // cmp ebx, edx
    HOST_BYTES 0x72, 0xDB                           // jb Next
    HOST_BYTES 0x8B, 0x96, 0x24, 0x00, 0x00, 0x00   // Found: mov edx, [esi+0x24]
    HOST_BYTES 0x8B, 0xCA                           // mov ecx, edx
    HOST_BYTES 0xC1, 0xE2, 0x03                     // shl edx, 3
    HOST_BYTES 0x2B, 0xD1                           // sub edx, ecx
    HOST_BYTES 0x8D, 0x14, 0x91                     // lea edx, [ecx+edx*4]
    HOST_BYTES 0xC1, 0xE2, 0x02                     // shl edx, 2
    HOST_BYTES 0x03, 0x96, 0x20, 0x00, 0x00, 0x00   // add edx, [esi+0x20]
    HOST_BYTES 0x3B, 0xDA                           // cmp ebx, edx
    HOST_BYTES 0x72, 0x17                           // jb Tail
    HOST_BYTES 0x68                                 // push offset PageMissLine
    .long PageMissLine
    HOST_BYTES 0x68                                 // push offset PageMissFile
    .long PageMissFile
    HOST_BYTES 0x68                                 // push offset PageMissText
    .long PageMissText
    HOST_BYTES 0xE8                                 // call DbkReportMiss
    .long _DbkReportMiss - (. + 4)
    HOST_BYTES 0x83, 0xC4, 0x0C                     // add esp, 12
    .globl _StandInPageLoopTail
_StandInPageLoopTail:
    HOST_BYTES 0x85, 0xFF                           // Tail: test edi, edi
    je 1f
    mov [edi], ebx
1:  mov eax, ebx
    pop edi
    pop esi
    pop ebx
    mov esp, ebp
    pop ebp
    ret
STANDIN_ROUTINE_END DbkPageLoop

// The two callers: one with Process in EAX (as the call sequence leaves it), one that already
// holds the record and leaves it in EAX.
STANDIN_ROUTINE StandInPageLoopByProcess    // (Process, Out, Address)
    mov eax, [esp+4]
    push dword ptr [esp+12]
    push dword ptr [esp+12]
    push eax
    call _StandInPageLoop
    add esp, 12
    ret
STANDIN_ROUTINE_END StandInPageLoopByProcess

STANDIN_ROUTINE StandInPageLoopByRecord     // (Process, Out, Address, Record)
    mov eax, [esp+16]
    push dword ptr [esp+12]
    push dword ptr [esp+12]
    push dword ptr [esp+12]
    call _StandInPageLoop
    add esp, 12
    ret
STANDIN_ROUTINE_END StandInPageLoopByRecord

// StepOut(ReturnAddress), cdecl: sets the step-out breakpoint and returns its address. The host
// increments the return address before it sets the breakpoint.
STANDIN_ROUTINE StandInStepOut
    push ebp
    mov ebp, esp
    sub esp, 0x24
    push esi
    mov eax, [ebp+8]
    mov [ebp-0x18], eax
    .globl _StandInStepOutSite
_StandInStepOutSite:
    HOST_BYTES 0x8B, 0x45, 0xE8                     // mov eax, [ebp-0x18]
    HOST_BYTES 0x40                                 // inc eax
    HOST_BYTES 0x8B, 0xF0                           // mov esi, eax
    HOST_BYTES 0x33, 0xC0                           // xor eax, eax
    HOST_BYTES 0x8D, 0x55, 0xF8                     // lea edx, [ebp-8]
    HOST_BYTES 0x89, 0x45, 0xDC                     // mov [ebp-0x24], eax
    push esi
    call _DbkSetBreakpoint
    add esp, 4
    mov eax, esi
    pop esi
    mov esp, ebp
    pop ebp
    ret
STANDIN_ROUTINE_END StandInStepOut

    .section .rdata, "dr"
PageTraceFormat: .asciz "page %p -> %p"
PageMissText:    .asciz "page record not found"
PageMissFile:    .asciz "dbkpages.cpp"
PageMissLine:    .asciz "212"

// ModuleFileName(Context, Process, Module, Buffer, Size), cdecl: the module's file name in UTF-8
// (DbkModuleFileNameBody, which leaks a block per call).
    .text
STANDIN_ROUTINE DbkModuleFileName
    .globl _StandInModuleFileName
_StandInModuleFileName:
    HOST_BYTES 0x55                                 // push ebp
    HOST_BYTES 0x8B, 0xEC                           // mov ebp, esp
    HOST_BYTES 0x81, 0xC4, 0xE8, 0xFD, 0xFF, 0xFF   // add esp, -0x218
    HOST_BYTES 0x53, 0x56, 0x57                     // push ebx; push esi; push edi
    HOST_BYTES 0x8B, 0x5D, 0x18                     // mov ebx, [ebp+0x18]       Size
    HOST_BYTES 0x8B, 0x7D, 0x14                     // mov edi, [ebp+0x14]       Buffer
    HOST_BYTES 0x8B, 0x75, 0x08                     // mov esi, [ebp+0x08]       Context
    HOST_BYTES 0xC6, 0x85, 0xF0, 0xFE, 0xFF, 0xFF, 0x00 // mov byte ptr [ebp-0x110], 0
    HOST_BYTES 0x80, 0x3D                           // cmp byte ptr [PageTraceOn], 0
    .long _StandInPageTraceOn
    HOST_BYTES 0x00
    HOST_BYTES 0x74, 0x20                           // je Body (32 bytes on)
    HOST_BYTES 0x57, 0x56                           // push edi; push esi
    HOST_BYTES 0xFF, 0x75, 0x10                     // push dword ptr [ebp+0x10]
    HOST_BYTES 0xFF, 0x75, 0x0C                     // push dword ptr [ebp+0x0C]
    HOST_BYTES 0x68                                 // push offset PageTraceFormat
    .long PageTraceFormat
    HOST_BYTES 0x8D, 0x85, 0xF4, 0xFE, 0xFF, 0xFF   // lea eax, [ebp-0x10C]
    HOST_BYTES 0x50                                 // push eax
    HOST_BYTES 0xE8                                 // call DbkFileNameTrace
    .long _DbkFileNameTrace - (. + 4)
    HOST_BYTES 0x83, 0xC4, 0x18                     // add esp, 24
    HOST_BYTES 0x33, 0xC0, 0x33, 0xD2               // xor eax, eax; xor edx, edx
    push ebx                                        // Body:
    push edi
    push dword ptr [ebp+0x10]
    push dword ptr [ebp+0x0C]
    call _DbkModuleFileNameBody
    add esp, 16
    pop edi
    pop esi
    pop ebx
    mov esp, ebp
    pop ebp
    ret
STANDIN_ROUTINE_END DbkModuleFileName

// SymbolLookup(Context, Name, A, B), cdecl: a symbol of the loaded module (Context+0x21 set; the
// table at Context+0x40); A not 0 answers A. The look-up allocates a block per "___CPPdebugHook".
STANDIN_ROUTINE DbkSymbolLookup
    .globl _StandInSymbolLookup
_StandInSymbolLookup:
DebugHookStart:
    HOST_BYTES 0x55                                 // push ebp
    HOST_BYTES 0x8B, 0xEC                           // mov ebp, esp
    HOST_BYTES 0x83, 0xC4, 0xF4                     // add esp, -12
    HOST_BYTES 0x53, 0x56, 0x57                     // push ebx; push esi; push edi
    HOST_BYTES 0x8B, 0x75, 0x08                     // mov esi, [ebp+8]          Context
    HOST_BYTES 0x33, 0xDB                           // xor ebx, ebx
    HOST_BYTES 0x80, 0x7E, 0x21, 0x00               // cmp byte ptr [esi+0x21], 0  loaded?
    HOST_BYTES 0x0F, 0x84, 0x54, 0x01, 0x00, 0x00   // je NotLoaded (+364)
    HOST_BYTES 0x83, 0x7D, 0x10, 0x00               // cmp dword ptr [ebp+0x10], 0
    HOST_BYTES 0x75, 0x62                           // jne Given (+128)
    HOST_BYTES 0x6A, 0x00                           // push 0
    HOST_BYTES 0x8B, 0x45, 0x0C                     // mov eax, [ebp+0x0C]       Name
    HOST_BYTES 0x50                                 // push eax
    HOST_BYTES 0x8D, 0x96, 0x40, 0x00, 0x00, 0x00   // lea edx, [esi+0x40]
    HOST_BYTES 0x52                                 // push edx
    HOST_BYTES 0xE8                                 // call DbkLookupSymbol
    .long _DbkLookupSymbol - (. + 4)
    HOST_BYTES 0x83, 0xC4, 0x0C                     // add esp, 12
    HOST_BYTES 0x8B, 0xD8                           // mov ebx, eax
    HOST_BYTES 0xE9                                 // jmp Done
    .long DebugHookDone - (. + 4)
    .fill DebugHookStart + 128 - ., 1, 0xCC
    HOST_BYTES 0x8B, 0x5D, 0x10                     // Given (+128): mov ebx, [ebp+0x10]
    HOST_BYTES 0xE9                                 // jmp Done
    .long DebugHookDone - (. + 4)
    .fill DebugHookStart + 364 - ., 1, 0xCC
    HOST_BYTES 0x33, 0xDB                           // NotLoaded (+364): xor ebx, ebx
DebugHookDone:
    HOST_BYTES 0x8B, 0xC3                           // mov eax, ebx
    pop edi
    pop esi
    pop ebx
    mov esp, ebp
    pop ebp
    ret
STANDIN_ROUTINE_END DbkSymbolLookup
