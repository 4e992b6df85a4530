// The compiler's generic instances, byte for byte where "Compiler.Generics.Inst" searches: the two
// instantiation routines, each with its linear search loop over one list of the owner record the
// owner variable points to (list A at 232, list B at 236), and InstanceReset, which removes the
// instances of a scope. A search that finds nothing appends a new instance at the link it ended on.
#include "standin/kit/Routine.inc"

// ---- InstantiateGenericA(Generic EAX, Args EDX, Scope ECX): the element of list A whose record ----
// holds Generic and whose comparison with Args answers non-zero; else a new one made in Scope.
STANDIN_ROUTINE InstantiateGenericA
    push ebx
    push esi
    push edi
    push ebp
    push ecx
    {load} mov esi, eax                         // the key
    {load} mov ebp, edx                         // the wanted arguments
    .globl _InstanceLoopA
_InstanceLoopA:
    mov edi, dword ptr [_GenericOwner]          // +0 8B 3D: the owner
    HOST_BYTES 0x81, 0xC7, 0xE8, 0x00, 0x00, 0x00   // +6 add edi,232: the link to the head
    HOST_BYTES 0xEB, 0x1D                       // +12 jmp +43
    HOST_BYTES 0x8B, 0x53, 0x04                 // +14 mov edx,[ebx+4]: the record
    HOST_BYTES 0x8B, 0x42, 0x14                 // +17 mov eax,[edx+20]: its generic
    HOST_BYTES 0x3B, 0xF0                       // +20 cmp esi,eax
    HOST_BYTES 0x75, 0x11                       // +22 jne +41
    push ebp                                    // +24
    HOST_BYTES 0x8B, 0xCE                       // +25 mov ecx,esi
    HOST_BYTES 0x8B, 0x52, 0x18                 // +27 mov edx,[edx+24]: its arguments
    call _CompareInstanceA                      // +30
    HOST_BYTES 0x85, 0xC0                       // +35 test eax,eax
    HOST_BYTES 0x74, 0x02                       // +37 jz +41
    HOST_BYTES 0xEB, 0x08                       // +39 jmp +49: found
    HOST_BYTES 0x8B, 0xFB                       // +41 mov edi,ebx: the element's Next is the link
    HOST_BYTES 0x8B, 0x1F                       // +43 mov ebx,[edi]
    HOST_BYTES 0x85, 0xDB                       // +45 test ebx,ebx
    HOST_BYTES 0x75, 0xDD                       // +47 jnz +14
    test ebx, ebx                               // +49
    jnz 1f
    {load} mov eax, esi
    {load} mov edx, ebp
    mov ecx, dword ptr [esp]
    call _NewInstanceA
    mov dword ptr [edi], eax                    // appended at the link the search ended on
    {load} mov ebx, eax
1:  pop ecx
    {load} mov eax, ebx
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END InstantiateGenericA

// ---- InstantiateGenericB(Key EAX, Scope EDX, Args ECX): the element of list B made in Scope for ----
// Key whose comparison with Args answers non-zero; else a new one.
STANDIN_ROUTINE InstantiateGenericB
    push ebx
    push esi
    push edi
    push ebp
    {load} mov edi, eax                         // the key
    {load} mov ebp, ecx                         // the wanted arguments
    push edx                                    // [esp]: the scope
    .globl _InstanceLoopB
_InstanceLoopB:
    mov esi, dword ptr [_GenericOwner]          // +0 8B 35: the owner
    HOST_BYTES 0x81, 0xC6, 0xEC, 0x00, 0x00, 0x00   // +6 add esi,236: the link to the head
    HOST_BYTES 0xEB, 0x29                       // +12 jmp +55
    HOST_BYTES 0x8B, 0x43, 0x08                 // +14 mov eax,[ebx+8]: its scope
    HOST_BYTES 0x3B, 0x04, 0x24                 // +17 cmp eax,[esp]
    HOST_BYTES 0x75, 0x1F                       // +20 jne +53
    HOST_BYTES 0x3B, 0x7B, 0x0C                 // +22 cmp edi,[ebx+12]: its key
    HOST_BYTES 0x75, 0x1A                       // +25 jne +53
    HOST_BYTES 0x8B, 0x57, 0x0C                 // +27 mov edx,[edi+12]
    push edx                                    // +30
    HOST_BYTES 0x8B, 0xD5                       // +31 mov edx,ebp
    HOST_BYTES 0x8B, 0x4B, 0x0C                 // +33 mov ecx,[ebx+12]
    HOST_BYTES 0x8B, 0x43, 0x10                 // +36 mov eax,[ebx+16]: its arguments
    HOST_BYTES 0x8B, 0x49, 0x0C                 // +39 mov ecx,[ecx+12]
    call _CompareInstanceB                      // +42
    HOST_BYTES 0x85, 0xC0                       // +47 test eax,eax
    HOST_BYTES 0x74, 0x02                       // +49 jz +53
    HOST_BYTES 0xEB, 0x08                       // +51 jmp +61: found
    HOST_BYTES 0x8B, 0xF3                       // +53 mov esi,ebx
    HOST_BYTES 0x8B, 0x1E                       // +55 mov ebx,[esi]
    HOST_BYTES 0x85, 0xDB                       // +57 test ebx,ebx
    HOST_BYTES 0x75, 0xD1                       // +59 jnz +14
    test ebx, ebx                               // +61
    jnz 1f
    {load} mov eax, edi
    mov edx, dword ptr [esp]
    {load} mov ecx, ebp
    call _NewInstanceB
    mov dword ptr [esi], eax
    {load} mov ebx, eax
1:  pop edx
    {load} mov eax, ebx
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END InstantiateGenericB

// ---- InstanceReset(Scope EAX): the instances of Scope removed from both lists when its symbol ----
// is of kind 0, 6 or 9 and the instances are not kept; answers how many were removed.
STANDIN_ROUTINE InstanceReset
    push ebx                                    // +0
    push esi                                    // +1
    {load} mov ebx, eax                         // +2 8B D8
    cmp byte ptr [_GenericInstancesKept], 0     // +4 80 3D
    HOST_BYTES 0x0F, 0x85                       // +11 jnz near: kept
    .long 2f - . - 4
    {load} xor ecx, ecx                         // +17 33 C9
    mov eax, dword ptr [ebx+4]                  // +19 8B 43 04: the scope's symbol
    test eax, eax                               // +22
    jz 3f                                       // +24
    mov dl, byte ptr [eax]                      // +26 8A 10: its kind
    test dl, dl                                 // +28
    HOST_BYTES 0x74, 0x0A                       // +30 jz +42
    HOST_BYTES 0x80, 0xFA, 0x06                 // +32 cmp dl,6
    HOST_BYTES 0x74, 0x05                       // +35 je +42
    HOST_BYTES 0x80, 0xFA, 0x09                 // +37 cmp dl,9
    jne 3f                                      // +40
    {load} mov eax, ebx                         // +42
    call _RemoveScopeInstances
    {load} mov ecx, eax
3:  {load} mov eax, ecx
    pop esi
    pop ebx
    ret
2:  {load} xor eax, eax                         // kept: nothing removed
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END InstanceReset
