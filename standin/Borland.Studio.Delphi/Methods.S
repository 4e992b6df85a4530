# Method bodies of the managed assembly stand-in, laid out as ECMA-335 stores them in an image:
# tiny headers ((size << 2) | 2, code below 64 bytes, no sections), fat headers (4-aligned,
# 12 bytes: flags and size 3 in dwords, max stack, code size, locals token) and, after zero
# padding to a multiple of 4, small (kind 0x01) or fat (kind 0x41) exception sections.
# StandInMethodTable lists the header of each method by index (Methods.h).

    .macro tiny size
    .byte (\size << 2) | 2
    .endm
    # flags: fat format 3, init locals 0x10, more sections 0x8 when \sects
    # (the label before it needs a .balign 4 of its own)
    .macro fat size, sects
    .short 0x3013 | (\sects << 3)
    .short 8
    .long \size
    .long 0x11000001
    .endm
    .macro small_clause flags, try, trylen, handler, handlerlen, token
    .short \flags
    .short \try
    .byte \trylen
    .short \handler
    .byte \handlerlen
    .long \token
    .endm
    .macro fat_clause flags, try, trylen, handler, handlerlen, token
    .long \flags, \try, \trylen, \handler, \handlerlen, \token
    .endm

    .text
    .balign 16
    .globl _StandInMethodImage
_StandInMethodImage:

# 0: Resolve(outer, child): child when IsValid(child), else outer. Tiny, 12 bytes.
m_resolve:
    tiny 12
    .byte 0x03                          # ldarg.1
    .byte 0x28, 0x02, 0x00, 0x00, 0x06  # call IsValid (06000002)
    .byte 0x2C, 0x02                    # brfalse.s IL_000a
    .byte 0x03                          # ldarg.1
    .byte 0x2A                          # ret
    .byte 0x02                          # IL_000a: ldarg.0
    .byte 0x2A                          # ret

# 1: LookupInScope(scope): FindInChild(scope) inside try, LeaveScope(scope) in finally. Fat, 20
# bytes, small section.
    .balign 4, 0
m_lookup:
    fat 20, 1
    .byte 0x16                          # ldc.i4.0
    .byte 0x0A                          # stloc.0
    .byte 0x02                          # IL_0002: ldarg.0 (try)
    .byte 0x28, 0x03, 0x00, 0x00, 0x06  # call FindInChild (06000003)
    .byte 0x0A                          # stloc.0
    .byte 0xDE, 0x07                    # leave.s IL_0012
    .byte 0x02                          # IL_000b: ldarg.0 (finally)
    .byte 0x28, 0x04, 0x00, 0x00, 0x06  # call LeaveScope (06000004)
    .byte 0xDC                          # endfinally
    .byte 0x06                          # IL_0012: ldloc.0
    .byte 0x2A                          # ret
    .balign 4, 0
    .byte 0x01, 16, 0, 0
    small_clause 2, 0x02, 9, 0x0B, 7, 0

# 6: decoy, Clamp's whole body inside a bigger one (ldarg.0, pop first). Tiny, 15 bytes.
m_decoy_inside:
    tiny 15
    .byte 0x02, 0x26
    .byte 0x02, 0x03, 0x2F, 0x04, 0x02, 0x17, 0x58, 0x2A, 0x03, 0x18, 0x59, 0x2B, 0xFA

# 7: decoy, Clamp's body under a header of another size (one unreachable ret more). Tiny, 14.
m_decoy_size:
    tiny 14
    .byte 0x02, 0x03, 0x2F, 0x04, 0x02, 0x17, 0x58, 0x2A, 0x03, 0x18, 0x59, 0x2B, 0xFA
    .byte 0x2A

# 2: Clamp(a, b): a + 1 when a < b, else b - 2 (through a backward branch). Tiny, 13 bytes.
m_clamp:
    tiny 13
    .byte 0x02                          # ldarg.0
    .byte 0x03                          # ldarg.1
    .byte 0x2F, 0x04                    # bge.s IL_0008
    .byte 0x02                          # ldarg.0
    .byte 0x17                          # ldc.i4.1
    .byte 0x58                          # add
    .byte 0x2A                          # IL_0007: ret
    .byte 0x03                          # IL_0008: ldarg.1
    .byte 0x18                          # ldc.i4.2
    .byte 0x59                          # sub
    .byte 0x2B, 0xFA                    # br.s IL_0007

# 3: TwoTries(a): ((a + 3) + 1) * 2, each step in a try/finally of its own. Fat, 24 bytes, small
# section with two clauses.
    .balign 4, 0
m_two_tries:
    fat 24, 1
    .byte 0x16, 0x0A                    # ldc.i4.0; stloc.0
    .byte 0x02, 0x0A                    # IL_0002: ldarg.0; stloc.0 (try 1)
    .byte 0xDE, 0x05                    # leave.s IL_000b
    .byte 0x06, 0x19, 0x58, 0x0A        # IL_0006: ldloc.0; ldc.i4.3; add; stloc.0 (finally 1)
    .byte 0xDC                          # endfinally
    .byte 0x06, 0x17, 0x58, 0x0A        # IL_000b: ldloc.0; ldc.i4.1; add; stloc.0 (try 2)
    .byte 0xDE, 0x05                    # leave.s IL_0016
    .byte 0x06, 0x18, 0x5A, 0x0A        # IL_0011: ldloc.0; ldc.i4.2; mul; stloc.0 (finally 2)
    .byte 0xDC                          # endfinally
    .byte 0x06, 0x2A                    # IL_0016: ldloc.0; ret
    .balign 4, 0
    .byte 0x01, 28, 0, 0
    small_clause 2, 0x02, 4, 0x06, 5, 0
    small_clause 2, 0x0B, 6, 0x11, 5, 0

# 4: Scaled(a, b): a * b - 1, the subtraction in a finally. Fat, 15 bytes, fat section.
    .balign 4, 0
m_fat_section:
    fat 15, 1
    .byte 0x02, 0x0A                    # ldarg.0; stloc.0
    .byte 0x06, 0x03, 0x5A, 0x0A        # IL_0002: ldloc.0; ldarg.1; mul; stloc.0 (try)
    .byte 0xDE, 0x05                    # leave.s IL_000d
    .byte 0x06, 0x17, 0x59, 0x0A        # IL_0008: ldloc.0; ldc.i4.1; sub; stloc.0 (finally)
    .byte 0xDC                          # endfinally
    .byte 0x06, 0x2A                    # IL_000d: ldloc.0; ret
    .balign 4, 0
    .byte 0x41, 28, 0, 0
    fat_clause 2, 0x02, 6, 0x08, 5, 0

# 5: Long(a): a, stored in a try at the start, then 65536 nops. Fat, 65543 bytes, small section.
    .balign 4, 0
m_long:
    fat 65543, 1
    .byte 0x02, 0x0A                    # ldarg.0; stloc.0 (try)
    .byte 0xDE, 0x01                    # leave.s IL_0005
    .byte 0xDC                          # IL_0004: endfinally (finally)
    .fill 65536, 1, 0x00                # IL_0005: nop ...
    .byte 0x06, 0x2A                    # IL_10005: ldloc.0; ret
    .balign 4, 0
    .byte 0x01, 16, 0, 0
    small_clause 2, 0x00, 4, 0x04, 1, 0

    .globl _StandInMethodImageEnd
_StandInMethodImageEnd:
    .byte 0xCC

    .section .rdata
    .balign 4
    .globl _StandInMethodTable
_StandInMethodTable:
    .long m_resolve, m_lookup, m_clamp, m_two_tries, m_fat_section, m_long, m_decoy_inside, m_decoy_size
