// The compiler's package list: its variables and the seven routines the package patch searches for,
// in this order in the module (each is searched from the one before), in the compiler's register
// convention. Layouts and the routines' contracts: delphi/DccStructs.h. The loader and the
// comparisons are in Packages.cpp.
#include "standin/kit/Routine.inc"

    .data
    .balign 4
    .globl _PackageListHead, _PackageListTail, _PackageInternalErrorProc
_PackageListHead:          .long 0
_PackageListTail:          .long 0
_PackageInternalErrorProc: .long _PackageInternalError
_PackageEmptyListMessage:  .asciz "RemovePackage: the package list is empty"

// FindPackage(Name: EAX): the first package named Name (a leading "." skipped), nil for nil.
STANDIN_ROUTINE FindPackage
    push ebx                                    // +0 53
    push esi                                    // +1 56
    {load} test eax, eax                        // +2 85 C0
    HOST_BYTES 0x75, 0x05                       // +4 jnz +11
    {load} xor eax, eax                         // +6 33 C0
    pop esi                                     // +8 5E
    pop ebx                                     // +9 5B
    ret                                         // +10 C3
    {load} mov esi, eax                         // +11 8B F0: the name
    {load} xor eax, eax                         // +13 33 C0
    HOST_BYTES 0x8A, 0x06                       // +15 mov al, [esi]
    HOST_BYTES 0x83, 0xF8, 0x2E                 // +17 cmp eax, '.'
    HOST_BYTES 0x75, 0x01                       // +20 jne +23
    inc esi                                     // +22 46
    HOST_BYTES 0x8B, 0x1D                       // +23 mov ebx, [PackageListHead]
    .long _PackageListHead
    {load} test ebx, ebx                        // +29 85 DB
    HOST_BYTES 0x74, 0x1C                       // +31 jz +61: empty list
    {load} mov eax, esi                         // +33 8B C6
    HOST_BYTES 0xB1, 0xFF                       // +35 mov cl, 255
    HOST_BYTES 0x8D, 0x93, 0x2A, 0x02, 0x00, 0x00 // +37 lea edx, [ebx+554]: the package's name
    HOST_BYTES 0x0F, 0xB6, 0xC9                 // +43 movzx ecx, cl: at most 255 bytes
    call _PackageNameCompare                    // +46 E8 rel32
    {load} test eax, eax                        // +51 85 C0
    HOST_BYTES 0x74, 0x0B                       // +53 jz +66: found
    HOST_BYTES 0x8B, 0x1B                       // +55 mov ebx, [ebx]: Next
    {load} test ebx, ebx                        // +57 85 DB
    HOST_BYTES 0x75, 0xE4                       // +59 jnz +33
    {load} xor eax, eax                         // +61 33 C0
    pop esi                                     // +63 5E
    pop ebx                                     // +64 5B
    ret                                         // +65 C3
    {load} mov eax, ebx                         // +66 8B C3
    pop esi                                     // +68 5E
    pop ebx                                     // +69 5B
    ret                                         // +70 C3
STANDIN_ROUTINE_END FindPackage

// RemovePackage(Package: EAX, KeepRecord: EDX): Boolean. Unlinks the package, keeps the tail
// right, frees the record unless KeepRecord; False when it is not in the list. An empty list is
// reported through InternalErrorProc.
STANDIN_ROUTINE RemovePackage
    push ebx                                    // +0 53
    push esi                                    // +1 56
    {load} mov ebx, edx                         // +2 8B DA: KeepRecord
    {load} mov esi, eax                         // +4 8B F0: the package
    HOST_BYTES 0x83, 0x3D                       // +6 cmp dword ptr [PackageListHead], 0
    .long _PackageListHead
    .byte 0x00
    HOST_BYTES 0x75, 0x17                       // +13 jnz +38
    HOST_BYTES 0x68                             // +15 push offset message
    .long _PackageEmptyListMessage
    push esi                                    // +20 56
    HOST_BYTES 0xFF, 0x15                       // +21 call [InternalErrorProc]
    .long _PackageInternalErrorProc
    HOST_BYTES 0x83, 0xC4, 0x08                 // +27 add esp, 8
    {load} xor eax, eax                         // +30 33 C0
    pop esi                                     // +32 5E
    pop ebx                                     // +33 5B
    ret                                         // +34 C3
    HOST_BYTES 0x8D, 0x40, 0x00                 // +35 lea eax, [eax+0]: filler
    HOST_BYTES 0xBA                             // +38 mov edx, offset PackageListHead: the link
    .long _PackageListHead
    {load} xor ecx, ecx                         // +43 33 C9: the package before (nil: none)
