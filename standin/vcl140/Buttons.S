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

// A class's type info with its own two records: kind tkClass, name, class reference, parent
// cell, property count, unit name, then the own table.
.macro BUTTONINFO class, unit, unitlen, parentcell
    .globl _VclTypeInfo_\class
_VclTypeInfo_\class:
    .byte 7
    .byte 7
    .ascii "\class"
    .long _VclVmt_\class
    .long \parentcell
    .short 2
    .byte \unitlen
    .ascii "\unit"
    .short 2
    PROPREC "DoubleBuffered", 14, 0, 0
    PROPREC "ParentDoubleBuffered", 20, 1, 1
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

    BUTTONINFO TButton, StdCtrls, 8, 0  // no parent type info

    .balign 4
    BUTTONINFO TBitBtn, Buttons, 7, _VclButtonTypeCell

// TBitBtn's class block (vclsi::kClassBlockBytes), its type info in the header slot at 88 - 72.
    .data
    .balign 4
    .globl _VclBlock_TBitBtn
_VclBlock_TBitBtn:
    .fill 16, 1, 0
    .long _VclTypeInfo_TBitBtn
    .fill 512 - 20, 1, 0
    .globl _VclVmt_TBitBtn
    .set _VclVmt_TBitBtn, _VclBlock_TBitBtn + 88
