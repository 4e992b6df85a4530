// The resource linker's table allocation and its caller, byte-exact where the patch searches.
#include "standin/kit/Routine.inc"

// AllocResourceTable(SizeOut: ^Word in EAX): tries $FF00 bytes and steps down by $400 to $400; the
// size it got goes to the 16-bit variable, 0 and the linker's error 7566 when nothing fits. Answers
// the table (nil on failure).
STANDIN_ROUTINE StandInAllocResourceTable
    HOST_BYTES 0x53                                 // push ebx
    HOST_BYTES 0x56                                 // push esi
    HOST_BYTES 0x8B, 0xF0                           // mov esi, eax               SizeOut
    HOST_BYTES 0xBB, 0x00, 0xFF, 0x00, 0x00         // mov ebx, $FF00             +4 (size at +5)
AllocTry:
    HOST_BYTES 0x53                                 // push ebx                   +9
    HOST_BYTES 0xE8                                 // call RlinkAlloc (cdecl)    +10
    .long _RlinkAlloc - (. + 4)
    HOST_BYTES 0x59                                 // pop ecx
    HOST_BYTES 0x85, 0xC0                           // test eax, eax
    HOST_BYTES 0x74, 0x06                           // je Smaller
    HOST_BYTES 0x66, 0x89, 0x1E                     // mov [esi], bx              +20
    HOST_BYTES 0x5E, 0x5B, 0xC3                     // pop esi; pop ebx; ret
    HOST_BYTES 0x81, 0xEB, 0x00, 0x04, 0x00, 0x00   // Smaller (+26): sub ebx, $400
    HOST_BYTES 0x81, 0xFB, 0x00, 0x04, 0x00, 0x00   // cmp ebx, $400
    HOST_BYTES 0x7D, 0xE1                           // jge AllocTry
    HOST_BYTES 0xB8, 0x8E, 0x1D, 0x00, 0x00         // mov eax, 7566              out of memory
    HOST_BYTES 0xE8                                 // call RlinkError (register)
    .long _RlinkError - (. + 4)
    HOST_BYTES 0x66, 0xC7, 0x06, 0x00, 0x00         // mov word [esi], 0          +50
    HOST_BYTES 0x33, 0xC0                           // xor eax, eax
    HOST_BYTES 0x5E, 0x5B, 0xC3                     // pop esi; pop ebx; ret
STANDIN_ROUTINE_END StandInAllocResourceTable

// LinkResources(Count in EAX): allocates the table through a 4-byte stack slot whose low word the
// allocation fills, derives the entry count as size / 18 (read unsigned) into ResourceEntryLimit,
// then links (RlinkFill): Count when it fits, else the linker's error and -1.
STANDIN_ROUTINE StandInLinkResources
    HOST_BYTES 0x53                                 // push ebx
    HOST_BYTES 0x56                                 // push esi
    HOST_BYTES 0x8B, 0xF0                           // mov esi, eax               Count
    HOST_BYTES 0x68, 0xFF, 0xFF, 0xFF, 0xFF         // push -1                    the slot, upper word dirty
    .globl _StandInLinkResourcesCall
_StandInLinkResourcesCall:
    HOST_BYTES 0x8B, 0xC4                           // mov eax, esp
    HOST_BYTES 0xE8                                 // call AllocResourceTable
    .long _StandInAllocResourceTable - (. + 4)
    HOST_BYTES 0x8B, 0xD8                           // mov ebx, eax               table
    .globl _StandInLinkResourcesCount
_StandInLinkResourcesCount:
    HOST_BYTES 0x0F, 0xB7, 0x04, 0x24               // movzx eax, word [esp]
    HOST_BYTES 0xB9, 0x12, 0x00, 0x00, 0x00         // mov ecx, 18
    HOST_BYTES 0x33, 0xD2                           // xor edx, edx
    HOST_BYTES 0xF7, 0xF1                           // div ecx
    HOST_BYTES 0x8B, 0xC8                           // mov ecx, eax
    HOST_BYTES 0x66, 0x89, 0x0D                     // mov [ResourceEntryLimit], cx
    .long _ResourceEntryLimit
    HOST_BYTES 0x59                                 // pop ecx                    the slot
    HOST_BYTES 0x8B, 0xD6                           // mov edx, esi
    HOST_BYTES 0x8B, 0xC3                           // mov eax, ebx
    HOST_BYTES 0xE8                                 // call RlinkFill (register)
    .long _RlinkFill - (. + 4)
    HOST_BYTES 0x5E, 0x5B, 0xC3                     // pop esi; pop ebx; ret
STANDIN_ROUTINE_END StandInLinkResources
