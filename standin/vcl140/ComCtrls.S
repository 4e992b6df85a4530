// TListItems of the stand-in VCL, as far as item-data streaming goes: DefineProperties, and within
// 8 KiB after it the item-data reader as the host's compiler lays it out. The reader reads one
// byte of an item's data inside a protected block; data in the old format ends before that byte,
// so ReadBuffer raises EReadError there.
#include "standin/kit/Routine.inc"

// procedure TListItems.DefineProperties(Filer: TFiler): the anchor of the search.
STANDIN_ROUTINE Comctrls_TListItems_DefineProperties
    push ebp
    mov ebp, esp
    mov esp, ebp
    pop ebp
    ret
STANDIN_ROUTINE_END Comctrls_TListItems_DefineProperties

// The block's opening step (the host's reader prepares the item here).
STANDIN_ROUTINE Comctrls_ReadItemDataBegin
    ret
STANDIN_ROUTINE_END Comctrls_ReadItemDataBegin

// A frame handler that lets every exception pass (ExceptionContinueSearch).
STANDIN_ROUTINE Comctrls_ReadItemDataHandler
    mov eax, 1
    ret
STANDIN_ROUTINE_END Comctrls_ReadItemDataHandler

// The thunk through which the reader calls TStream.ReadBuffer (EAX stream, EDX buffer, ECX count).
STANDIN_ROUTINE Comctrls_ReadBufferThunk
    jmp dword ptr [_Comctrls_ReadBufferCell]
STANDIN_ROUTINE_END Comctrls_ReadBufferThunk

// function ReadItemData(Stream: TStream): Byte (EAX stream, result AL)
STANDIN_ROUTINE Comctrls_TListItems_ReadItemData
    push ebp
    mov ebp, esp
    add esp, -0x20
    push esi
    mov esi, eax
    mov [ebp-8], eax
    xor eax, eax
    push ebp
    push offset _Comctrls_ReadItemDataHandler
    push dword ptr fs:[eax]                // 64 FF 30
    mov fs:[eax], esp                      // 64 89 20
    mov eax, [ebp-8]                       // 8B 45 F8
    call _Comctrls_ReadItemDataBegin       // E8 rel32
    lea edx, [ebp-0x17]                    // 8D 55 E9
    mov ecx, 1                             // B9 01 00 00 00
    HOST_BYTES 0x8B, 0xC6                  // mov eax, esi
    call _Comctrls_ReadBufferThunk         // E8 rel32: the site's displacement at pattern offset 25
    xor eax, eax
    pop edx
    pop ecx
    pop ecx
    mov fs:[eax], edx
    movzx eax, byte ptr [ebp-0x17]
    pop esi
    mov esp, ebp
    pop ebp
    ret
STANDIN_ROUTINE_END Comctrls_TListItems_ReadItemData

    .data
    .balign 4
_Comctrls_ReadBufferCell:
    .long _Rtl_TStream_ReadBuffer
