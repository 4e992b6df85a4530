// The linker's output buffer: its creation ($8000 bytes after a 20-byte header, kept in a variable),
// its release (flushes, then frees) and the end of a link, whose call flushes the buffer and keeps
// it: byte-exact where "Compiler.InitialLinkerBufferSize" searches.
#include "standin/kit/Routine.inc"

// CreateLinkerBuffer(File EAX, Mode EDX): the buffer's data, also stored in LinkerBufferVar.
STANDIN_ROUTINE StandInCreateLinkerBuffer
    HOST_BYTES 0x53, 0x56, 0x57, 0x55               // push ebx; push esi; push edi; push ebp
    HOST_BYTES 0x8B, 0xEA                           // mov ebp, edx                Mode
    HOST_BYTES 0x8B, 0xF8                           // mov edi, eax                File
    HOST_BYTES 0xBB, 0x00, 0x80, 0x00, 0x00         // mov ebx, $8000
    HOST_BYTES 0x89, 0x1D                           // mov [LinkerBufferSize], ebx  +13
    .long _LinkerBufferSize
    HOST_BYTES 0x8D, 0x43, 0x14                     // lea eax, [ebx+20]           +19
    HOST_BYTES 0xE8                                 // call LinkerGetMem           +22
    .long _LinkerGetMem - (. + 4)
    HOST_BYTES 0x89, 0x38                           // mov [eax], edi              +27 File
    HOST_BYTES 0x89, 0x58, 0x04                     // mov [eax+4], ebx            capacity
    HOST_BYTES 0x89, 0x68, 0x08                     // mov [eax+8], ebp            Mode
    HOST_BYTES 0x83, 0xC0, 0x14                     // add eax, 20                 +35
    HOST_BYTES 0x89, 0x05                           // mov [LinkerBufferVar], eax  +38 (operand +40)
    .long _LinkerBufferVar
    HOST_BYTES 0x33, 0xD2                           // xor edx, edx                +44
    HOST_BYTES 0x89, 0x50, 0xF8                     // mov [eax-8], edx            used
    HOST_BYTES 0x89, 0x50, 0xFC                     // mov [eax-4], edx
    HOST_BYTES 0xFF, 0x05                           // inc dword [LinkerBuffersMade]  +52
    .long _LinkerBuffersMade
    HOST_BYTES 0x5D, 0x5F, 0x5E, 0x5B, 0xC3         // +58 pop ebp; pop edi; pop esi; pop ebx; ret
    HOST_BYTES 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC  // (the routine's 70 bytes)
STANDIN_ROUTINE_END StandInCreateLinkerBuffer

// ReleaseLinkerBuffer(Data EAX): flushes and frees the buffer (nil: nothing to flush).
STANDIN_ROUTINE StandInReleaseLinkerBuffer
    HOST_BYTES 0x53                                 // push ebx
    HOST_BYTES 0x85, 0xC0                           // test eax, eax
    HOST_BYTES 0x74, 0x0C                           // je +17
    HOST_BYTES 0x8D, 0x58, 0xEC                     // lea ebx, [eax-20]           the header
    HOST_BYTES 0x8B, 0xC3                           // mov eax, ebx
    HOST_BYTES 0xE8                                 // call LinkerFlush
    .long _LinkerFlush - (. + 4)
    HOST_BYTES 0xEB, 0x02                           // jmp +19
    HOST_BYTES 0x33, 0xDB                           // +17 xor ebx, ebx
    HOST_BYTES 0x53                                 // +19 push ebx
    HOST_BYTES 0xE8                                 // call LinkerFreeMem (cdecl)
    .long _LinkerFreeMem - (. + 4)
    HOST_BYTES 0x59                                 // pop ecx
    HOST_BYTES 0x33, 0xC0, 0x84, 0xC0, 0x0F, 0x95, 0xC0, 0x83, 0xE0, 0x01  // answer 0
    HOST_BYTES 0x5B, 0xC3                           // pop ebx; ret
STANDIN_ROUTINE_END StandInReleaseLinkerBuffer

// FinishLink(): the end of a link: the buffer flushed and kept for the next link, then the link's
// summary record (a 248-byte frame area) reported.
STANDIN_ROUTINE StandInFinishLink
    push ebp
    mov ebp, esp
    sub esp, 0x140
    .globl _StandInFinishLinkSite
_StandInFinishLinkSite:
    HOST_BYTES 0xEB, 0x10                           // jmp +18
    HOST_BYTES 0x8D, 0x85, 0xC4, 0xFE, 0xFF, 0xFF   // +2 lea eax, [ebp-$13C]
    HOST_BYTES 0xBA, 0xF8, 0x00, 0x00, 0x00         // +8 mov edx, 248
    HOST_BYTES 0xE8                                 // +13 call LinkerZero
    .long _LinkerZero - (. + 4)
    HOST_BYTES 0xA1                                 // +18 mov eax, [LinkerBufferVar]
    .long _LinkerBufferVar
    HOST_BYTES 0x85, 0xC0                           // +23 test eax, eax
    HOST_BYTES 0x74, 0x14                           // +25 je +47
    HOST_BYTES 0xFF, 0x05                           // +27 inc dword [LinkerFinishes]
    .long _LinkerFinishes
    HOST_BYTES 0x8B, 0xD0                           // +33 mov edx, eax
    HOST_BYTES 0x8D, 0x40, 0xEC                     // +35 lea eax, [eax-20]
    HOST_BYTES 0x52                                 // +38 push edx
    HOST_BYTES 0xE8                                 // +39 call LinkerFlushKeep(Header)
    .long _LinkerFlushKeep - (. + 4)
    HOST_BYTES 0x5A                                 // +44 pop edx
    HOST_BYTES 0x33, 0xC0                           // +45 xor eax, eax
    HOST_BYTES 0x8D, 0x85, 0xC4, 0xFE, 0xFF, 0xFF   // +47 lea eax, [ebp-$13C]
    HOST_BYTES 0xE8                                 // +53 call LinkerSummary
    .long _LinkerSummary - (. + 4)
    HOST_BYTES 0x8B, 0xE5                           // +58 mov esp, ebp
    HOST_BYTES 0x5D, 0xC3                           // +60 pop ebp; ret
    HOST_BYTES 0xCC, 0xCC                           // (64 bytes)
STANDIN_ROUTINE_END StandInFinishLink
