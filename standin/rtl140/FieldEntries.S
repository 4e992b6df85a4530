# Entries of TObject.FieldAddress (the Unicode-string overload) and Classes.InitInheritedComponent,
# register convention. Each begins as compiled host code does (push ebp; mov ebp,esp; push ebx;
# push esi: 5 bytes of whole instructions the decoder takes), then the stand-in's C++ does the
# work with EAX and EDX as they came.
.intel_syntax noprefix
.text
.globl _SysTObjectFieldAddress
_SysTObjectFieldAddress:
    push ebp
    .byte 0x8B, 0xEC          # mov ebp, esp
    push ebx
    push esi
    call _SysTObjectFieldAddressUnicode
    pop esi
    pop ebx
    pop ebp
    ret

.globl _ClassesInitInheritedComponent
_ClassesInitInheritedComponent:
    push ebp
    .byte 0x8B, 0xEC          # mov ebp, esp
    push ebx
    push esi
    call _StandInReadInheritedForms   # EAX Instance, EDX RootAncestor
    pop esi
    pop ebx
    pop ebp
    ret
