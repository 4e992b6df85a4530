// coreide140.bpl: the compiler's file-name callback, function(const S1, S2: string): Boolean, which
// compares the names through an inlined upper-casing comparison. The first 75 bytes are the ones
// the compiler-callback patch searches for; the temporaries are cleared in a try/finally frame.
// [ebp-4] S1, [ebp-8] S2, [ebp-0C] upper-cased S2, [ebp-10] upper-cased S1.
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE Codemgr_CompilerSameFileName
    HOST_BYTES 0x55                             // push ebp
    HOST_BYTES 0x8B, 0xEC                       // mov ebp, esp
    HOST_BYTES 0x83, 0xC4, 0xF0                 // add esp, -16
    HOST_BYTES 0x53                             // push ebx
    HOST_BYTES 0x33, 0xC9                       // xor ecx, ecx
    HOST_BYTES 0x89, 0x4D, 0xF4                 // mov [ebp-0C], ecx
    HOST_BYTES 0x89, 0x4D, 0xF0                 // mov [ebp-10], ecx
    HOST_BYTES 0x89, 0x55, 0xF8                 // mov [ebp-8], edx
    HOST_BYTES 0x89, 0x45, 0xFC                 // mov [ebp-4], eax
    HOST_BYTES 0x33, 0xC0                       // xor eax, eax
    HOST_BYTES 0x55                             // push ebp
    HOST_BYTES 0x68                             // push offset CbFinallyHandler
    .long CbFinallyHandler
    HOST_BYTES 0x64, 0xFF, 0x30                 // push dword ptr fs:[eax]
    HOST_BYTES 0x64, 0x89, 0x20                 // mov fs:[eax], esp
    HOST_BYTES 0x8D, 0x55, 0xF4                 // lea edx, [ebp-0C]
    HOST_BYTES 0x8B, 0x45, 0xF8                 // mov eax, [ebp-8]
    call _CbUpperCase                           // [ebp-0C] := UpperCase(S2)
    HOST_BYTES 0x8B, 0x45, 0xF4                 // mov eax, [ebp-0C]
    HOST_BYTES 0x50                             // push eax
    HOST_BYTES 0x8D, 0x55, 0xF0                 // lea edx, [ebp-10]
    HOST_BYTES 0x8B, 0x45, 0xFC                 // mov eax, [ebp-4]
    call _CbUpperCase                           // [ebp-10] := UpperCase(S1)
    HOST_BYTES 0x8B, 0x45, 0xF0                 // mov eax, [ebp-10]
    HOST_BYTES 0x5A                             // pop edx
    call _CbCompareStr                          // 0 when equal
    HOST_BYTES 0x85, 0xC0                       // test eax, eax
    HOST_BYTES 0x0F, 0x94, 0xC3                 // sete bl
    HOST_BYTES 0x33, 0xC0                       // xor eax, eax
    HOST_BYTES 0x5A                             // pop edx
    HOST_BYTES 0x59                             // pop ecx
    HOST_BYTES 0x59                             // pop ecx
    HOST_BYTES 0x64, 0x89, 0x10                 // mov fs:[eax], edx
    HOST_BYTES 0x68                             // push offset CbAfter
    .long CbAfter
CbFinally:
    HOST_BYTES 0x8D, 0x45, 0xF0                 // lea eax, [ebp-10]
    call _Rtl_UStrClr
    HOST_BYTES 0x8D, 0x45, 0xF4                 // lea eax, [ebp-0C]
    call _Rtl_UStrClr
    ret
CbFinallyHandler:
    HOST_BYTES 0xE9                             // jmp HandleFinally
    .long _CbHandleFinally - (. + 4)
    HOST_BYTES 0xEB                             // jmp CbFinally
    .byte CbFinally - (. + 1)
CbAfter:
    HOST_BYTES 0x8B, 0xC3                       // mov eax, ebx
    HOST_BYTES 0x5B                             // pop ebx
    HOST_BYTES 0x8B, 0xE5                       // mov esp, ebp
    HOST_BYTES 0x5D                             // pop ebp
    ret
STANDIN_ROUTINE_END Codemgr_CompilerSameFileName
