// The compiler's look-ups of the unit that owns an address, its unit creation from pools, and the
// routines that find the unit declaring a symbol by walking the units and their 8-bit hash chains
// (the import-symbol routine and five scans). All linear walks; register convention. A unit's
// record is the first allocation of its own pool (UnitOf.cpp); the pool of a unit is kept at
// offset $520 of the stand-in's unit record (TStandInUnit::Pool).
#include "standin/kit/Routine.inc"

// A short jump or conditional jump placed as given (the assembler may pick another form).
.macro JCC8 op, target
    .byte \op
    .byte \target - . - 1
.endm
.macro JMP8 target
    JCC8 0xEB, \target
.endm
// int3 up to Offset bytes from the routine's start, where a host routine has no code.
.macro PAD_TO start, offset
    .fill \offset - (. - \start), 1, 0xCC
.endm

    .data
    .balign 4
    .globl _DccCurrentPool, _DccCurrentUnit
_DccCurrentPool: .long 0   // the pool the unit being created allocates from
_DccCurrentUnit: .long 0   // the unit being compiled

// ---- UnitOfAddress(A: EAX): PUnit --------------------------------------------------------------
// The pool whose chain holds A (A - Start < Size, unsigned), then the unit whose record lies at
// the start of that pool's first block; nil when none.
STANDIN_ROUTINE UnitOfAddress
    push ebx                                    // +0 53
    push esi                                    // +1 56
    {load} mov esi, eax                         // +2 8B F0
    mov ebx, dword ptr [_DccPoolList]           // +4 8B 1D <pool list>
    JMP8 .LuPt                                  // +10
.LuPool:
    mov edx, dword ptr [ebx+8]                  // +12 FirstBlock
    JMP8 .LuBt                                  // +15
.LuBlk:
    {load} mov eax, esi                         // +17
    {load} sub eax, dword ptr [edx+8]           // +19 A - Start
    {load} cmp eax, dword ptr [edx+4]           // +22
    JCC8 0x72, .LuHit                           // +25 jb
    {load} mov edx, dword ptr [edx]             // +27
.LuBt:
    {load} test edx, edx                        // +29
    JCC8 0x75, .LuBlk                           // +31
    {load} mov ebx, dword ptr [ebx]             // +33
.LuPt:
    {load} test ebx, ebx                        // +35
    JCC8 0x75, .LuPool                          // +37
    JMP8 .LuNil                                 // +39
.LuHit:
    mov eax, dword ptr [ebx+8]                  // +41 the pool's first block
    mov edx, dword ptr [eax+8]                  // +44 its Start
    mov ecx, dword ptr [_UnitListHead]          // +47 8B 0D <head>
    JMP8 .LuUt                                  // +53
.LuUnit:
    {load} cmp ecx, edx                         // +55
    JCC8 0x74, .LuFound                         // +57
    mov ecx, dword ptr [ecx+4]                  // +59 Next
.LuUt:
    {load} test ecx, ecx                        // +62
    JCC8 0x75, .LuUnit                          // +64
.LuNil:
    {load} xor eax, eax                         // +66
    pop esi
    pop ebx
    ret
.LuFound:
    {load} mov eax, ecx                         // +71
    pop esi
    pop ebx
    ret                                         // +75
    PAD_TO _UnitOfAddress, 91
STANDIN_ROUTINE_END UnitOfAddress

// ---- UnitOfAddress2(A: EAX): PUnit ---------------------------------------------------------------
// The same answer by another walk: nil for 0, else every unit of the list and every block of its
// pool.
STANDIN_ROUTINE UnitOfAddress2
    push ebx                                    // +0 53
    push esi                                    // +1 56
    {load} mov esi, eax                         // +2 8B F0
    {load} test esi, esi                        // +4 85 F6
    HOST_BYTES 0x74, 0x73                       // +6 jz +123
    mov ecx, dword ptr [_UnitListHead]          // +8 8B 0D <head>
    JMP8 .Lu2Ut                                 // +14
.Lu2Unit:
    HOST_BYTES 0x8B, 0x99, 0x20, 0x05, 0x00, 0x00   // +16 mov ebx, [ecx+$520]: the unit's pool
    {load} test ebx, ebx                        // +22
    JCC8 0x74, .Lu2Next                         // +24
    mov edx, dword ptr [ebx+8]                  // +26 FirstBlock
    JMP8 .Lu2Bt                                 // +29
.Lu2Blk:
    {load} mov eax, esi                         // +31
    {load} sub eax, dword ptr [edx+8]           // +33
    {load} cmp eax, dword ptr [edx+4]           // +36
    JCC8 0x72, .Lu2Found                        // +39
    {load} mov edx, dword ptr [edx]             // +41
