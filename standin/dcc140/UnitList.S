// The compiler's unit-list routines, byte for byte in the form the unit-list patches search for,
// working as the unpatched compiler does: every question about the list is a walk over it.
// Register convention: arguments in EAX, EDX, ECX; EBX, ESI, EDI, EBP preserved.
#include "standin/kit/Routine.inc"

// ---- AppendUnit(U): U becomes the list's last unit ------------------------------------------------
STANDIN_ROUTINE AppendUnit
    {load} xor edx, edx                         // 33 D2
    mov dword ptr [eax+4], edx                  // U.Next := nil
    mov edx, dword ptr [_UnitListTail]          // 8B 15 <UnitListTail>
    test edx, edx
    jz 1f
    mov dword ptr [edx+4], eax                  // Tail.Next := U
    jmp 2f
1:  mov dword ptr [_UnitListHead], eax          // A3 <UnitListHead>
2:  mov dword ptr [_UnitListTail], eax          // A3 <UnitListTail>
    ret
STANDIN_ROUTINE_END AppendUnit

// ---- RemoveUnit(U, Head): Boolean; unlinks U from the list ---------------------------------------
// Callers pass the head in EDX; the routine reloads it.
STANDIN_ROUTINE RemoveUnit
    mov edx, dword ptr [_UnitListHead]          // 8B 15 <UnitListHead>
    test edx, edx
    jnz 1f
    {load} xor eax, eax
    ret                                         // empty list: false
1:  {load} cmp edx, eax                         // 3B D0
    jne 3f
    mov ecx, dword ptr [edx+4]
    mov dword ptr [_UnitListHead], ecx          // Head := U.Next
    cmp eax, dword ptr [_UnitListTail]
    jne 2f
    {load} xor eax, eax
    mov dword ptr [_UnitListTail], eax
2:  mov eax, 1
    ret
    ret
3:  {load} mov ecx, edx                         // P := Head
4:  mov edx, dword ptr [ecx+4]
    test edx, edx
    jz 6f                                       // no predecessor: false
    {load} cmp edx, eax
    je 5f
    {load} mov ecx, edx
    jmp 4b
5:  mov edx, dword ptr [eax+4]
    mov dword ptr [ecx+4], edx                  // P.Next := U.Next
    cmp eax, dword ptr [_UnitListTail]
    jne 7f
    mov dword ptr [_UnitListTail], ecx
    {load} xor edx, edx
    mov dword ptr [eax+4], edx
7:  mov eax, 1
    ret
6:  {load} xor eax, eax
    ret
STANDIN_ROUTINE_END RemoveUnit

// ---- AppendUnitChain(C): appends the run C.FirstUnit..C.LastUnit ---------------------------------
STANDIN_ROUTINE AppendUnitChain
    mov edx, dword ptr [eax+12]                 // C.FirstUnit
    test edx, edx
    jz 3f
    mov ecx, dword ptr [_UnitListTail]          // 8B 0D <UnitListTail>
    test ecx, ecx
    jz 1f
    mov dword ptr [ecx+4], edx                  // Tail.Next := FirstUnit
    jmp 2f
1:  mov edx, dword ptr [eax+12]
    mov dword ptr [_UnitListHead], edx          // 89 15 <UnitListHead>
2:  mov edx, dword ptr [eax+16]                 // C.LastUnit
    mov dword ptr [_UnitListTail], edx
    {load} xor eax, eax
    mov dword ptr [edx+4], eax                  // LastUnit.Next := nil
3:  ret
STANDIN_ROUTINE_END AppendUnitChain

// ---- FindUnitByName(Name): PUnit; the first unit of that name, by a walk -------------------------
STANDIN_ROUTINE FindUnitByName
    push ebx
    push esi
    push edi
    {load} mov esi, eax                         // 8B F0
    {load} mov eax, esi                         // 8B C6
    call _HashName                              // E8 <HashName>
    {load} mov ebx, eax                         // 8B D8
    mov edi, dword ptr [_UnitListHead]          // 8B 3D <UnitListHead>
    test edi, edi
    jz 3f
1:  mov eax, dword ptr [edi+108]                // U.NameSym
    test eax, eax
    jz 2f
    cmp bl, byte ptr [edi+17]                   // U.NameHash
    jne 2f
    add eax, 30
    {load} mov edx, esi
    call _CompareName
    test eax, eax
    je 4f
2:  mov edi, dword ptr [edi+4]
    test edi, edi
    jnz 1b
