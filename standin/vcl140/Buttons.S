// Published type information of TButton and TBitBtn (delphi/TypInfo.h), placed in an
// execute-read section as the host's compiler places type information: a change of a default
// needs a process-memory write. Each class declares its own DoubleBuffered (default False) and
// ParentDoubleBuffered (default True) records.
    .section .text$typinfo,"xr"
    .balign 4

.macro PROPREC name, len, index, default
    .long _VclBooleanTypeCell, 0, 0, 0   // type, read, write, stored
    .long 0x80000000                     // index: none
    .long \default
    .short \index
    .byte \len
    .ascii "\name"
.endm

_VclBooleanTypeCell:
    .long _VclBooleanTypeInfo
_VclBooleanTypeInfo:
    .byte 3                              // tkEnumeration
    .byte 7
    .ascii "Boolean"

    .balign 4
_VclButtonTypeCell:
    .long _VclTypeInfo_TButton

    .globl _VclTypeInfo_TButton
_VclTypeInfo_TButton:
    .byte 7                              // tkClass
    .byte 7
    .ascii "TButton"
    .long _VclVmt_TButton
    .long 0                              // no parent type info
    .short 2
    .byte 8
    .ascii "StdCtrls"
    .short 2
    PROPREC "DoubleBuffered", 14, 0, 0
    PROPREC "ParentDoubleBuffered", 20, 1, 1

    .balign 4
    .globl _VclTypeInfo_TBitBtn
_VclTypeInfo_TBitBtn:
    .byte 7
    .byte 7
    .ascii "TBitBtn"
    .long _VclVmt_TBitBtn
    .long _VclButtonTypeCell
    .short 2
    .byte 7
    .ascii "Buttons"
    .short 2
    PROPREC "DoubleBuffered", 14, 0, 0
    PROPREC "ParentDoubleBuffered", 20, 1, 1
