// delphicoreide140.bpl's TPascalCodeMgrModHandler.SwapSourceFormView with its nested routines
// before it, as the host has them before patching. The routine keeps the list of temporary files
// the text view wrote at [ebp-4] and Self at [ebp-8], and calls its nested routine with its frame.
// Switching from form to text runs the nested clean-up step (the call at X+4, which deletes the
// files) and releases the list; switching from text to form jumps to X+89, which only frees the
// list (TObject.Free at X+95), so the files stay on disk.
#include "standin/kit/Routine.inc"

// The nested clean-up step: its parent's frame on the stack (the caller pops it).
STANDIN_ROUTINE Pasmgr_SwapCleanupStep
    push ebp
    mov ebp, esp
    mov eax, [ebp+8]
    mov eax, [eax-4]                            // the list
    call _SwapView_DeleteTempFiles
    pop ebp
    ret
STANDIN_ROUTINE_END Pasmgr_SwapCleanupStep

// The nested routine that swaps the view (its parent's frame at [ebp+8]).
STANDIN_ROUTINE Pasmgr_SwapViewNested
    push ebp
    mov ebp, esp
    push ebx
    push esi
    mov eax, [ebp+8]
    mov ebx, [eax-8]                            // Self
    cmp byte ptr [ebx+8], 0                     // the form shown? 0: the text view
    je SwapFreeOnly
    .globl _Pasmgr_SwapViewSite
_Pasmgr_SwapViewSite:
    HOST_BYTES 0x8B, 0x45, 0x08                 // X+0  mov eax,[ebp+8]
    HOST_BYTES 0x50                             // X+3  push eax
    call _Pasmgr_SwapCleanupStep                // X+4
    HOST_BYTES 0x59                             // X+9  pop ecx
    HOST_BYTES 0x8B, 0x45, 0x08                 // X+10 mov eax,[ebp+8]
    HOST_BYTES 0x8B, 0x40, 0xFC                 // X+13 mov eax,[eax-4]
    HOST_BYTES 0x80, 0x78, 0x08, 0x00           // X+16 cmp byte ptr [eax+8],0 (nothing to reopen)
    HOST_BYTES 0x75, 0x33                       // X+20 jne X+73
    HOST_BYTES 0x8B, 0x43, 0x0C                 // X+22 mov eax,[ebx+0xC] (the view)
    HOST_BYTES 0x8B, 0x10                       // X+25 mov edx,[eax]
    HOST_BYTES 0xFF, 0x52, 0x1C                 // X+27 call [edx+0x1C] (its refresh)
    HOST_BYTES 0x8B, 0x45, 0x08                 // X+30 mov eax,[ebp+8]
    HOST_BYTES 0x8B, 0x40, 0xFC                 // X+33 mov eax,[eax-4]
    call _SwapView_Count                        // X+36
    HOST_BYTES 0x8B, 0xD8                       // X+41 mov ebx,eax
    HOST_BYTES 0x4B                             // X+43 dec ebx
    HOST_BYTES 0x85, 0xDB                       // X+44 test ebx,ebx
    HOST_BYTES 0x7C, 0x19                       // X+46 jl X+73
    HOST_BYTES 0x43                             // X+48 inc ebx
    HOST_BYTES 0x33, 0xF6                       // X+49 xor esi,esi
    HOST_BYTES 0x8B, 0x45, 0x08                 // X+51 mov eax,[ebp+8]
    HOST_BYTES 0x8B, 0x40, 0xFC                 // X+54 mov eax,[eax-4]
    HOST_BYTES 0x8B, 0xD6                       // X+57 mov edx,esi
    call _SwapView_Item                         // X+59
    call _SwapView_Reopen                       // X+64
    HOST_BYTES 0x46                             // X+69 inc esi
    HOST_BYTES 0x4B                             // X+70 dec ebx
    HOST_BYTES 0x75, 0xEA                       // X+71 jne X+51
    HOST_BYTES 0x8B, 0x45, 0x08                 // X+73 mov eax,[ebp+8]
    HOST_BYTES 0x8B, 0x40, 0xFC                 // X+76 mov eax,[eax-4]
    HOST_BYTES 0x8B, 0x10                       // X+79 mov edx,[eax]
    HOST_BYTES 0xFF, 0x92, 0x00, 0x00, 0x00, 0x00 // X+81 call [edx+0] (its Release)
    HOST_BYTES 0xEB, 0x13                       // X+87 jmp X+108
SwapFreeOnly:
    HOST_BYTES 0x8B, 0x45, 0x08                 // X+89 mov eax,[ebp+8]
    HOST_BYTES 0x8B, 0x40, 0xFC                 // X+92 mov eax,[eax-4]
    call _Rtl_TObject_Free                      // X+95
    HOST_BYTES 0x8B, 0x45, 0x08                 // X+100 mov eax,[ebp+8]
    HOST_BYTES 0x33, 0xD2                       // X+103 xor edx,edx
    HOST_BYTES 0x89, 0x50, 0xFC                 // X+105 mov [eax-4],edx
    mov eax, [ebp+8]                            // X+108
    mov eax, [eax-8]
    xor byte ptr [eax+8], 1                     // the other view is shown now
    pop esi
    pop ebx
    pop ebp
    ret
STANDIN_ROUTINE_END Pasmgr_SwapViewNested

// procedure TPascalCodeMgrModHandler.SwapSourceFormView (EAX = Self)
STANDIN_ROUTINE Pasmgr_TPascalCodeMgrModHandler_SwapSourceFormView
    push ebp
    mov ebp, esp
    push ecx
    push ecx
    push ebx
    mov [ebp-8], eax
    call _SwapView_NewTempList
    mov [ebp-4], eax
    push ebp
    call _Pasmgr_SwapViewNested
    pop ecx
    pop ebx
    mov esp, ebp
    pop ebp
    ret
STANDIN_ROUTINE_END Pasmgr_TPascalCodeMgrModHandler_SwapSourceFormView

// The module's view object: its class table's slot 7 is the refresh.
    .data
    .balign 4
    .globl _SwapView_ViewObject
_SwapView_ViewObject:
    .long _SwapView_ViewVmt
_SwapView_ViewVmt:
    .long 0, 0, 0, 0, 0, 0, 0, _SwapView_Refresh