.Lu2Bt:
    {load} test edx, edx                        // +43
    JCC8 0x75, .Lu2Blk                          // +45
.Lu2Next:
    mov ecx, dword ptr [ecx+4]                  // +47
.Lu2Ut:
    {load} test ecx, ecx                        // +50
    JCC8 0x75, .Lu2Unit                         // +52
    JMP8 .Lu2Nil                                // +54
.Lu2Found:
    {load} mov eax, ecx                         // +56
    pop esi
    pop ebx
    ret                                         // +60
    PAD_TO _UnitOfAddress2, 123
.Lu2Nil:
    {load} xor eax, eax                         // +123
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END UnitOfAddress2

// ---- NewPooledUnit(Name: EAX, Id: EDX): PUnit ------------------------------------------------------
// A new pool becomes the current pool; the unit's record is its first allocation (through
// AllocUnitMem), then InitPooledUnit fills it. Not yet in the unit list.
STANDIN_ROUTINE NewPooledUnit
    push ebx                                    // +0 53
    push esi                                    // +1 56
    push edi                                    // +2 57
    push ebp                                    // +3 55
    HOST_BYTES 0x83, 0xC4, 0xF4                 // +4 add esp, -12
    mov dword ptr [esp+4], edx                  // +7 89 54 24 04: Id
    mov dword ptr [esp], eax                    // +11 89 04 24: Name
    mov esi, offset _InitPooledUnit             // +14 BE imm32
    call _NewPool                               // +19 E8 rel32
    {load} mov ebx, eax                         // +24 8B D8
    mov dword ptr [esp+8], ebx                  // +26 89 5C 24 08
    {load} xor edi, edi                         // +30 33 FF
    mov dword ptr [_DccCurrentPool], ebx        // +32 89 1D <current pool>
    mov eax, 0x524                              // +38 B8: the record's size
    call _AllocUnitMem                          // +43 E8 rel32
    {load} mov edi, eax                         // +48 8B F8
    mov edx, dword ptr [esp]                    // +50 8B 14 24
    mov ecx, dword ptr [esp+4]                  // +53 8B 4C 24 04
    HOST_BYTES 0xFF, 0xD6                       // +57 call esi
    {load} mov eax, edi                         // +59 8B C7
    add esp, 12                                 // +61 83 C4 0C
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END NewPooledUnit

// ---- NewPooledUnit2: PUnit --------------------------------------------------------------------
// The compiler's other creation site: a unit record without a name (id -1) in a pool of its own.
STANDIN_ROUTINE NewPooledUnit2
    push ebx                                    // +0 53
    call _NewPool                               // +1 E8 rel32
    mov dword ptr [_DccCurrentPool], eax        // +6 A3 <current pool>
    mov eax, 0x524                              // +11 B8
    call _AllocUnitMem                          // +16 E8 rel32
    {load} mov ebx, eax                         // +21 8B D8
    {load} mov eax, ebx                         // +23 8B C3
    {load} xor edx, edx                         // +25 33 D2
    HOST_BYTES 0xB9, 0xFF, 0xFF, 0xFF, 0xFF     // +27 mov ecx, -1
    call _InitPooledUnit                        // +32 E8 rel32
    {load} mov eax, ebx                         // +37 8B C3
    pop ebx                                     // +39 5B
    ret                                         // +40 C3
    PAD_TO _NewPooledUnit2, 52
STANDIN_ROUTINE_END NewPooledUnit2

// ---- SymbolPool(S: EAX, A: EDX): PPool ---------------------------------------------------------
// nil when S's scope byte is set or A is nil; else the pool whose chain holds A, by a pool walk
// written into the routine (A in EBP, the pool in EBX at the join).
STANDIN_ROUTINE SymbolPool
    push ebx
    push esi
    push ebp
    {load} mov esi, eax
    {load} mov ebp, edx
    .globl _SymbolPoolSearch
_SymbolPoolSearch:
    HOST_BYTES 0x80, 0x7E, 0x03, 0x00           // +0 cmp byte ptr [esi+3], 0
    HOST_BYTES 0x75, 0x3A                       // +4 jnz +64
    {load} test ebp, ebp                        // +6 85 ED
    HOST_BYTES 0x74, 0x36                       // +8 jz +64
    mov ebx, dword ptr [_DccPoolList]           // +10 8B 1D <pool list>
    JMP8 .LspPt                                 // +16
.LspPool:
    mov edx, dword ptr [ebx+8]                  // +18
