// TComponentRoot.FindItemParent, DeleteSelection and IsRootSelected as the host has them, with the
// sites the drop-parent patch searches for.
#include "standin/kit/Routine.inc"

// function FindItemParent(Self: EAX): TComponent: the component of the first item, topmost first,
// of the drop candidates that takes the dropped component; nil for none.
STANDIN_ROUTINE Componentdesigner_TComponentRoot_FindItemParent
    push ebp
    mov ebp, esp
    add esp, -16
    push ebx
    push esi
    push edi
    mov [ebp-8], eax                    // Self
    call _RootDropCandidates            // the candidates' list interface
    mov [ebp-4], eax
    xor eax, eax
    mov [ebp-12], eax                   // the item
    mov [ebp-16], eax                   // its index
    lea ebx, [ebp-12]
1:  mov eax, [ebp-4]
    call _ItemListCount
    cmp [ebp-16], eax
    jge 3f
    .globl _StandInFindParentSite
_StandInFindParentSite:
    HOST_BYTES 0x8B, 0xCB               // +0  mov ecx, ebx   (@Item)
    HOST_BYTES 0x8B, 0x55, 0xF0         // +2  mov edx, [ebp-10h] (Index)
    HOST_BYTES 0x8B, 0x45, 0xFC         // +5  mov eax, [ebp-4] (the list)
    HOST_BYTES 0x8B, 0x38               // +8  mov edi, [eax]
    HOST_BYTES 0xFF, 0x57, 0x48         // +10 call [edi+48h]   Items(Index, Item)
    HOST_BYTES 0x8B, 0x03               // +13 mov eax, [ebx]
    HOST_BYTES 0x8B, 0x10               // +15 mov edx, [eax]
    HOST_BYTES 0xFF, 0x52, 0x30         // +17 call [edx+30h]   Item.IsParent
    HOST_BYTES 0x84, 0xC0               // +20 test al, al
    jnz 2f
    inc dword ptr [ebp-16]
    jmp 1b
2:  mov eax, [ebx]
    call _Designer_ExtractComponent
    mov esi, eax
    jmp 4f
3:  xor esi, esi
4:  mov eax, ebx
    call _ItemClear                     // Item := nil
    mov eax, esi
    pop edi
    pop esi
    pop ebx
    mov esp, ebp
    pop ebp
    ret
STANDIN_ROUTINE_END Componentdesigner_TComponentRoot_FindItemParent

// procedure DeleteSelection(Self: EAX; Flag: DL): the selected components freed, then the
// parent to select next (the host's choice: the root's form) selected.
STANDIN_ROUTINE Componentdesigner_TComponentRoot_DeleteSelection
    HOST_BYTES 0x55                     // push ebp
    HOST_BYTES 0x8B, 0xEC               // mov ebp, esp
    HOST_BYTES 0x51                     // push ecx
    HOST_BYTES 0x53                     // push ebx
    HOST_BYTES 0x89, 0x45, 0xFC         // mov [ebp-4], eax
    xor eax, eax
    push ebp
    push offset _DesignIdeFrameHandler
    push dword ptr fs:[eax]
    mov fs:[eax], esp
    mov eax, [ebp-4]
    .globl _StandInDeleteSelectionSite
_StandInDeleteSelectionSite:
    .byte 0xE8                          // +0  call DeleteSelected: the parent to select
    .long _RootDeleteSelected - . - 4
    HOST_BYTES 0x8B, 0xD0               // +5  mov edx, eax
    HOST_BYTES 0x33, 0xC9               // +7  xor ecx, ecx
    HOST_BYTES 0x8B, 0x45, 0xFC         // +9  mov eax, [ebp-4]
    .byte 0xE8                          // +12 call SelectAfterDelete(Self, Parent, 0)
    .long _RootSelectAfterDelete - . - 4
    HOST_BYTES 0x8B, 0x45, 0xFC         // +17 mov eax, [ebp-4]
    .byte 0xE8                          // +20 call Modified
    .long _RootModified - . - 4
    HOST_BYTES 0x33, 0xC0               // +25 xor eax, eax
    HOST_BYTES 0x5A, 0x59, 0x59         // +27 pop edx; pop ecx; pop ecx
    HOST_BYTES 0x64, 0x89, 0x10         // +30 mov fs:[eax], edx
    pop ebx
    pop ecx
    pop ebp
    ret
STANDIN_ROUTINE_END Componentdesigner_TComponentRoot_DeleteSelection

// function IsRootSelected(Self: EAX): Boolean
STANDIN_ROUTINE Componentdesigner_TComponentRoot_IsRootSelected
    push ebp
    mov ebp, esp
    push ecx
    push ebx
    mov ebx, eax
    xor eax, eax
    mov [ebp-4], eax
    push ebp
    push offset _DesignIdeFrameHandler
    push dword ptr fs:[eax]
    mov fs:[eax], esp
    lea edx, [ebp-4]
    .globl _StandInRootSelectedSite
_StandInRootSelectedSite:
    HOST_BYTES 0x8B, 0x43, 0x30         // +0  mov eax, [ebx+30h]   the selection
    .byte 0xE8                          // +3  call SelectedRootItem(Selection, var Item)
    .long _SelectionRootItem - . - 4
    HOST_BYTES 0x83, 0x7D, 0xFC, 0x00   // +8  cmp dword ptr [ebp-4], 0
    HOST_BYTES 0x0F, 0x95, 0xC0         // +12 setne al
    HOST_BYTES 0x8B, 0xD8               // +15 mov ebx, eax
    HOST_BYTES 0x33, 0xC0               // +17 xor eax, eax
    pop edx
    pop ecx
    pop ecx
    mov fs:[eax], edx
    lea eax, [ebp-4]
    call _ItemClear
    mov eax, ebx
    pop ebx
    pop ecx
    pop ebp
    ret
STANDIN_ROUTINE_END Componentdesigner_TComponentRoot_IsRootSelected
