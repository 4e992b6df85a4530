// TItemGroup.AddItem and TPropertyGroup.AddProperty as the host has them before patching: each
// first prepares the arguments of the (empty) warning routine CheckAndWarn with real string work,
// calls it, and then adds the child. The stretch up to the end of the CheckAndWarn call sets
// nothing the rest of the routine uses (a jump over it changes nothing but the work done).
//
// StandInAddItemWarnSite (67 bytes, CheckAndWarn called at +63) and StandInAddPropertyWarnSite
// (115 bytes, called at +111) mark the stretches the MSBuild patch searches for.
#include "standin/kit/Routine.inc"

// function AddItem(Self: EAX; const Include: EDX; const ItemType: ECX): TNode
STANDIN_ROUTINE Msbnodes_TItemGroup_AddItem
    push ebp
    mov ebp, esp
    add esp, -20
    push ebx
    push esi
    push edi
    mov [ebp-4], ecx                    // ItemType
    mov [ebp-8], edx                    // Include
    mov esi, eax
    mov edi, eax
    xor eax, eax
    mov [ebp-12], eax
    mov [ebp-16], eax
    mov [ebp-20], eax
    .globl _StandInAddItemWarnSite
_StandInAddItemWarnSite:
    HOST_BYTES 0x8B, 0xDF               // +0  mov ebx, edi
    HOST_BYTES 0x85, 0xDB               // +2  test ebx, ebx
    HOST_BYTES 0x74, 0x18               // +4  je +30
    HOST_BYTES 0x8B, 0x56, 0x00         // +6  mov edx, [esi+0]     Self's class
    HOST_BYTES 0x8B, 0xC7               // +9  mov eax, edi
    HOST_BYTES 0xFF, 0x52, 0x00         // +11 call [edx+0]         Self.WarnLevel
    HOST_BYTES 0x8B, 0xC8               // +14 mov ecx, eax
    HOST_BYTES 0xFF, 0x75, 0xFC         // +16 push [ebp-4]
    HOST_BYTES 0x8B, 0x45, 0xF8         // +19 mov eax, [ebp-8]
    HOST_BYTES 0x8D, 0x55, 0xF4         // +22 lea edx, [ebp-12]
    call _MsbKindText                   // +25 Text := level, include and type
    HOST_BYTES 0x8B, 0x45, 0xF4         // +30 mov eax, [ebp-12]
    HOST_BYTES 0x8D, 0x55, 0xF0         // +33 lea edx, [ebp-16]
    call _MsbQuoted                     // +36
    HOST_BYTES 0x8B, 0x45, 0xFC         // +41 mov eax, [ebp-4]
    HOST_BYTES 0x8D, 0x55, 0xEC         // +44 lea edx, [ebp-20]
    call _MsbUpper                      // +47
    HOST_BYTES 0xFF, 0x75, 0xEC         // +52 push [ebp-20]
    HOST_BYTES 0x8B, 0x4D, 0xF0         // +55 mov ecx, [ebp-16]
    HOST_BYTES 0x8B, 0x55, 0xF8         // +58 mov edx, [ebp-8]
    HOST_BYTES 0x8B, 0xC6               // +61 mov eax, esi
    call _MsbCheckAndWarn               // +63
    .if (. - _StandInAddItemWarnSite) != 68
    .error "AddItem warning call must end at +68"
    .endif
    mov ecx, [ebp-4]
    mov edx, [ebp-8]
    mov eax, esi
    call _MsbAddItemChild
    mov ebx, eax
    lea eax, [ebp-20]
    mov edx, 3
    call _MsbClearLocals
    mov eax, ebx
    pop edi
    pop esi
    pop ebx
    mov esp, ebp
    pop ebp
    ret
STANDIN_ROUTINE_END Msbnodes_TItemGroup_AddItem