1:  HOST_BYTES 0x8B, 0x02                       // +45 mov eax, [edx]
    {load} test eax, eax                        // +47 85 C0
    HOST_BYTES 0x74, 0x2F                       // +49 jz +98: not in the list
    {load} cmp eax, esi                         // +51 3B C6
    HOST_BYTES 0x74, 0x06                       // +53 je +61
    {load} mov ecx, eax                         // +55 8B C8
    {load} mov edx, eax                         // +57 8B D0: its Next (offset 0) is the next link
    HOST_BYTES 0xEB, 0xF0                       // +59 jmp +45
    HOST_BYTES 0x8B, 0x06                       // +61 mov eax, [esi]
    HOST_BYTES 0x89, 0x02                       // +63 mov [edx], eax
    HOST_BYTES 0x3B, 0x35                       // +65 cmp esi, [PackageListTail]
    .long _PackageListTail
    HOST_BYTES 0x75, 0x06                       // +71 jne +79
    HOST_BYTES 0x89, 0x0D                       // +73 mov [PackageListTail], ecx
    .long _PackageListTail
    {load} test ebx, ebx                        // +79 85 DB
    HOST_BYTES 0x75, 0x07                       // +81 jnz +90
    {load} mov eax, esi                         // +83 8B C6
    call _FreePackageRecord                     // +85 E8 rel32
    HOST_BYTES 0xB8, 0x01, 0x00, 0x00, 0x00     // +90 mov eax, 1
    pop esi                                     // +95 5E
    pop ebx                                     // +96 5B
    ret                                         // +97 C3
    {load} xor eax, eax                         // +98 33 C0
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END RemovePackage

// ClearPackages: every package removed (and freed) through RemovePackage, head first.
STANDIN_ROUTINE ClearPackages
    push ebx                                    // +0 53
    push esi                                    // +1 56
    HOST_BYTES 0xBE                             // +2 mov esi, offset PackageListTail
    .long _PackageListTail
    HOST_BYTES 0xBB                             // +7 mov ebx, offset PackageListHead
    .long _PackageListHead
    HOST_BYTES 0xEB, 0x07                       // +12 jmp +21
    {load} xor edx, edx                         // +14 33 D2: KeepRecord False
    call _RemovePackage                         // +16 E8 rel32
    HOST_BYTES 0x8B, 0x03                       // +21 mov eax, [ebx]
    {load} test eax, eax                        // +23 85 C0
    HOST_BYTES 0x75, 0xF3                       // +25 jnz +14
    HOST_BYTES 0x89, 0x06                       // +27 mov [esi], eax
    pop esi                                     // +29 5E
    pop ebx                                     // +30 5B
    ret                                         // +31 C3
STANDIN_ROUTINE_END ClearPackages

