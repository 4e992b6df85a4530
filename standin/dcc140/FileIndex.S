// The debug-information writer's file look-up, GetFileIndex(Table: EAX, Name: EDX): Integer, in the
// form the file-index patch searches for: an empty table answers 0 here, the entries are searched
// one by one by FileIndexScan (FileIndex.cpp), which appends a name of a new base name.
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE GetFileIndex
    push ebx                                    // +0 53
    push esi                                    // +1 56
    {load} mov ebx, eax                         // +2 8B D8: the table
    {load} mov esi, edx                         // +4 8B F2: the name
    mov ecx, dword ptr [ebx+4]                  // +6 8B 4B 04: Count
    {load} test ecx, ecx                        // +9 85 C9
    HOST_BYTES 0x74, 0x0C                       // +11 jz +25: empty
    {load} mov eax, ebx                         // +13 8B C3
    {load} mov edx, esi                         // +15 8B D6
    call _FileIndexScan                         // +17 E8 rel32
    pop esi                                     // +22 5E
    pop ebx                                     // +23 5B
    ret                                         // +24 C3
    {load} xor eax, eax                         // +25 33 C0
    pop esi                                     // +27 5E
    pop ebx                                     // +28 5B
    ret                                         // +29 C3
STANDIN_ROUTINE_END GetFileIndex
