// The VCL form designer's IDesignerHook as compiled host code has it: an interface method table of
// adjustor stubs (stdcall: 83 44 24 04 ib; register: 83 C0 ib; each then E9 rel32) that subtract
// the interface's offset in the designer object (64, just past TDesignSurface's fields) and jump
// to the object's methods; and the message filter's entry.
#include "standin/kit/Routine.inc"

.macro STDCALL_STUB name, target
STANDIN_ROUTINE \name
    HOST_BYTES 0x83, 0x44, 0x24, 0x04, 0xC0 // add dword ptr [esp+4], -64
    .byte 0xE9
    .long \target - . - 4
.endm
.macro REGISTER_STUB name, target
STANDIN_ROUTINE \name
    HOST_BYTES 0x83, 0xC0, 0xC0         // add eax, -64
    .byte 0xE9
    .long \target - . - 4
.endm

STDCALL_STUB DesignerHook_QueryInterface, _Designer_QueryInterface@12
STDCALL_STUB DesignerHook_AddRef, _Designer_AddRef@4
STDCALL_STUB DesignerHook_Release, _Designer_Release@4
REGISTER_STUB DesignerHook_Other, _Designer_Other
REGISTER_STUB DesignerHook_IsDesignMsg, _Designer_IsDesignMsg

// function IsDesignMsg(Self: EAX; Sender: EDX; var Message: ECX): Boolean, entered the way
// compiled host code is (a trampoline can be built over it).
STANDIN_ROUTINE Designer_IsDesignMsg
    HOST_BYTES 0x55                     // push ebp
    HOST_BYTES 0x8B, 0xEC               // mov ebp, esp
    HOST_BYTES 0x83, 0xC4, 0xF8         // add esp, -8
    HOST_BYTES 0x83, 0xC4, 0x08         // add esp, 8
    HOST_BYTES 0x5D                     // pop ebp
    jmp _DesignerIsDesignMsgBody
STANDIN_ROUTINE_END Designer_IsDesignMsg

    .section .rdata, "dr"
    .balign 4
    .globl _DesignerHookTable
_DesignerHookTable:
    .long _DesignerHook_QueryInterface, _DesignerHook_AddRef, _DesignerHook_Release
    .rept 6
    .long _DesignerHook_Other
    .endr
    .long _DesignerHook_IsDesignMsg     // byte offset 36
    .long _DesignerHook_Other
