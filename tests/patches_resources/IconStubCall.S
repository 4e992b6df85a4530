// Calls IconPlanesAndBits with every register and the flags taken from IconStubIn, and stores
// what it leaves in IconStubOut (eax, ecx, edx, ebx, esi, edi, ebp, flags).
.intel_syntax noprefix
    .text
    .balign 16
    .globl _CallIconStub
_CallIconStub:
    pushad
    pushfd
    mov eax, [_IconStubIn]
    mov ecx, [_IconStubIn+4]
    mov edx, [_IconStubIn+8]
    mov ebx, [_IconStubIn+12]
    mov esi, [_IconStubIn+16]
    mov edi, [_IconStubIn+20]
    mov ebp, [_IconStubIn+24]
    push dword ptr [_IconStubIn+28]
    popfd
    call _IconPlanesAndBits
    pushfd
    pop dword ptr [_IconStubOut+28]
    mov [_IconStubOut], eax
    mov [_IconStubOut+4], ecx
    mov [_IconStubOut+8], edx
    mov [_IconStubOut+12], ebx
    mov [_IconStubOut+16], esi
    mov [_IconStubOut+20], edi
    mov [_IconStubOut+24], ebp
    popfd
    popad
    ret
