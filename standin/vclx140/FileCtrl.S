# vclx140.bpl: the entry of FileCtrl.SelectDirectory with the host's frame prologue (so a
# trampoline can copy whole instructions), going on to the routine in FileCtrl.cpp. Register
# convention: EAX, EDX, ECX, then Options and Parent on the stack (ret 8 in the body).
    .intel_syntax noprefix
    .text
    .globl _Filectrl_SelectDirectory
_Filectrl_SelectDirectory:
    .byte 0x55              # push ebp
    .byte 0x8B, 0xEC        # mov ebp, esp
    .byte 0x5D              # pop ebp
    .byte 0x90              # nop
    jmp _Filectrl_SelectDirectoryBody@20
