// The linker's formatted print routine and its map-file use, byte-exact where
// "Compiler.MapFile.fprintf" searches. WriteMapSymbols(File EAX, Symbols EDX, Count ECX) prints a
// header (unless map option bits 3 are set) and then one line per symbol record (+0 number,
// +4 segment word, +8 offset; 12 bytes each) in the linker's line format.
#include "standin/kit/Routine.inc"

// LinkerPrint(File, Format, ...): cdecl, through the linker's formatter.
STANDIN_ROUTINE StandInLinkerPrint
    HOST_BYTES 0x55, 0x8B, 0xEC                     // push ebp; mov ebp, esp
    HOST_BYTES 0x8D, 0x45, 0x10                     // lea eax, [ebp+16]           the arguments
    HOST_BYTES 0x50                                 // push eax
    HOST_BYTES 0x6A, 0x00, 0x6A, 0x00               // push 0; push 0
    HOST_BYTES 0x8B, 0x55, 0x0C, 0x52               // push Format
    HOST_BYTES 0x8B, 0x4D, 0x08, 0x51               // push File
    HOST_BYTES 0x68                                 // push the formatter's state
    .long _LinkerPrintState
    HOST_BYTES 0xE8                                 // call LinkerFormat (cdecl)
    .long _LinkerFormat - (. + 4)
    HOST_BYTES 0x83, 0xC4, 0x18                     // add esp, 24
    HOST_BYTES 0x5D, 0xC3                           // pop ebp; ret
STANDIN_ROUTINE_END StandInLinkerPrint

STANDIN_ROUTINE StandInWriteMapSymbols
    push ebx
    push esi
    push edi
    mov ebx, eax
    mov esi, edx
    mov edi, ecx
    .globl _StandInMapSite
_StandInMapSite:
    HOST_BYTES 0xF6, 0x05                           // test byte [MapOptions], 3
    .long _MapOptions
    .byte 0x03
    HOST_BYTES 0x75, 0x0E                           // jnz Lines (+23)
    HOST_BYTES 0x68                                 // push HeaderFormat          +9
    .long _MapHeaderFormat
    HOST_BYTES 0x53                                 // push ebx                   +14
    HOST_BYTES 0xE8                                 // call LinkerPrint           +15
    .long _StandInLinkerPrint - (. + 4)
    HOST_BYTES 0x83, 0xC4, 0x08                     // add esp, 8                 +20
MapLines:
    HOST_BYTES 0x85, 0xFF                           // test edi, edi              +23
    HOST_BYTES 0x7E                                 // jle MapDone (+57)
    .byte MapDone - (. + 1)
    HOST_BYTES 0xFF, 0x76, 0x08                     // push dword [esi+8]         offset
    HOST_BYTES 0x0F, 0xB7, 0x46, 0x04               // movzx eax, word [esi+4]    segment
    HOST_BYTES 0x50                                 // push eax
    HOST_BYTES 0xFF, 0x36                           // push dword [esi]           number
    HOST_BYTES 0x68                                 // push LineFormat            +37
    .long _MapLineFormat
    HOST_BYTES 0x53                                 // push ebx                   +42
    HOST_BYTES 0xE8                                 // call LinkerPrint           +43
    .long _StandInLinkerPrint - (. + 4)
    HOST_BYTES 0x83, 0xC4, 0x14                     // add esp, 20                +48
    HOST_BYTES 0x83, 0xC6, 0x0C                     // add esi, 12                +51
    HOST_BYTES 0x4F                                 // dec edi                    +54
    HOST_BYTES 0xEB                                 // jmp MapLines               +55
    .byte MapLines - (. + 1)
MapDone:
    HOST_BYTES 0x5F, 0x5E, 0x5B, 0xC3               // +57 pop edi; pop esi; pop ebx; ret
STANDIN_ROUTINE_END StandInWriteMapSymbols
