// TComponentRoot.GetRootStream as the host has it: a new memory stream goes into the root's field
// at 0x48, the root is written into it inside a try/finally, the field is cleared and the stream
// returned. The writer (RootWriteRoot) sees the stream in that field and writes only a short root.
#include "standin/kit/Routine.inc"

// function GetRootStream(Self: EAX): TStream
STANDIN_ROUTINE Componentdesigner_TComponentRoot_GetRootStream
    HOST_BYTES 0x55                     // push ebp
    HOST_BYTES 0x8B, 0xEC               // mov ebp, esp
    HOST_BYTES 0x51                     // push ecx
    HOST_BYTES 0x53                     // push ebx
    HOST_BYTES 0x89, 0x45, 0xFC         // mov [ebp-4], eax
    call _RootNewStream
    .globl _StandInRootStreamSite
_StandInRootStreamSite:
    HOST_BYTES 0x8B, 0xD8               // +0  mov ebx, eax
    HOST_BYTES 0x8B, 0x45, 0xFC         // +2  mov eax, [ebp-4]
    HOST_BYTES 0x89, 0x98               // +5  mov [eax+48h], ebx
    .long 0x48
    HOST_BYTES 0x33, 0xC9               // +11 xor ecx, ecx
    HOST_BYTES 0x55                     // +13 push ebp
    .byte 0x68                          // +14 push offset finally handler
    .long _DesignIdeFrameHandler
    HOST_BYTES 0x64, 0xFF, 0x31         // +19 push dword ptr fs:[ecx]
    HOST_BYTES 0x64, 0x89, 0x21         // +22 mov fs:[ecx], esp
    HOST_BYTES 0x8B, 0xD3               // +25 mov edx, ebx
    HOST_BYTES 0x8B, 0x45, 0xFC         // +27 mov eax, [ebp-4]
    .byte 0xE8                          // +30 call RootWriteRoot
    .long _RootWriteRoot - . - 4
    HOST_BYTES 0x33, 0xC0               // +35 xor eax, eax
    HOST_BYTES 0x5A                     // pop edx
    HOST_BYTES 0x59, 0x59               // pop ecx; pop ecx
    HOST_BYTES 0x64, 0x89, 0x10         // mov fs:[eax], edx
    HOST_BYTES 0x8B, 0x45, 0xFC         // mov eax, [ebp-4]   finally: the field cleared
    HOST_BYTES 0xC7, 0x80               // mov dword ptr [eax+48h], 0
    .long 0x48, 0
    HOST_BYTES 0x8B, 0xC3               // mov eax, ebx
    HOST_BYTES 0x5B                     // pop ebx
    HOST_BYTES 0x59                     // pop ecx
    HOST_BYTES 0x5D                     // pop ebp
    ret
STANDIN_ROUTINE_END Componentdesigner_TComponentRoot_GetRootStream

// The module's try/finally frames' handler: nothing to clean up on the way out (the exception
// goes on). DesignItems.S uses it too.
STANDIN_ROUTINE DesignIdeFrameHandler
    mov eax, 1                          // ExceptionContinueSearch
    ret
STANDIN_ROUTINE_END DesignIdeFrameHandler

// procedure SetCreateInfo(Self: EAX; const Value: EDX): its first 12 bytes are what the visual
// inheritance patch relies on.
STANDIN_ROUTINE Componentdesigner_TComponentRoot_SetCreateInfo
    HOST_BYTES 0x55                     // push ebp
    HOST_BYTES 0x89, 0xE5               // mov ebp, esp
    HOST_BYTES 0x6A, 0x00, 0x6A, 0x00, 0x6A, 0x00 // three zeroed locals
    HOST_BYTES 0x53, 0x56, 0x57         // push ebx; push esi; push edi
    call _RootSetCreateInfoBody
    pop edi
    pop esi
    pop ebx
    mov esp, ebp
    pop ebp
    ret
STANDIN_ROUTINE_END Componentdesigner_TComponentRoot_SetCreateInfo
