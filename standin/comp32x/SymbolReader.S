// The C++ debug-symbol reader's look-up (A) and release (B) routines, byte-exact.
#include "standin/kit/Routine.inc"

// A: Lookup(Name, Kind), cdecl: 0 without a current context or when it has no symbols (+57), else
// the linear scan's answer (DbkScanSymbols).
STANDIN_ROUTINE StandInSymbolLookup
LookupStart:
    HOST_BYTES 0x55, 0x8B, 0xEC                     // push ebp; mov ebp, esp
    HOST_BYTES 0x83, 0xC4, 0xF4                     // add esp, -12
    HOST_BYTES 0x53, 0x56, 0x57                     // push ebx; push esi; push edi
    HOST_BYTES 0x8B, 0x7D, 0x08                     // mov edi, [ebp+8]          Name
    HOST_BYTES 0x57                                 // push edi
    HOST_BYTES 0xE8                                 // call lstrlenA-like
    .long _ReaderNameLength - (. + 4)
    HOST_BYTES 0x59                                 // pop ecx
    HOST_BYTES 0x89, 0x45, 0xF8                     // mov [ebp-8], eax
    HOST_BYTES 0xA1                                 // mov eax, [ReaderTraceLevel]
    .long _ReaderTraceLevel
    HOST_BYTES 0x89, 0x45, 0xF4                     // mov [ebp-12], eax
    HOST_BYTES 0xA1                                 // mov eax, [StandInCurrentContext]
    .long _StandInCurrentContext
    HOST_BYTES 0x85, 0xC0                           // test eax, eax
    HOST_BYTES 0x74, 0x12                           // je None (+57)
    HOST_BYTES 0x83, 0xB8, 0x2C, 0x01, 0x00, 0x00, 0x00 // cmp dword ptr [eax+0x12C], 0   symbol count
    HOST_BYTES 0x74, 0x09                           // je None
    HOST_BYTES 0x83, 0xB8, 0xC0, 0x00, 0x00, 0x00, 0x00 // cmp dword ptr [eax+0xC0], 0    symbols
    HOST_BYTES 0x75, 0x04                           // jne Scan
    HOST_BYTES 0x33, 0xC0                           // None (+57): xor eax, eax
    HOST_BYTES 0xEB, 0x10                           // jmp Done
    push dword ptr [ebp+12]                         // Scan: Kind
    push dword ptr [ebp-8]                          // length
    push edi                                        // Name
    push eax                                        // context
    call _DbkScanSymbols
    add esp, 16
    pop edi                                         // Done
    pop esi
    pop ebx
    mov esp, ebp
    pop ebp
    ret
STANDIN_ROUTINE_END StandInSymbolLookup

// B: Release(), cdecl: frees the current context's symbol data and empties it.
STANDIN_ROUTINE StandInSymbolRelease
ReleaseStart:
    HOST_BYTES 0x53                                 // push ebx
    HOST_BYTES 0xA1                                 // mov eax, [StandInCurrentContext]
    .long _StandInCurrentContext
    HOST_BYTES 0x85, 0xC0                           // test eax, eax
    HOST_BYTES 0x0F, 0x84, 0xC2, 0x00, 0x00, 0x00   // je Done (+208)
    .globl _StandInSymbolReleaseSite
_StandInSymbolReleaseSite:
    HOST_BYTES 0x8B, 0x90, 0xB8, 0x00, 0x00, 0x00   // mov edx, [eax+0xB8]         symbol data
    HOST_BYTES 0x85, 0xD2                           // test edx, edx
    HOST_BYTES 0x74, 0x07                           // je NoData
    HOST_BYTES 0x52                                 // push edx
    HOST_BYTES 0xE8                                 // call ReaderFree
    .long _ReaderFree - (. + 4)
    HOST_BYTES 0x59                                 // pop ecx
    HOST_BYTES 0x8B, 0x0D                           // NoData: mov ecx, [ReaderStats]
    .long _ReaderStats
    HOST_BYTES 0x8B, 0x81, 0x00, 0x01, 0x00, 0x00   // mov eax, [ecx+0x100]        releases so far
    HOST_BYTES 0x40                                 // inc eax
    HOST_BYTES 0x89, 0x81, 0x00, 0x01, 0x00, 0x00   // mov [ecx+0x100], eax
    mov eax, dword ptr [_StandInCurrentContext]
    xor edx, edx
    mov [eax+0xB8], edx
    mov [eax+0xC0], edx
    mov [eax+0x12C], edx
    .byte 0xE9                                      // jmp Done
    .long ReleaseDone - (. + 4)
    .fill ReleaseStart + 208 - ., 1, 0xCC
ReleaseDone:
    HOST_BYTES 0x5B, 0xC3                           // Done (+208): pop ebx; ret
STANDIN_ROUTINE_END StandInSymbolRelease