3:  {load} xor eax, eax
    pop edi
    pop esi
    pop ebx
    ret
4:  {load} mov eax, edi
    pop edi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END FindUnitByName

// ---- ResolveUnitAliasName(Name): the alias target's name, or Name --------------------------------
STANDIN_ROUTINE ResolveUnitAliasName
    push ebx
    {load} mov ebx, eax
    {load} mov eax, ebx
    call _FindUnitAlias                         // alias record (Name at 0, Target at 4) or nil
    test eax, eax
    jz 1f
    cmp dword ptr [eax+4], 0
    je 1f
    mov eax, dword ptr [eax+4]
    pop ebx
    ret
1:  {load} mov eax, ebx
    pop ebx
    ret
STANDIN_ROUTINE_END ResolveUnitAliasName

// ---- UnlinkImports(U): removes every reference to U from the other units' uses lists -------------
// One walk over all units per call; a user in state 8 drops to 4 and is unlinked in turn. A unit
// flagged $6000 with U's name loses $4000.
STANDIN_ROUTINE UnlinkImports
    push ebx
    push esi
    push edi
    {load} mov edi, eax                         // 8B F8: EDI = U
    mov esi, dword ptr [_UnitListHead]          // 8B 35 <UnitListHead>
    test esi, esi
    jz .LUnlinkDone                             // 74 65
.LUnlinkUnit:
    mov ax, word ptr [esi+20]                   // 66 8B 46 14: V.Flags
    and ax, 0x6000
    cmp ax, 0x6000
    .byte 0x0F, 0x85                            // jne near uses
    .long .LUnlinkUses - . - 4
    mov eax, dword ptr [esi+108]                // V.NameSym
    test eax, eax
    jz .LUnlinkUses
    mov edx, dword ptr [edi+108]                // U.NameSym
    test edx, edx
    jz .LUnlinkUses
    add eax, 30
    add edx, 30
    call _CompareName                           // E8 <CompareName> at offset 53
    test eax, eax
    jnz .LUnlinkUses
    and word ptr [esi+20], 0xBFFF               // V.Flags := V.Flags and not $4000
.LUnlinkUses:
    mov ebx, dword ptr [esi+96]                 // V.FirstUses
    test ebx, ebx
    jz .LUnlinkNextUnit
.LUnlinkEntry:
    cmp edi, dword ptr [ebx+16]
    jne .LUnlinkNextEntry
    {load} xor eax, eax
    mov dword ptr [ebx+16], eax                 // E.UsedUnit := nil
    cmp byte ptr [esi+18], 8
    jne .LUnlinkNextEntry
    mov byte ptr [esi+18], 4
    {load} mov eax, esi
    call _UnlinkImports
.LUnlinkNextEntry:
    mov ebx, dword ptr [ebx+20]
    test ebx, ebx
    jnz .LUnlinkEntry
.LUnlinkNextUnit:
    mov esi, dword ptr [esi+4]
    test esi, esi
    jnz .LUnlinkUnit
.LUnlinkDone:
    STANDIN_COUNT UnlinkImportsCalls
    pop edi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END UnlinkImports

// ---- ResetUnits: before a compilation, resets every unit in state < 4 or 5 -----------------------
// Returns ESI as the loop leaves it (nil), which the code after the loop relies on.
STANDIN_ROUTINE ResetUnits
    push esi
    mov esi, dword ptr [_UnitListHead]          // 8B 35 <UnitListHead>
.globl _ResetUnits_Loop
_ResetUnits_Loop:
    test esi, esi
    jz 4f                                       // 74 1D: behind the loop
1:  mov al, byte ptr [esi+18]
    cmp al, 4
    jl 2f
    cmp al, 5
    jne 3f
2:  {load} mov eax, esi
    call _ResetUnit                             // returns the next unit
    jmp 5f
3:  mov eax, dword ptr [esi+4]
5:  {load} mov esi, eax
    test esi, esi
    jnz 1b
4:
    {load} mov eax, esi                         // the caller's "stopped at" unit
    pop esi
    ret
STANDIN_ROUTINE_END ResetUnits

// ---- KibitzResetImplUnits: code insight resets units whose uses point at units no longer loaded --
STANDIN_ROUTINE KibitzResetImplUnits
    push ebx
    push esi
    mov esi, dword ptr [_UnitListHead]          // 8B 35 <UnitListHead>
