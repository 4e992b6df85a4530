// The compiler's file tests and file search, byte for byte where the file-check patches (and the
// directory cache) search, working as the unpatched compiler: every question goes to the file system
// or to the IDE's file-system callbacks, and the age checks ask for every file.
// Register convention; EBX, ESI, EDI, EBP preserved.
#include "standin/kit/Routine.inc"

// ---- FileAge(Name: EAX): DOS date and time, 0 when the file does not exist ---------------------------
// With the IDE's callback table installed (FileSystemCallbacks), its procedure at $20 answers (stdcall,
// the name as its only argument); otherwise the compiler's own check of the file system.
STANDIN_ROUTINE FileAge
    push ebx                                    // +0 53
    push esi                                    // 56
    HOST_BYTES 0x83, 0xC4, 0xD0                 // +2 add esp,-48
    HOST_BYTES 0x8B, 0x15                       // +5 mov edx,[FileSystemCallbacks]
    .long _FileSystemCallbacks
    test edx, edx                               // +11 85 D2
    HOST_BYTES 0x74, 0x08                       // +13 jz +23
    push eax                                    // +15 50
    HOST_BYTES 0xFF, 0x52, 0x20                 // +16 call [edx+$20]
    HOST_BYTES 0xEB, 0x55                       // +19 jmp +106
    HOST_BYTES 0x8B, 0xC0                       // +21 (mov eax,eax)
    call _OwnFileAge                            // +23 the compiler's own check
    HOST_BYTES 0xEB, 0x4C                       // +28 jmp +106
    .fill 76, 1, 0xCC                           // +30
    HOST_BYTES 0x83, 0xC4, 0x30                 // +106 add esp,48
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END FileAge

// ---- FileExists(Name: EAX): Boolean ----------------------------------------------------------------
STANDIN_ROUTINE FileExists
    push ebx                                    // +0 53
    push esi                                    // 56
    {load} mov ebx, eax                         // 8B D8
    {load} mov eax, ebx                         // 8B C3
    call _FileAge                               // +6
    test eax, eax                               // +11
    HOST_BYTES 0x74, 0x07                       // +13 jz +22
    mov esi, 1                                  // +15
    HOST_BYTES 0xEB, 0x21                       // +20 jmp +55
    {load} xor esi, esi                         // +22
    HOST_BYTES 0xEB, 0x1F                       // +24 jmp +55
    .fill 29, 1, 0xCC                           // +26
    {load} mov eax, esi                         // +55
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END FileExists

// ---- AddMemoryFile(Name: EAX, Data: EDX, Size: ECX) -----------------------------------------------------
// A file the compiler holds in memory: a record (Next, Data, Size, then the name) put first into
// MemoryFiles.
STANDIN_ROUTINE AddMemoryFile
    push ebx
    push esi
    push edi
    push ebp
    {load} mov esi, eax
    {load} mov edi, edx
    {load} mov ebp, ecx
    {load} mov eax, esi
    call _NameSizeWithZero
    push eax
    add eax, 12
    call _AllocMemoryFile
    {load} mov ebx, eax
    pop ecx
    push esi
    push edi
    lea edi, [ebx+12]
    {load} mov edx, ecx
    shr ecx, 2
    rep movsd
    {load} mov ecx, edx
    .globl _AddMemoryFile_Tail
_AddMemoryFile_Tail:
    HOST_BYTES 0x83, 0xE1, 0x03                 // and ecx,3
    rep movsb                                   // F3 A4
    pop edi                                     // 5F
    pop esi                                     // 5E
    mov dword ptr [ebx+4], edi                  // 89 7B 04
    mov dword ptr [ebx+8], ebp                  // 89 6B 08
    HOST_BYTES 0x8B, 0x0D                       // mov ecx,[MemoryFiles]
    .long _MemoryFiles
    mov dword ptr [ebx], ecx                    // 89 0B
    HOST_BYTES 0x89, 0x1D                       // mov [MemoryFiles],ebx
    .long _MemoryFiles
    pop ebp                                     // 5D
    pop edi                                     // 5F
    pop esi                                     // 5E
    pop ebx                                     // 5B
    ret                                         // C3
