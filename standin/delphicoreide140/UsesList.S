// TUsesList.Create as the host has it: a run-time library TList whose field 16 gets the list's
// name index, a sorted TStringList (Duplicates := accept, so the newest of equal names comes
// first). StandInUsesListHashSite marks the 32 bytes the uses-list patch searches for: the index's
// construction at +7, its store at +14, then its set-up (SetSorted at +21, the byte store at +29).
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE Basedelphiproject_TUsesList_Create
    push ebx
    push esi
    push edi
    {load} mov ebx, edx                 // allocate flag
    test dl, dl
    jz 1f
    call _Rtl_ClassCreate               // EAX = the new instance
1:
    {load} mov edi, eax
    .globl _StandInUsesListHashSite
_StandInUsesListHashSite:
    HOST_BYTES 0xB2, 0x01               // +0  mov dl, 1
    HOST_BYTES 0xA1                     // +2  mov eax, [TStringList class]
    .long _UsesListStringListClass
    call _Rtl_TStringList_Create        // +7  TStringList.Create
    HOST_BYTES 0x8B, 0xF0               // +12 mov esi, eax
    HOST_BYTES 0x89, 0x77, 0x10         // +14 mov [edi+16], esi
    HOST_BYTES 0x8B, 0xC6               // +17 mov eax, esi
    HOST_BYTES 0xB2, 0x01               // +19 mov dl, 1
    call _Rtl_TStringList_SetSorted     // +21 Sorted := True
    HOST_BYTES 0x8B, 0x47, 0x10         // +26 mov eax, [edi+16]
    HOST_BYTES 0xC6, 0x40, 0x31, 0x01   // +29 mov byte [eax+49], 1  Duplicates := dupAccept
    .if (. - _StandInUsesListHashSite) != 33
    .error "the index set-up must end at +33"
    .endif
    {load} mov eax, edi
    test bl, bl
    jz 2f
    call _Rtl_AfterConstruction
2:
    {load} mov eax, edi
    pop edi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END Basedelphiproject_TUsesList_Create