// FindUsablePackage(Name: EAX): the first package named Name not flagged unusable. The jump at +41
// ends the search at a package of that name that is flagged unusable (answering nil).
STANDIN_ROUTINE FindUsablePackage
    push ebx                                    // +0 53
    push esi                                    // +1 56
    push edi                                    // +2 57
    {load} test eax, eax                        // +3 85 C0
    HOST_BYTES 0x75, 0x07                       // +5 jnz +14
    {load} xor eax, eax                         // +7 33 C0
    HOST_BYTES 0xE9, 0x2C, 0x00, 0x00, 0x00     // +9 jmp +58
    {load} mov esi, eax                         // +14 8B F0: the name
    HOST_BYTES 0xEB, 0x2C                       // +16 jmp +62
    {load} mov eax, esi                         // +18 8B C6
    HOST_BYTES 0x8D, 0x93, 0x2A, 0x02, 0x00, 0x00 // +20 lea edx, [ebx+554]
    call _CompareName                           // +26 E8 rel32
    {load} test eax, eax                        // +31 85 C0
    HOST_BYTES 0x75, 0x0F                       // +33 jnz +50: another name
    HOST_BYTES 0xF6, 0x43, 0x10, 0x04           // +35 test byte ptr [ebx+16], 4
    HOST_BYTES 0x74, 0x05                       // +39 jz +46: usable
    HOST_BYTES 0xE9, 0x0A, 0x00, 0x00, 0x00     // +41 jmp +56: unusable, nil
    {load} mov eax, ebx                         // +46 8B C3
    HOST_BYTES 0xEB, 0x08                       // +48 jmp +58
    HOST_BYTES 0x8B, 0x1B                       // +50 mov ebx, [ebx]
    {load} test ebx, ebx                        // +52 85 DB
    HOST_BYTES 0x75, 0xDA                       // +54 jnz +18
    {load} xor eax, eax                         // +56 33 C0
    pop edi                                     // +58 5F
    pop esi                                     // +59 5E
    pop ebx                                     // +60 5B
    ret                                         // +61 C3
    HOST_BYTES 0x8B, 0x1D                       // +62 mov ebx, [PackageListHead]
    .long _PackageListHead
    HOST_BYTES 0xEB, 0xEE                       // +68 jmp +52
STANDIN_ROUTINE_END FindUsablePackage

// FindContainingPackage(UnitName: EAX, Entry: EDX): the first usable package holding the unit;
// its entry stored at Entry (nil when none) unless Entry is nil.
STANDIN_ROUTINE FindContainingPackage
    push ebx                                    // +0 53
    push esi                                    // +1 56
    push edi                                    // +2 57
    push ebp                                    // +3 55
    {load} mov edi, eax                         // +4 8B F8: the unit name
    HOST_BYTES 0xBD                             // +6 mov ebp, offset PackageListHead
    .long _PackageListHead
    HOST_BYTES 0x83, 0x7D, 0x00, 0x00           // +11 cmp dword ptr [ebp+0], 0
    jz .LContainsEmpty                          // +15 74 rel8
    push edx                                    // +17 52
    HOST_BYTES 0x8B, 0x5D, 0x00                 // +18 mov ebx, [ebp+0]
.LContainsPackage:
    HOST_BYTES 0xF6, 0x43, 0x10, 0x04           // +21 test byte ptr [ebx+16], 4
    jnz .LContainsNextPackage                   // +25: not to be used
    HOST_BYTES 0x8B, 0x73, 0x0C                 // +27 mov esi, [ebx+12]: its contains list
    {load} test esi, esi                        // +30 85 F6
    jz .LContainsNextPackage                    // +32
.LContainsEntry:
    {load} mov eax, edi                         // +34 8B C7
    HOST_BYTES 0xB1, 0xFF                       // +36 mov cl, 255
    HOST_BYTES 0x8D, 0x56, 0x38                 // +38 lea edx, [esi+56]: the entry's unit name
    HOST_BYTES 0x0F, 0xB6, 0xC9                 // +41 movzx ecx, cl
    call _PackageNameCompare                    // +44 E8 rel32
    {load} test eax, eax                        // +49 85 C0
    jz .LContainsFound                          // +51
    HOST_BYTES 0x8B, 0x36                       // +53 mov esi, [esi]
    {load} test esi, esi                        // +55 85 F6
    jnz .LContainsEntry                         // +57
.LContainsNextPackage:
    HOST_BYTES 0x8B, 0x1B                       // +59 mov ebx, [ebx]
    {load} test ebx, ebx                        // +61 85 DB
    jnz .LContainsPackage                       // +63
    {load} xor esi, esi                         // +65 33 F6: no entry (EBX is nil)
.LContainsFound:
    pop edx                                     // +67 5A
    {load} test edx, edx                        // +68 85 D2
    jz 1f                                       // +70
    HOST_BYTES 0x89, 0x32                       // +72 mov [edx], esi
1:  {load} mov eax, ebx                         // +74 8B C3
    pop ebp                                     // +76 5D
    pop edi                                     // +77 5F
    pop esi                                     // +78 5E
    pop ebx                                     // +79 5B
    ret                                         // +80 C3
