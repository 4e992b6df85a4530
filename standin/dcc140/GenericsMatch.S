// The linker's generics matching, byte for byte where "Compiler.Linker.GenericsMatch" searches: its
// small allocator (down from a top towards a limit, the slow routine below the limit), the table of
// 256 chains selected by a symbol's NameHashByte, the chain selection that looks a symbol up and
// appends it when asked to, and the two passes over all chains. A chain entry (20 bytes): +0 Next,
// +4 Symbol, +8 compares, +12 the symbol's scope, +16 the entry it matches (the first entry of
// the same name in its chain).
#include "standin/kit/Routine.inc"

// ---- LinkerAlloc(Size EAX): Size bytes, asserted a multiple of 4 --------------------------------
STANDIN_ROUTINE LinkerAlloc
    push ebx                                    // +0
    {load} mov ebx, eax                         // +1 8B D8
    test bl, 3                                  // +3 F6 C3 03
    HOST_BYTES 0x74, 0x17                       // +6 jz +31
    push offset _LinkerAssertLine               // +8
    push offset _LinkerAssertFile               // +13
    push offset _LinkerAssertText               // +18
    call _LinkerAssert                          // +23 (C convention)
    add esp, 12                                 // +28
    mov eax, dword ptr [_LinkerTop]             // +31 A1, the top at +32
    {load} sub eax, ebx                         // +36 2B C3
    cmp eax, dword ptr [_LinkerLimit]           // +38 3B 05, the limit at +40
    HOST_BYTES 0x72, 0x09                       // +44 jb +55
    mov dword ptr [_LinkerTop], eax             // +46 A3
    pop ebx
    ret                                         // +52
    pop ebx                                     // +53 (not reached)
    ret
    {load} mov eax, ebx                         // +55
    call _LinkerAllocSlow                       // +57
    pop ebx
    ret                                         // +63
STANDIN_ROUTINE_END LinkerAlloc

// ---- LinkerAllocTable: the table of 256 chain heads -------------------------------------------
STANDIN_ROUTINE LinkerAllocTable
    HOST_BYTES 0xB8, 0x00, 0x04, 0x00, 0x00     // +0 mov eax,$400
    call _LinkerAllocZeroed                     // +5
    mov dword ptr [_LinkerMatchTable], eax      // +10 A3
    ret                                         // +15
STANDIN_ROUTINE_END LinkerAllocTable

// ---- LinkerEnsureTable(Symbol EAX): the table made when there is none; answers the symbol ----
STANDIN_ROUTINE LinkerEnsureTable
    cmp dword ptr [_LinkerMatchTable], 0
    jne 1f
    push eax
    call _LinkerAllocTable
    pop eax
1:  ret
STANDIN_ROUTINE_END LinkerEnsureTable

// ---- LinkerSelectMatch(Symbol EAX): the symbol's chain entry; when there is none, a new entry --
// appended to its chain while the linker collects symbols (LinkerMatchMode <> 0), else nil.
STANDIN_ROUTINE LinkerSelectMatch
    push ebx                                    // +0
    push esi
    push edi
    push ebp
    {load} mov edi, eax                         // +4 8B F8
    {load} mov eax, edi                         // +6 8B C7
    call _LinkerEnsureTable                     // +8
    call _LinkerMatchMode                       // +13
    movzx esi, byte ptr [edi+2]                 // +18 0F B6 77 02: NameHashByte
    shl esi, 2                                  // +22 C1 E6 02
    {load} mov ebp, eax                         // +25 8B E8
    add esi, dword ptr [_LinkerMatchTable]      // +27 03 35
    HOST_BYTES 0xEB, 0x1A                       // +33 jmp +61
    STANDIN_COUNT LinkerChainSteps              // +35
    {load} cmp edi, dword ptr [ebx+4]
    je 4f
    {load} mov esi, ebx                         // the link: the entry's Next
    jmp 5f
4:  {load} mov eax, ebx
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret
    .byte 0xCC, 0xCC, 0xCC
