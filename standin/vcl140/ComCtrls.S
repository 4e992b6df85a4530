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

// ---- TToolBar --------------------------------------------------------------------------------
// constructor TToolBar.Create(AOwner) (EAX class, DL alloc, ECX owner). The bar makes its 1 x 1
// face bitmap and sets it up: size, brush clBtnFace, fill; the stretch from "mov dl, 1" to the
// call after the fill (101 bytes) is the host's ToolBarBitmapSite.
STANDIN_ROUTINE Comctrls_TToolBar_Create
    push ebx
    push esi
    push edi
    push ebp
    mov ebp, edx                            // the allocation flag
    call _Comctrls_ToolBarCreateBegin       // the windowed control with its button list
    mov ebx, eax
    HOST_BYTES 0xB2, 0x01                   // +0  mov dl, 1
    HOST_BYTES 0xA1                         // +2  mov eax, [TBitmap class cell]
    .long _Comctrls_BitmapClassCell
    call _Graphics_TBitmap_Create           // +7  E8 rel32
    HOST_BYTES 0x8B, 0xF0                   // +12 mov esi, eax
    HOST_BYTES 0x89, 0xB3                   // +14 mov [ebx+FBitmap], esi
    .long 0x204
    HOST_BYTES 0x8B, 0xC6                   // +20 mov eax, esi
    HOST_BYTES 0xBA, 0x01, 0x00, 0x00, 0x00 // +22 mov edx, 1
    call _Graphics_TBitmap_SetWidth         // +27
    HOST_BYTES 0x8B, 0xC6                   // +32 mov eax, esi
    HOST_BYTES 0xBA, 0x01, 0x00, 0x00, 0x00 // +34 mov edx, 1
    call _Graphics_TBitmap_SetHeight        // +39
    HOST_BYTES 0x8B, 0xC6                   // +44 mov eax, esi
    call _Graphics_TBitmap_GetCanvas        // +46
    HOST_BYTES 0x8B, 0xF8                   // +51 mov edi, eax
    call _Graphics_TCanvas_GetBrush         // +53
    HOST_BYTES 0xBA, 0x0F, 0x00, 0x00, 0xFF // +58 mov edx, clBtnFace
    call _Graphics_TBrush_SetColor          // +63
    HOST_BYTES 0x6A, 0x01                   // +68 push 1 (bottom)
    HOST_BYTES 0x6A, 0x01                   // +70 push 1 (right)
    HOST_BYTES 0x6A, 0x00                   // +72 push 0 (top)
    HOST_BYTES 0x6A, 0x00                   // +74 push 0 (left)
    HOST_BYTES 0x8B, 0xD4                   // +76 mov edx, esp
    HOST_BYTES 0x8B, 0xC7                   // +78 mov eax, edi
    call _Graphics_TCanvas_FillRect         // +80
    HOST_BYTES 0x83, 0xC4, 0x10             // +85 add esp, 16
    HOST_BYTES 0x8B, 0xC3                   // +88 mov eax, ebx
    HOST_BYTES 0x8B, 0x93                   // +90 mov edx, [ebx+FBitmap]
    .long 0x204
    call _Comctrls_TToolBar_BitmapReady     // +96 E8 rel32 (operand +97..+100)
    HOST_BYTES 0x8B, 0xC3                   // +101 mov eax, ebx: the first instruction after the site
    mov edx, ebp
    call _Comctrls_ToolBarCreateEnd
    mov eax, ebx
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END Comctrls_TToolBar_Create

// The destructor's opening step: BeforeDestruction with EAX and EDX kept.
STANDIN_ROUTINE Comctrls_ToolBarDestroyBegin
    push eax
    push edx
    push ecx
    call _Rtl_BeforeDestruction
    pop ecx
    pop edx
    pop eax
    ret
STANDIN_ROUTINE_END Comctrls_ToolBarDestroyBegin

// destructor TToolBar.Destroy (EAX self, DL outermost): frees the button list, then the face
// bitmap (the second free, ToolBarFreeSite +28), then the windowed control.
STANDIN_ROUTINE Comctrls_TToolBar_Destroy
    push ebx
    push esi
    HOST_BYTES 0x57                         // +0 push edi
    HOST_BYTES 0x55                         // +1 push ebp
    call _Comctrls_ToolBarDestroyBegin      // +2
    HOST_BYTES 0x8B, 0xDA                   // +7 mov ebx, edx
    HOST_BYTES 0x8B, 0xE8                   // +9 mov ebp, eax
    HOST_BYTES 0x8B, 0x85                   // +11 mov eax, [ebp+FButtons]
    .long 0x200
    call _Rtl_TObject_Free                  // +17
    HOST_BYTES 0x8B, 0x85                   // +22 mov eax, [ebp+FBitmap]
    .long 0x204
    call _Rtl_TObject_Free                  // +28 (operand +29, next +33)
    mov eax, ebp
    mov edx, ebx
    call _Comctrls_ToolBarDestroyEnd
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END Comctrls_TToolBar_Destroy

    .data
    .balign 4
_Comctrls_BitmapClassCell:
    .long _VclVmt_TBitmap