.LContainsEmpty:
    {load} xor ebx, ebx                         // +81 33 DB
    {load} xor esi, esi                         // +83 33 F6
    push edx                                    // +85 52
    jmp .LContainsFound                         // +86
STANDIN_ROUTINE_END FindContainingPackage

// FindContainingPackageElsewhere(Package: EAX, UnitName: EDX): the first usable package other than
// Package and the packages of Package's name that holds the unit, nil when none. The names are
// compared at +42 (the name-comparison site) without case, at most 272 bytes.
STANDIN_ROUTINE FindContainingPackageElsewhere
    push ebx                                    // +0 53
    push esi                                    // +1 56
    push edi                                    // +2 57
    push ebp                                    // +3 55
    HOST_BYTES 0x83, 0xC4, 0xF8                 // +4 add esp, -8
    HOST_BYTES 0x89, 0x04, 0x24                 // +7 mov [esp], eax: the package
    {load} xor eax, eax                         // +10 33 C0
    HOST_BYTES 0x89, 0x44, 0x24, 0x04           // +12 mov [esp+4], eax: the result
    {load} mov esi, edx                         // +16 8B F2: the unit name
    HOST_BYTES 0xBD, 0x01, 0x00, 0x00, 0x00     // +18 mov ebp, 1: names compared without case
    HOST_BYTES 0x8B, 0x3D                       // +23 mov edi, [PackageListHead]
    .long _PackageListHead
    jmp .LElsewhereTest                         // +29
.LElsewherePackage:
    HOST_BYTES 0xF6, 0x47, 0x10, 0x04           // +31 test byte ptr [edi+16], 4
    jnz .LElsewhereNext                         // +35
    HOST_BYTES 0x3B, 0x3C, 0x24                 // +37 cmp edi, [esp]
    je .LElsewhereNext                          // +40
    push ebp                                    // +42 55: the name-comparison site
    HOST_BYTES 0x8D, 0x8F, 0x2A, 0x02, 0x00, 0x00 // lea ecx, [edi+554]
    push ecx                                    // 51
    HOST_BYTES 0x8B, 0x4C, 0x24, 0x08           // mov ecx, [esp+8]: the package
    HOST_BYTES 0x81, 0xC1, 0x2A, 0x02, 0x00, 0x00 // add ecx, 554
    push ecx                                    // 51
    HOST_BYTES 0x68, 0x10, 0x01, 0x00, 0x00     // push 272
    call _ComparePackageNames                   // E8 rel32 (cdecl)
    HOST_BYTES 0x83, 0xC4, 0x10                 // add esp, 16
    {load} test eax, eax
    jz .LElsewhereNext                          // the same name: not elsewhere
    HOST_BYTES 0x8B, 0x5F, 0x0C                 // mov ebx, [edi+12]
    jmp .LElsewhereEntryTest
.LElsewhereEntry:
    {load} mov eax, esi
    HOST_BYTES 0xB1, 0xFF                       // mov cl, 255
    HOST_BYTES 0x8D, 0x53, 0x38                 // lea edx, [ebx+56]
    HOST_BYTES 0x0F, 0xB6, 0xC9                 // movzx ecx, cl
    call _PackageNameCompare
    {load} test eax, eax
    jz .LElsewhereFound
    HOST_BYTES 0x8B, 0x1B                       // mov ebx, [ebx]
.LElsewhereEntryTest:
    {load} test ebx, ebx
    jnz .LElsewhereEntry
.LElsewhereNext:
    HOST_BYTES 0x8B, 0x3F                       // mov edi, [edi]
.LElsewhereTest:
    {load} test edi, edi
    jnz .LElsewherePackage
    jmp .LElsewhereDone
.LElsewhereFound:
    HOST_BYTES 0x89, 0x7C, 0x24, 0x04           // mov [esp+4], edi
.LElsewhereDone:
    HOST_BYTES 0x8B, 0x44, 0x24, 0x04           // mov eax, [esp+4]
    HOST_BYTES 0x83, 0xC4, 0x08                 // add esp, 8
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END FindContainingPackageElsewhere