// function AddProperty(Self: EAX; const Name: EDX; const Value: ECX; const Condition: [esp+4]): TNode
STANDIN_ROUTINE Msbnodes_TPropertyGroup_AddProperty
    push ebp
    mov ebp, esp
    add esp, -40
    push ebx
    push esi
    push edi
    mov [ebp-4], ecx                    // Value
    mov ebx, eax                        // Self
    mov edi, edx                        // Name
    mov eax, [ebp+8]
    mov [ebp-8], eax                    // Condition
    lea eax, [ebp-40]
    mov edx, 8
    call _MsbZeroLocals
    .globl _StandInAddPropertyWarnSite
_StandInAddPropertyWarnSite:
    HOST_BYTES 0x8D, 0x45, 0xF4         // +0  lea eax, [ebp-12]
    HOST_BYTES 0x50                     // +3  push eax
    HOST_BYTES 0x8B, 0x4D, 0xFC         // +4  mov ecx, [ebp-4]
    HOST_BYTES 0x8B, 0xD7               // +7  mov edx, edi
    HOST_BYTES 0x8B, 0xC3               // +9  mov eax, ebx
    call _MsbPairText                   // +11 [ebp-12] := Name=Value
    HOST_BYTES 0x8B, 0x45, 0xF4         // +16 mov eax, [ebp-12]
    HOST_BYTES 0x8D, 0x55, 0xF0         // +19 lea edx, [ebp-16]
    call _MsbQuoted                     // +22
    HOST_BYTES 0x8B, 0x45, 0xF8         // +27 mov eax, [ebp-8]
    HOST_BYTES 0x8D, 0x55, 0xEC         // +30 lea edx, [ebp-20]
    call _MsbUpper                      // +33
    HOST_BYTES 0x8B, 0x45, 0xF0         // +38 mov eax, [ebp-16]
    HOST_BYTES 0x8B, 0x55, 0xEC         // +41 mov edx, [ebp-20]
    HOST_BYTES 0x8D, 0x4D, 0xE8         // +44 lea ecx, [ebp-24]
    call _MsbJoin                       // +47
    HOST_BYTES 0x8B, 0xC3               // +52 mov eax, ebx
    HOST_BYTES 0x8B, 0x55, 0xF8         // +54 mov edx, [ebp-8]
    HOST_BYTES 0x8D, 0x4D, 0xE4         // +57 lea ecx, [ebp-28]
    call _MsbNodePath                   // +60
    HOST_BYTES 0x8B, 0x45, 0xE4         // +65 mov eax, [ebp-28]
    HOST_BYTES 0x8B, 0x55, 0xE8         // +68 mov edx, [ebp-24]
    HOST_BYTES 0x8D, 0x4D, 0xE0         // +71 lea ecx, [ebp-32]
    call _MsbJoin                       // +74
    HOST_BYTES 0x8B, 0x45, 0xE0         // +79 mov eax, [ebp-32]
    HOST_BYTES 0x8D, 0x55, 0xDC         // +82 lea edx, [ebp-36]
    call _MsbQuoted                     // +85
    HOST_BYTES 0x8B, 0x45, 0xFC         // +90 mov eax, [ebp-4]
    HOST_BYTES 0x8D, 0x55, 0xD8         // +93 lea edx, [ebp-40]
    call _MsbUpper                      // +96
    HOST_BYTES 0xFF, 0x75, 0xD8         // +101 push [ebp-40]
    HOST_BYTES 0x8B, 0x4D, 0xDC         // +104 mov ecx, [ebp-36]
    HOST_BYTES 0x8B, 0xD7               // +107 mov edx, edi
    HOST_BYTES 0x8B, 0xC3               // +109 mov eax, ebx
    call _MsbCheckAndWarn               // +111
    .if (. - _StandInAddPropertyWarnSite) != 116
    .error "AddProperty warning call must end at +116"
    .endif
    push dword ptr [ebp-8]
    mov ecx, [ebp-4]
    mov edx, edi
    mov eax, ebx
    call _MsbAddPropertyChild
    mov esi, eax
    lea eax, [ebp-40]
    mov edx, 8
    call _MsbClearLocals
    mov eax, esi
    pop edi
    pop esi
    pop ebx
    mov esp, ebp
    pop ebp
    ret 4
STANDIN_ROUTINE_END Msbnodes_TPropertyGroup_AddProperty