5:  mov ebx, dword ptr [esi]                    // +61
    test ebx, ebx
    HOST_BYTES 0x75, 0xE0                       // jnz +35
    test ebp, ebp
    jz 6f
    mov eax, 20
    call _LinkerAlloc
    mov dword ptr [eax+4], edi
    {load} xor ecx, ecx
    mov dword ptr [eax], ecx
    mov dword ptr [eax+8], ecx
    mov dword ptr [eax+12], ecx
    mov dword ptr [eax+16], ecx
    mov dword ptr [esi], eax
    jmp 7f
6:  {load} xor eax, eax
7:  pop ebp
    pop edi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END LinkerSelectMatch

// ---- LinkerMatchGenerics: every entry's scope noted, then each entry matched to the first -----
// entry of the same name in its chain.
STANDIN_ROUTINE LinkerMatchGenerics
    push ebx
    push esi
    push edi
    {load} xor esi, esi
    {load} xor edx, edx
1:  mov eax, dword ptr [_LinkerMatchTable]      // -21
    mov eax, dword ptr [eax+edx*4]
    test eax, eax
    HOST_BYTES 0x74, 0x15                       // jz: the next chain
2:  mov ecx, dword ptr [eax+4]                  // -9 the symbol
    mov dword ptr [eax+16], eax                 // matches itself so far
    mov dword ptr [eax+8], esi                  // no compares yet
    .globl _LinkerMatchGenerics_Loop1
_LinkerMatchGenerics_Loop1:
    mov ecx, dword ptr [ecx+4]                  // +0 8B 49 04: its scope
    mov dword ptr [eax+12], ecx                 // +3
    mov eax, dword ptr [eax]                    // +6
    test eax, eax                               // +8
    HOST_BYTES 0x75, 0xEB                       // +10 jnz -9
    inc edx                                     // +12
    HOST_BYTES 0x81, 0xFA, 0x00, 0x01, 0x00, 0x00   // +13 cmp edx,$100
    HOST_BYTES 0x7C, 0xD6                       // +19 jl -21
    {load} xor edi, edi
    mov eax, dword ptr [_LinkerMatchTable]      // -54
    mov esi, dword ptr [eax+edi*4]
    test esi, esi
    HOST_BYTES 0x74, 0x3C                       // jz +18
    mov ebx, dword ptr [esi]                    // -42
    HOST_BYTES 0x83, 0xFB, 0x00                 // cmp ebx,0
    HOST_BYTES 0x74, 0x2F                       // jz +12
    add dword ptr [ebx+8], 1                    // -35
    mov eax, dword ptr [esi+4]
    mov edx, dword ptr [ebx+4]
    {load} cmp eax, edx
    HOST_BYTES 0x74, 0x1B                       // jz +6: the same symbol
    HOST_BYTES 0x05, 0x1E, 0x00, 0x00, 0x00     // add eax,30: the names
    add edx, 30
    call _LinkerSameName
    test al, al
    HOST_BYTES 0x74, 0x0A                       // jz +6
    {load} mov eax, ebx
    {load} mov edx, esi
    .globl _LinkerMatchGenerics_Loop2
_LinkerMatchGenerics_Loop2:
    mov ecx, dword ptr [edx+16]                 // +0 8B 4A 10
    mov dword ptr [eax+16], ecx                 // +3
    mov ebx, dword ptr [ebx]                    // +6
    test ebx, ebx                               // +8
    HOST_BYTES 0x75, 0xD1                       // +10 jnz -35
    mov esi, dword ptr [esi]                    // +12
    test esi, esi
    HOST_BYTES 0x75, 0xC4                       // +16 jnz -42
    inc edi                                     // +18
    HOST_BYTES 0x81, 0xFF, 0x00, 0x01, 0x00, 0x00   // +19 cmp edi,$100
    HOST_BYTES 0x7C, 0xAF                       // +25 jl -54
    pop edi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END LinkerMatchGenerics
