// TPascalFormUpdater.GetMethods, MethodExists's nested routine and MethodExists, in that order,
// as the host has them. MethodExists answers True for a method of the form's own class and
// otherwise asks the nested routine, which looks in the ancestor and inverts the answer (the
// defect: an inherited method "does not exist", a missing one "does").
#include "standin/kit/Routine.inc"

// procedure GetMethods(Self: EAX; List: EDX)
STANDIN_ROUTINE Pasmgr_TPascalFormUpdater_GetMethods
    jmp _FormUpdaterGetMethods
STANDIN_ROUTINE_END Pasmgr_TPascalFormUpdater_GetMethods

// Spare bytes inside the stretch the MethodExists patch scans (tests place a second match here).
    .balign 16, 0xCC
    .globl _StandInFormUpdaterSpare
_StandInFormUpdaterSpare:
    .fill 32, 1, 0xCC

// function MethodExistsInAncestor(Name: EAX): Boolean, the nested routine.
STANDIN_ROUTINE FormUpdater_MethodExistsInAncestor
    push ebp
    mov ebp, esp
    push ecx
    push ecx
    push ebx
    mov [ebp-4], eax
    xor eax, eax
    push ebp
    push offset _FormUpdaterHandler
    push dword ptr fs:[eax]
    mov fs:[eax], esp
    mov eax, [ebp-4]
    call _FormUpdaterAncestorHasMethod
    .globl _StandInMethodExistsResult
_StandInMethodExistsResult:
    HOST_BYTES 0x84, 0xC0               // test al, al
    HOST_BYTES 0x74, 0x04               // je +4: not in the ancestor -> True
    HOST_BYTES 0x33, 0xDB               // xor ebx, ebx
    HOST_BYTES 0xEB, 0x02               // jmp +2
    HOST_BYTES 0xB3, 0x01               // mov bl, 1
    HOST_BYTES 0x33, 0xC0               // xor eax, eax
    HOST_BYTES 0x5A, 0x59, 0x59         // pop edx; pop ecx; pop ecx
    HOST_BYTES 0x64, 0x89, 0x10         // mov fs:[eax], edx
    mov eax, ebx
    pop ebx
    pop ecx
    pop ecx
    pop ebp
    ret
STANDIN_ROUTINE_END FormUpdater_MethodExistsInAncestor

STANDIN_ROUTINE FormUpdaterHandler
    mov eax, 1                          // ExceptionContinueSearch
    ret

// function MethodExists(Self: EAX; const Name: EDX): Boolean
STANDIN_ROUTINE Pasmgr_TPascalFormUpdater_MethodExists
    push ebx
    mov ebx, edx
    call _FormUpdaterHasOwnMethod
    test al, al
    jnz 1f
    mov eax, ebx
    call _FormUpdater_MethodExistsInAncestor
1:  pop ebx
    ret
STANDIN_ROUTINE_END Pasmgr_TPascalFormUpdater_MethodExists
