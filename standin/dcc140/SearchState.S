// The compiler entries around its search state, with prologues a trampoline can copy: the exported
// "SetCompState" and "KibitzGetValidSymbols", and the two routines that create output files through
// the IDE's file-system callbacks (+4 and +8 of the callback table), the second within $1000 bytes
// of the first.
#include "standin/kit/Routine.inc"

// ---- SetCompState(State) (C convention): the compiler's state word, set by the IDE ---------------
STANDIN_ROUTINE SetCompState
    push ebp                                    // 55
    {load} mov ebp, esp                         // 8B EC
    mov eax, dword ptr [ebp+8]                  // 8B 45 08
    mov dword ptr [_CompState], eax
    pop ebp
    ret
STANDIN_ROUTINE_END SetCompState

// ---- KibitzGetValidSymbols(Buffer, Size, Kind, Reserved) (stdcall): code insight's symbol list ------
// The units found along the kind's relative search paths, so the current directory shows.
STANDIN_ROUTINE KibitzGetValidSymbols
    push ebp                                    // 55
    {load} mov ebp, esp                         // 8B EC
    push ebx                                    // 53
    push esi                                    // 56
    push dword ptr [ebp+0x14]
    push dword ptr [ebp+0x10]
    push dword ptr [ebp+0x0C]
    push dword ptr [ebp+8]
    call _ValidSymbolsAlongRelativePaths        // stdcall, four parameters
    pop esi
    pop ebx
    pop ebp
    ret 16
STANDIN_ROUTINE_END KibitzGetValidSymbols

// ---- CreateOutputFile(Name: EAX): handle, -1 on failure -------------------------------------------
STANDIN_ROUTINE CreateOutputFile
    push ebx                                    // 53
    push esi                                    // 56
    push edi                                    // 57
    {load} mov esi, eax                         // 8B F0
    mov eax, dword ptr [_FileSystemCallbacks]   // A1 <variable>
    test eax, eax                               // 85 C0
    jz 1f                                       // 74
    push esi                                    // 56
    HOST_BYTES 0xFF, 0x50, 0x04                 // call [eax+4]
    jmp 2f
1:  {load} mov eax, esi
    call _OwnCreateFile
2:  pop edi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END CreateOutputFile

// ---- CreateOutputFile2(Name: EAX): handle, -1 on failure (the callback at +8) ------------------------
STANDIN_ROUTINE CreateOutputFile2
    push ebx                                    // 53
    push esi                                    // 56
    HOST_BYTES 0x81, 0xC4, 0xFC, 0xFE, 0xFF, 0xFF   // add esp,-260
    {load} mov esi, eax                         // 8B F0
    mov eax, dword ptr [_FileSystemCallbacks]   // A1 <variable>
    test eax, eax                               // 85 C0
    jz 1f                                       // 74
    push esi                                    // 56
    HOST_BYTES 0xFF, 0x50, 0x08                 // call [eax+8]
    jmp 2f
1:  {load} mov eax, esi
    call _OwnCreateFile
2:  add esp, 260
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END CreateOutputFile2