.globl _KibitzResetImplUnits_Loop
_KibitzResetImplUnits_Loop:
    test esi, esi
    jz .LKibDone                                // 74 5B: behind the loop
.LKibUnit:
    mov eax, dword ptr [esi+108]
    add eax, 30
    call _IsSystemUnitName                      // System and SysInit are never reset here
    test eax, eax
    jz .LKibUses
    jmp .LKibNextUnit
.LKibUses:
    mov ebx, dword ptr [esi+96]
    test ebx, ebx
    jz .LKibClear
.LKibEntry:
    mov eax, dword ptr [ebx+16]
    test eax, eax
    jz .LKibDangling
    call _IsUnitLoaded                          // a walk over the list
    test eax, eax
    jnz .LKibNextEntry
.LKibDangling:
    cmp byte ptr [esi+18], 5
    jbe .LKibClear
    mov byte ptr [esi+18], 5
    jmp .LKibClear
.LKibNextEntry:
    mov ebx, dword ptr [ebx+20]
    test ebx, ebx
    jnz .LKibEntry
.LKibClear:
    cmp byte ptr [esi+18], 5                    // only units in state <= 5 lose their uses
    ja .LKibNextUnit
    mov ebx, dword ptr [esi+96]
    test ebx, ebx
    jz .LKibNextUnit
.LKibClearEntry:
    {load} xor eax, eax
    mov dword ptr [ebx+16], eax
    mov ebx, dword ptr [ebx+20]
    test ebx, ebx
    jnz .LKibClearEntry
.LKibNextUnit:
    mov esi, dword ptr [esi+4]
    test esi, esi
    jnz .LKibUnit
.LKibDone:
    {load} mov eax, esi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END KibitzResetImplUnits

// ---- FreeAllUnits: releases every unit, then the symbol tables ------------------------------------
STANDIN_ROUTINE FreeAllUnits
.globl _FreeAllUnits_Loop
_FreeAllUnits_Loop:
    push ebx
    mov ebx, offset _UnitListHead               // BB <UnitListHead>
    jmp 2f
1:  call _ResetUnit                             // E8 <ResetUnit>
2:  mov eax, dword ptr [ebx]
    test eax, eax
    jnz 1b
    call _ClearSymtab                           // EAX = entries to keep: 0 as the loop leaves it
    {load} xor edx, edx
    mov dword ptr [_UnitListTail], edx          // 89 15 <UnitListTail>
    pop ebx
    ret
STANDIN_ROUTINE_END FreeAllUnits

// ---- GetSymtabOfUnit(U): the Value of the symbol-table entry whose unit chain holds U, or -1 ----
STANDIN_ROUTINE GetSymtabOfUnit
    push ebx
    push esi
    push edi
    push ecx
    {load} mov esi, eax                         // 8B F0
    test esi, esi
    jnz 2f
    or eax, -1
    .byte 0xE9                                  // jmp near exit
    .long .LSymExit - . - 4
2:  mov ax, word ptr [esi+20]
    and ax, 0x0030
    cmp ax, 0x0010
    jne 1f
    {load} mov eax, esi
    call _LoadUnitSymtab                        // E8 at offset 34
1:  {load} xor ebx, ebx                         // I := 0
    {load} xor edi, edi                         // offset of entry I
    mov edx, dword ptr [_SymtabTable+4]         // the entry array
.LSymNextIndex:
    cmp ebx, dword ptr [_SymtabTable]           // 3B 1D <count> at offset 49
    jge .LSymNone
    cmp dword ptr [edx+edi+20], 0               // InUse
    je .LSymSkip
    mov ecx, dword ptr [edx+edi+12]             // Chain
    test ecx, ecx
    je .LSymSkip
    mov eax, dword ptr [ecx+12]                 // P := Chain.FirstUnit
.LSymWalk:
    inc dword ptr [_StandInCounter_SymtabUnitVisits]
    test eax, eax
    je .LSymSkip
    {load} cmp eax, esi
    je .LSymFound
    cmp eax, dword ptr [ecx+16]                 // Chain.LastUnit ends the run
    je .LSymSkip
    mov eax, dword ptr [eax+4]
    jmp .LSymWalk
.LSymSkip:
    inc ebx
    add edi, 24
    jmp .LSymNextIndex
.LSymFound:
    mov eax, dword ptr [edx+edi+16]             // Value
    jmp .LSymExit
.LSymNone:
    or eax, -1
.LSymExit:
    pop ecx
    pop edi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END GetSymtabOfUnit
