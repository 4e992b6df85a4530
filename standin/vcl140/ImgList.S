// TCustomImageList of the stand-in VCL: Initialize and Destroy as the host's compiler lays them
// out around the work bitmap (field 0x54) and the second bitmap (0x58).
#include "standin/kit/Routine.inc"

// A frame handler that lets every exception pass (ExceptionContinueSearch).
STANDIN_ROUTINE Imglist_InitializeHandler
    mov eax, 1
    ret
STANDIN_ROUTINE_END Imglist_InitializeHandler

// procedure TCustomImageList.Initialize (EAX self): the comctl32 list, then inside a protected
// block the work bitmap and the bitmap set-up (ImageListInitSite from "mov dl, 1").
STANDIN_ROUTINE Imglist_TCustomImageList_Initialize
    push ebx
    mov ebx, eax
    call _Imglist_ImageListInitBegin
    xor eax, eax
    push ebp
    push offset _Imglist_InitializeHandler
    push dword ptr fs:[eax]
    mov fs:[eax], esp
    HOST_BYTES 0xB2, 0x01                   // +0  mov dl, 1
    HOST_BYTES 0xA1                         // +2  mov eax, [TBitmap class cell]
    .long _Imglist_BitmapClassCell
    call _Graphics_TBitmap_Create           // +7
    HOST_BYTES 0x89, 0x43, 0x54             // +12 mov [ebx+54h], eax
    HOST_BYTES 0x8B, 0xC3                   // +15 mov eax, ebx
    call _Imglist_SetupBitmaps              // +17 (operand +18, next +22)
    HOST_BYTES 0x33, 0xC0                   // +22 xor eax, eax
    HOST_BYTES 0x5A                         // +24 pop edx
    HOST_BYTES 0x59                         // +25 pop ecx
    pop ecx
    mov fs:[eax], edx
    pop ebx
    ret
STANDIN_ROUTINE_END Imglist_TCustomImageList_Initialize

// destructor TCustomImageList.Destroy (EAX self, DL outermost): frees the work bitmap
// (ImageListFreeSite +3), the comctl32 list, the second bitmap, then the component.
STANDIN_ROUTINE Imglist_TCustomImageList_Destroy
    push ebx
    push edi
    mov ebx, edx
    mov edi, eax
    call _Imglist_ImageListDestroyBegin
    HOST_BYTES 0x8B, 0x47, 0x54             // +0  mov eax, [edi+54h]
    call _Rtl_TObject_Free                  // +3  (operand +4, next +8)
    HOST_BYTES 0x8B, 0xC7                   // +8  mov eax, edi
    call _Imglist_FreeHandle                // +10
    HOST_BYTES 0x8B, 0x47, 0x58             // +15 mov eax, [edi+58h]
    call _Rtl_TObject_Free                  // +18
    HOST_BYTES 0x33, 0xC0                   // +23 xor eax, eax
    HOST_BYTES 0x89, 0x47, 0x54             // +25 mov [edi+54h], eax
    HOST_BYTES 0x89, 0x47, 0x58             // mov [edi+58h], eax
    mov eax, edi
    mov edx, ebx
    call _Imglist_ImageListDestroyEnd
    pop edi
    pop ebx
    ret
STANDIN_ROUTINE_END Imglist_TCustomImageList_Destroy

    .data
    .balign 4
_Imglist_BitmapClassCell:
    .long _VclVmt_TBitmap