.LspBt:
    {load} test edx, edx                        // +21
    JCC8 0x75, .LspBlk                          // +23
    {load} mov ebx, dword ptr [ebx]             // +25
.LspPt:
    {load} test ebx, ebx                        // +27
    JCC8 0x75, .LspPool                         // +29
    HOST_BYTES 0xFF, 0x05                       // +31 inc dword ptr [misses]
    .long _StandInCounter_InlinePoolMisses
.LspHit:
    {load} mov eax, ebx                         // +37
    pop ebp
    pop esi
    pop ebx
    ret
.LspBlk:
    {load} mov eax, ebp                         // +43
    {load} sub eax, dword ptr [edx+8]           // +45
    {load} cmp eax, dword ptr [edx+4]           // +48
    JCC8 0x72, .LspHit                          // +51
    {load} mov edx, dword ptr [edx]             // +53
    JMP8 .LspBt                                 // +55
    PAD_TO _SymbolPoolSearch, 64
    {load} xor eax, eax                         // +64
    pop ebp
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END SymbolPool

// ---- ImportSymbol(S: EAX): PSymbol -------------------------------------------------------------
// The unit whose chain for S's hash byte holds S; S itself when none or the current unit, else
// SymbolImport(S, UnitImport(Unit, 0), hash byte).
STANDIN_ROUTINE ImportSymbol
    push ebx                                    // +0 53
    {load} mov ebx, eax                         // +1 8B D8
    push esi                                    // +3 56
    {load} xor eax, eax                         // +4 33 C0
    mov al, byte ptr [ebx+2]                    // +6 8A 43 02
    mov edx, dword ptr [_DccCurrentUnit]        // +9 8B 15 <current unit>
    mov esi, dword ptr [_UnitListHead]          // +15 8B 35 <head>
    JMP8 .LisUt                                 // +21
.LisUnit:
    HOST_BYTES 0x8B, 0x8C, 0x86, 0x10, 0x01, 0x00, 0x00  // +23 mov ecx, [esi+eax*4+$110]
    JMP8 .LisCt                                 // +30
.LisSym:
    {load} cmp ecx, ebx                         // +32
    JCC8 0x74, .LisFound                        // +34
    mov ecx, dword ptr [ecx+24]                 // +36 HashNext
.LisCt:
    {load} test ecx, ecx                        // +39
    JCC8 0x75, .LisSym                          // +41
    mov esi, dword ptr [esi+4]                  // +43
.LisUt:
    {load} test esi, esi                        // +46
    JCC8 0x75, .LisUnit                         // +48
.LisFound:
    {load} test esi, esi                        // +50
    JCC8 0x74, .LisSelf                         // +52
    {load} cmp esi, edx                         // +54
    JCC8 0x74, .LisSelf                         // +56
    HOST_BYTES 0xFF, 0x05                       // +58 inc dword ptr [imports]
    .long _StandInCounter_UnitImportsMade
    {load} mov eax, esi                         // +64
    HOST_BYTES 0xBA, 0x00, 0x00, 0x00, 0x00     // +66 mov edx, 0
    HOST_BYTES 0xB9, 0x00, 0x00, 0x00, 0x00     // +71 mov ecx, 0
    call _UnitImport                            // +76 E8 rel32
    {load} mov edx, eax                         // +81 8B D0
    {load} mov eax, ebx                         // +83 8B C3
    mov cl, byte ptr [ebx+2]                    // +85 8A 4B 02
    call _SymbolImport                          // +88 E8 rel32
    pop esi                                     // +93
    pop ebx
    ret                                         // +95
.LisSelf:
    {load} mov eax, ebx
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END ImportSymbol

// ---- DeclaringUnit(S: EAX): PUnit (scan 1) -----------------------------------------------------
// The first unit of the list whose chain for S's hash byte holds S, nil when none.
STANDIN_ROUTINE DeclaringUnit
    push ebx
    push esi
    {load} mov ebx, eax
    movzx esi, byte ptr [ebx+2]
    .globl _DeclaringUnitScan
_DeclaringUnitScan:
    {load} xor eax, eax                         // +0 33 C0
    mov ecx, dword ptr [_UnitListHead]          // +2 8B 0D <head>
    JMP8 .LduUt                                 // +8
.LduUnit:
    HOST_BYTES 0x8B, 0x94, 0xB1, 0x10, 0x01, 0x00, 0x00  // +10 mov edx, [ecx+esi*4+$110]
    JMP8 .LduCt                                 // +17
.LduSym:
    {load} cmp edx, ebx                         // +19
    JCC8 0x74, .LduFound                        // +21
    mov edx, dword ptr [edx+24]                 // +23