STANDIN_ROUTINE_END AddMemoryFile

// ---- FileSearch(Dir: EAX, Kind: DL, Name: ECX; Result, Arg): DOS time or 0 ------------------------
// Result (260 bytes) is pushed first, Arg last; the routine removes both. Looks for Name (an absolute
// name alone; else in Dir, or along the kind's search list) through FileAge.
STANDIN_ROUTINE FileSearch
    push ebp                                    // 55
    {load} mov ebp, esp                         // 8B EC
    HOST_BYTES 0x81, 0xC4, 0xE4, 0xFE, 0xFF, 0xFF   // add esp,-284
    push ebx
    push esi
    push edi
    mov dword ptr [ebp-0x0C], ecx               // 89 4D F4 Name
    mov byte ptr [ebp-5], dl                    // 88 55 FB Kind
    mov dword ptr [ebp-4], eax                  // 89 45 FC Dir
    HOST_BYTES 0x83, 0x7D, 0xFC, 0x00           // cmp dword [ebp-4],0
    mov esi, dword ptr [ebp+0x0C]               // 8B 75 0C Result
    HOST_BYTES 0x74, 0x0C                       // jz +40
    mov eax, dword ptr [ebp-4]                  // 8B 45 FC
    push eax                                    // 50
    call _CheckSearchDir                        // E8 (stdcall)
    .fill 3, 1, 0x90
    push esi                                    // +42 Result
    mov ecx, dword ptr [ebp-0x0C]
    movzx edx, byte ptr [ebp-5]
    mov eax, dword ptr [ebp-4]
    call _SearchAlongPaths
    pop edi
    pop esi
    pop ebx
    {load} mov esp, ebp
    pop ebp
    ret 8
STANDIN_ROUTINE_END FileSearch

// ---- AddSearchPath(Kind: AL, Path: EDX): appends Path to the kind's list ------------------------------
STANDIN_ROUTINE AddSearchPath
    push ebx                                    // 53
    HOST_BYTES 0x81, 0xC4, 0xF4, 0xFD, 0xFF, 0xFF   // add esp,-524
    mov byte ptr [esp], al                      // 88 04 24
    lea eax, [esp+4]                            // 8D 44 24 04
    {load} mov ecx, eax                         // 8B C8
    {load} mov eax, edx                         // 8B C2
    {load} mov edx, ecx                         // 8B D1
    call _CopySearchPath                        // E8: EAX source, EDX 520-byte buffer
    movzx eax, byte ptr [esp]
    lea edx, [esp+4]
    call _AppendSearchPath
    add esp, 524
    pop ebx
    ret
STANDIN_ROUTINE_END AddSearchPath

// ---- ClearSearchPaths: frees every entry of the eight lists --------------------------------------------
STANDIN_ROUTINE ClearSearchPaths
    push ebx                                    // 53
    push esi                                    // 56
    push edi                                    // 57
    push ebp                                    // 55
    push ecx                                    // 51
    {load} mov edi, esp                         // 8B FC
    HOST_BYTES 0xBD                             // mov ebp,SearchLists
    .long _SearchLists
    mov byte ptr [edi], 0                       // C6 07 00
1:  cmp byte ptr [edi], 8                       // 80 3F 08
    jge 4f                                      // 7D
    movsx eax, byte ptr [edi]                   // 0F BE 07
    HOST_BYTES 0x8B, 0x74, 0x85, 0x00           // mov esi,[ebp+eax*4]
    test esi, esi                               // 85 F6
    jz 3f                                       // 74
    {load} mov ebx, esi                         // 8B DE
2:  mov esi, dword ptr [ebx]
    {load} mov eax, ebx
    call _FreeSearchEntry
    {load} mov ebx, esi
    test ebx, ebx
    jnz 2b
    movsx eax, byte ptr [edi]
    mov dword ptr [ebp+eax*4], 0
3:  inc byte ptr [edi]
    jmp 1b
4:  pop ecx
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END ClearSearchPaths

