// TPascalCodeUpdater.EnsureSection as the host has it: when the class lacks a section of the
// wanted visibility and the updater's field at 0x40 is set (the class is a designed form's), it
// first adds an empty "published" section, then the wanted one. PublishedBlockSite is the compare
// of the class's highest section with the wanted one, and the test of that field.
#include "standin/kit/Routine.inc"

// procedure EnsureSection(Self: EAX; AClass: EDX; Access: ECX)
STANDIN_ROUTINE Pasmgr_TPascalCodeUpdater_EnsureSection
    HOST_BYTES 0x55                     // push ebp
    HOST_BYTES 0x8B, 0xEC               // mov ebp, esp
    HOST_BYTES 0x83, 0xC4, 0xF4         // add esp, -12
    HOST_BYTES 0x89, 0x45, 0xFC         // mov [ebp-4], eax
    HOST_BYTES 0x89, 0x55, 0xF8         // mov [ebp-8], edx
    HOST_BYTES 0x89, 0x4D, 0xF4         // mov [ebp-12], ecx
    mov eax, edx
    call _ClassHighestSection
    .globl _StandInPublishedBlockSite
_StandInPublishedBlockSite:
    HOST_BYTES 0x3B, 0x45, 0xF4         // +0  cmp eax, [ebp-12]
    HOST_BYTES 0x7D, 0x7E               // +3  jge +7Eh (the section is there)
    HOST_BYTES 0x8B, 0x45, 0xFC         // +5  mov eax, [ebp-4]
    HOST_BYTES 0x83, 0xB8               // +8  cmp dword ptr [eax+40h], 0
    .long 0x40
    .byte 0x00
    HOST_BYTES 0x74, 0x72               // +15 je +72h
1:  HOST_BYTES 0x8B, 0x45, 0xFC         // +17 mov eax, [ebp-4]
    HOST_BYTES 0x8B, 0x55, 0xF8         //     mov edx, [ebp-8]
    HOST_BYTES 0xB9, 0x03, 0x00, 0x00, 0x00 // mov ecx, 3 (published)
    call _ClassAddSection
    .fill 0x72 - (. - 1b), 1, 0x90
    // +0x83: both branches meet
    HOST_BYTES 0x8B, 0x45, 0xFC         // mov eax, [ebp-4]
    HOST_BYTES 0x8B, 0x55, 0xF8         // mov edx, [ebp-8]
    HOST_BYTES 0x8B, 0x4D, 0xF4         // mov ecx, [ebp-12]
    call _ClassAddSection
    HOST_BYTES 0x8B, 0xE5               // mov esp, ebp
    HOST_BYTES 0x5D                     // pop ebp
    ret
STANDIN_ROUTINE_END Pasmgr_TPascalCodeUpdater_EnsureSection