.LduCt:
    {load} test edx, edx                        // +26
    JCC8 0x75, .LduSym                          // +28
    mov ecx, dword ptr [ecx+4]                  // +30
.LduUt:
    {load} test ecx, ecx                        // +33
    JCC8 0x75, .LduUnit                         // +35
    JMP8 .LduDone                               // +37
.LduFound:
    {load} mov eax, ecx                         // +39
.LduDone:
    pop esi                                     // +41
    pop ebx
    ret
    PAD_TO _DeclaringUnitScan, 59
STANDIN_ROUTINE_END DeclaringUnit

// ---- DeclaringUnitName(S: EAX): PAnsiChar (scan 2) ---------------------------------------------
// The name of the unit declaring S (a symbol with a negative scope byte stands for the record at
// its offset 16; the stand-in makes none), nil when none.
STANDIN_ROUTINE DeclaringUnitName
    push ebx                                    // +0 53
    {load} mov ebx, eax                         // +1 8B D8
    push esi                                    // +3 56
    HOST_BYTES 0x80, 0x7B, 0x03, 0x00           // +4 cmp byte ptr [ebx+3], 0
    HOST_BYTES 0x7D, 0x03                       // +8 jge +13
    mov ebx, dword ptr [ebx+16]                 // +10 8B 5B 10
    movzx eax, byte ptr [ebx+2]                 // +13 0F B6 43 02
    {load} test ebx, ebx                        // +17
    HOST_BYTES 0x74, 0x59                       // +19 jz +110
    .fill 21, 1, 0x90                           // +21 the host's code here is not needed
    mov esi, dword ptr [_UnitListHead]          // +42 8B 35 <head>
.LdnUt:
    {load} test esi, esi                        // +48 85 F6
    HOST_BYTES 0x74, 0x3A                       // +50 jz +110
    HOST_BYTES 0x8B, 0x94, 0x86, 0x10, 0x01, 0x00, 0x00  // +52 mov edx, [esi+eax*4+$110]
.LdnCt:
    {load} test edx, edx                        // +59
    JCC8 0x74, .LdnNext                         // +61
    {load} cmp edx, ebx                         // +63
    HOST_BYTES 0x74, 0x05                       // +65 je +72
    mov edx, dword ptr [edx+24]                 // +67
    JMP8 .LdnCt                                 // +70
    mov eax, dword ptr [esi+108]                // +72 found: NameSym
    {load} test eax, eax                        // +75
    HOST_BYTES 0x74, 0x1F                       // +77 jz +110
    add eax, 30                                 // +79 its name
    pop esi
    pop ebx
    ret
    PAD_TO _DeclaringUnitName, 110
    {load} xor eax, eax                         // +110 not found
    pop esi
    pop ebx
    ret
.LdnNext:
    mov esi, dword ptr [esi+4]                  // +115
    JMP8 .LdnUt
STANDIN_ROUTINE_END DeclaringUnitName

// Scans 5, 4 and 3 lie together in this order, as in the compiler: scan 4 is found within the 512
// bytes before scan 3, scan 5 within the 256 bytes before scan 4.

// ---- CurrentUnitDeclares(S: EAX): PSymbol (scan 5) ---------------------------------------------
// S when the current unit's chain for S's hash byte holds it, else nil.
STANDIN_ROUTINE CurrentUnitDeclares
    push ebx
    push esi
    {load} mov ebx, eax
    movzx esi, byte ptr [ebx+2]
    cmp dword ptr [_DccCurrentUnit], 0
    JCC8 0x74, .LcudNil
    .globl _CurrentUnitDeclaresScan
_CurrentUnitDeclaresScan:
    mov eax, dword ptr [_DccCurrentUnit]        // +0 A1 <current unit>
    HOST_BYTES 0x8B, 0x94, 0xB0, 0x10, 0x01, 0x00, 0x00  // +5 mov edx, [eax+esi*4+$110]
.LcudCt:
    {load} test edx, edx                        // +12
    HOST_BYTES 0x74, 0x12                       // +14 jz +34
    {load} cmp edx, ebx                         // +16
    JCC8 0x75, .LcudNextSym                     // +18
    {load} mov eax, edx                         // +20 found
    pop esi
    pop ebx
    ret
    PAD_TO _CurrentUnitDeclaresScan, 34
.LcudNil:
    {load} xor eax, eax                         // +34 not found
    pop esi
    pop ebx
    ret
.LcudNextSym:
    mov edx, dword ptr [edx+24]
    JMP8 .LcudCt
STANDIN_ROUTINE_END CurrentUnitDeclares