// ---- SourceOutdated(U: EAX, Files: EDX): Boolean -----------------------------------------------------
// Whether unit U must be compiled again: its main source is aged first, then every file it was built
// from (Files: records Next, then the name at +11) whose age is not below U.Time. A unit in the
// ModifiedUnits list (Next, then the unit at +8) is outdated at once.
STANDIN_ROUTINE SourceOutdated
    push ebx
    push esi
    push edi
    sub esp, 260                                // [esp]: the search result
    {load} mov ebx, eax
    {load} mov esi, edx
    call _MainSourceOutdated                    // EAX = U
    test eax, eax
    jnz 7f
    jmp 6f
5:  mov eax, dword ptr [_ModifiedUnits]
    test eax, eax
    jz 9f
8:  HOST_BYTES 0x39, 0x58, 0x08                 // -9 cmp [eax+8],ebx
    HOST_BYTES 0x0F, 0x84                       // je near: outdated
    .long 7f - (. + 4)
    .globl _SourceOutdated_Loop
_SourceOutdated_Loop:
    mov eax, dword ptr [eax]                    // +0 8B 00
    test eax, eax                               // 85 C0
    HOST_BYTES 0x75, 0xF1                       // +4 jnz -9
9:  test edx, edx                               // +6 85 D2
    HOST_BYTES 0x74, 0x3F                       // +8 jz +73
    push esp                                    // +10 the result buffer
    push 0                                      // 6A 00
    lea ecx, [edx+11]                           // 8D 4A 0B the file name
    {load} xor eax, eax                         // 33 C0 no directory
    mov dl, 3                                   // B2 03
    call _FileSearch                            // +20
    {load} mov edi, eax                         // +25 8B F8
    {load} cmp edi, dword ptr [ebx+0x18]        // 3B 7B 18 U.Time
    HOST_BYTES 0x72, 0x29                       // +30 jb +73
7:  mov eax, 1                                  // +32 outdated
    HOST_BYTES 0xE9                             // jmp near +83
    .long 10f - (. + 4)
    .fill 31, 1, 0xCC                           // +42
6:  test esi, esi                               // +73 the next file
    jz 11f
    {load} mov edx, esi
    mov esi, dword ptr [esi]
    jmp 5b
11: {load} xor eax, eax
10: add esp, 260
    pop edi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END SourceOutdated

// ---- FirstAge(Items: EAX, Arg: EDX): the first non-zero age along Items (Next at 0) ------------------
// Keeps asking the age of every item after the answer is known.
STANDIN_ROUTINE FirstAge
    push ebp
    {load} mov ebp, esp
    sub esp, 0x30
    push ebx
    push esi
    push edi
    mov dword ptr [ebp-0x28], edx
    {load} mov edi, eax
    {load} xor esi, esi
    .globl _FirstAge_Loop
_FirstAge_Loop:
    {load} xor ebx, ebx                         // +0 33 DB
    test ebx, ebx                               // 85 DB
    HOST_BYTES 0x0F, 0x84, 0x63, 0x01, 0x00, 0x00   // +4 jz +365 (the first item)
1:  mov edx, dword ptr [ebp-0x28]               // +10 8B 55 D8
    {load} mov eax, ebx                         // 8B C3
    call _ItemAge                               // +15
    test esi, esi                               // +20 85 F6
    HOST_BYTES 0x75, 0x1F                       // +22 jnz +55
    test eax, eax                               // +24 85 C0
    HOST_BYTES 0x74, 0x1B                       // +26 jz +55
    {load} mov esi, eax                         // +28 8B F0
    HOST_BYTES 0xEB, 0x17                       // +30 jmp +55
    .fill 23, 1, 0xCC                           // +32
    mov ebx, dword ptr [ebx]                    // +55 the next item
    test ebx, ebx
    HOST_BYTES 0x0F, 0x85                       // jnz near +10
    .long 1b - (. + 4)
    HOST_BYTES 0xE9                             // jmp near the exit
    .long 3f - (. + 4)
    .fill 295, 1, 0xCC                          // +70
    {load} mov ebx, edi                         // +365
    test ebx, ebx
    HOST_BYTES 0x0F, 0x85                       // jnz near +10
    .long 1b - (. + 4)
3:  {load} mov eax, esi
    pop edi
    pop esi
    pop ebx
    {load} mov esp, ebp
    pop ebp
    ret
STANDIN_ROUTINE_END FirstAge