// ---- SymbolUsesEntry(Item: EAX): PUnitUsesEntry (scan 4) ---------------------------------------
// The first entry of the current unit's uses list whose unit's chain holds the item's symbol
// (offset 12), nil when none, without a current unit or without a symbol.
STANDIN_ROUTINE SymbolUsesEntry
    push ebx
    push esi
    push edi
    {load} mov edi, eax
    .globl _SymbolUsesEntryScan
_SymbolUsesEntryScan:
    mov eax, dword ptr [edi+12]                 // +0 8B 47 0C
    mov edx, dword ptr [_DccCurrentUnit]        // +3 8B 15 <current unit>
    {load} test edx, edx                        // +9
    HOST_BYTES 0x74, 0x32                       // +11 jz +63
    {load} test eax, eax                        // +13
    HOST_BYTES 0x74, 0x2E                       // +15 jz +63
    {load} mov ebx, eax                         // +17
    mov ecx, dword ptr [edx+96]                 // +19 8B 4A 60: FirstUses
.LsueEl:
    {load} test ecx, ecx                        // +22
    HOST_BYTES 0x74, 0x25                       // +24 jz +63
    mov esi, dword ptr [ecx+16]                 // +26 UsedUnit
    {load} test esi, esi                        // +29
    JCC8 0x74, .LsueNextEl                      // +31
    JMP8 .LsueScan                              // +33
    {load} mov eax, ecx                         // +35 found
    pop edi
    pop esi
    pop ebx
    ret
    PAD_TO _SymbolUsesEntryScan, 63
    {load} xor eax, eax                         // +63 not found
    pop edi
    pop esi
    pop ebx
    ret
.LsueScan:
    movzx edx, byte ptr [ebx+2]
    HOST_BYTES 0x8B, 0x94, 0x96, 0x10, 0x01, 0x00, 0x00  // mov edx, [esi+edx*4+$110]
.LsueCt:
    {load} test edx, edx
    JCC8 0x74, .LsueNextEl
    {load} cmp edx, ebx
    JCC8 0x74, _SymbolUsesEntryScan + 35
    mov edx, dword ptr [edx+24]
    JMP8 .LsueCt
.LsueNextEl:
    mov ecx, dword ptr [ecx+20]
    JMP8 .LsueEl
STANDIN_ROUTINE_END SymbolUsesEntry

// ---- ItemSymbolUnit(R: EAX): PUnit (scan 3) ----------------------------------------------------
// The unit declaring the symbol of the first item of R's list (offset 40, through ListItem; an
// item holds its symbol at offset 12), nil when there is no item or no such unit.
STANDIN_ROUTINE ItemSymbolUnit
    push ebx
    push esi
    push edi
    .globl _ItemSymbolUnitScan
_ItemSymbolUnitScan:
    {load} xor edx, edx                         // +0 33 D2
    mov eax, dword ptr [eax+40]                 // +2 8B 40 28
    call _ListItem                              // +5 E8 rel32
    {load} test eax, eax                        // +10
    HOST_BYTES 0x74, 0x53                       // +12 jz +97
    mov ebx, dword ptr [eax+12]                 // +14 8B 58 0C: the item's symbol
    movzx esi, byte ptr [ebx+2]                 // +17
    HOST_BYTES 0x8D, 0x34, 0xB5, 0x10, 0x01, 0x00, 0x00  // +21 lea esi, [esi*4+$110]
    {load} mov edi, ebx                         // +28
    mov ecx, dword ptr [_UnitListHead]          // +30 8B 0D <head>
.LisuUt:
    {load} test ecx, ecx                        // +36 85 C9
    HOST_BYTES 0x74, 0x39                       // +38 jz +97
    HOST_BYTES 0x8B, 0x14, 0x31                 // +40 mov edx, [ecx+esi]
.LisuCt:
    {load} test edx, edx                        // +43
    JCC8 0x74, .LisuNext                        // +45
    {load} cmp edx, ebx                         // +47
    HOST_BYTES 0x74, 0x05                       // +49 je +56
    mov edx, dword ptr [edx+24]                 // +51
    JMP8 .LisuCt                                // +54
    {load} mov eax, ecx                         // +56 found
    pop edi
    pop esi
    pop ebx
    ret
    PAD_TO _ItemSymbolUnitScan, 97
    {load} xor eax, eax                         // +97 not found
    pop edi
    pop esi
    pop ebx
    ret
.LisuNext:
    mov ecx, dword ptr [ecx+4]
    JMP8 .LisuUt
STANDIN_ROUTINE_END ItemSymbolUnit
