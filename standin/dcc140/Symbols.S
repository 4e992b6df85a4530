// The compiler's symbol look-up and directive search, byte for byte in the form the hash-table
// patches search for, working as the unpatched compiler does: a walk along each unit's 8-bit chain
// comparing every candidate by name, a walk over the directive table. Also ResetUnit and
// CompilerCompileCmdLine, whose entries are hooked.
// Register convention: arguments in EAX, EDX, ECX; EBX, ESI, EDI, EBP preserved.
#include "standin/kit/Routine.inc"
#include "standin/dcc140/Directives.h"

// A short conditional jump placed as given (the assembler may pick another form).
.macro JCC8 op, target
    .byte \op
    .byte \target - . - 1
.endm

// ---- SymLookup(Hash8: EAX, Name: EDX, Units: ECX): PSymbol ----------------------------------------
// Units: a nil-terminated array of units, searched in order. The first is the unit being compiled,
// the only one whose private symbols (ScopeByte <> 0) are found. An alias (kind $1B) is resolved by a
// nested look-up of its target over the same units; an unresolved alias is passed over.
// Locals: [esp] Name (the first local), [esp+4] position in Units, [esp+8] candidate,
// [esp+0Ch] Units, [esp+10h] unit of the candidate, [esp+18h] the unit in hand.
STANDIN_ROUTINE SymLookup
    push ebx                                    // +0 53
    push esi                                    // 56
    push edi                                    // 57
    push ebp                                    // 55
    add esp, -28                                // +4 83 C4 E4
    {load} mov ebx, eax                         // +7 8B D8: hash8
    mov dword ptr [esp+4], ecx                  // +9 89 4C 24 04
    mov dword ptr [esp], edx                    // +13 89 14 24: Name
    mov dword ptr [esp+12], ecx                 // +16 89 4C 24 0C
    HOST_BYTES 0x81, 0xE3, 0xFF, 0x00, 0x00, 0x00   // +20 and ebx,$FF
    {load} xor edi, edi                         // +26 33 FF: units visited
.LSymNextUnit:
    mov eax, dword ptr [esp+4]                  // +28
    mov ecx, dword ptr [eax]                    // +32 8B 08
    test ecx, ecx                               // +34 85 C9
    HOST_BYTES 0x0F, 0x84                       // +36 jz near: searched every unit
    .long .LSymNone - . - 4
    mov dword ptr [esp+24], ecx                 // +42 89 4C 24 18: the unit in hand
    inc edi                                     // +46 47
    HOST_BYTES 0x83, 0xBC, 0x99                 // +47 cmp dword [ecx+ebx*4+$110],0
    .long 0x110                                 // +50 the offset of SymHash
    .byte 0x00
    HOST_BYTES 0x75, 0x07                       // +55 jnz +64: the chain
    HOST_BYTES 0x83, 0x44, 0x24, 0x04, 0x04     // +57 add dword [esp+4],4
    HOST_BYTES 0xEB, 0xDC                       // +62 jmp +28
    // Chain start (C = +64).
    .globl _SymLookup_ChainStart
_SymLookup_ChainStart:
    {load} xor edx, edx                         // C+0 33 D2
    {load} mov dl, bl                           // C+2 8A D3
    mov ecx, dword ptr [esp+24]                 // C+4 8B 4C 24 18
    HOST_BYTES 0x8B, 0xAC, 0x91                 // C+8 mov ebp,[ecx+edx*4+$110]: SymHash[hash8]
    .long 0x110
    test ebp, ebp                               // C+15 85 ED
    HOST_BYTES 0x0F, 0x84                       // C+17 jz near: not in this unit
    .long .LSymUnitDone - . - 4
.LSymCandidate:
    HOST_BYTES 0xF6, 0x45, 0x01, 0x40           // C+23 test byte [ebp+1],$40
    JCC8 0x74, .LSymStep          // C+27 jz step
    HOST_BYTES 0x80, 0x7D, 0x00, 0x19           // C+29 cmp byte [ebp],$19
    JCC8 0x74, .LSymStep          // C+33 je step
    lea edx, [ebp+30]                           // C+35 8D 55 1E
    mov eax, dword ptr [esp]                    // C+38 8B 04 24: Name
    mov dword ptr [esp+8], ebp                  // C+41 89 6C 24 08
    mov dword ptr [esp+16], ecx                 // C+45 89 4C 24 10
    call _CompareName                           // C+49
    test eax, eax                               // C+54 85 C0
    JCC8 0x75, .LSymStep          // C+56 jnz step
    // Found handling (C+58).
    HOST_BYTES 0x80, 0x7D, 0x00, 0x1B           // C+58 cmp byte [ebp],$1B: an alias
    JCC8 0x74, .LSymAlias         // C+62 je alias
    HOST_BYTES 0x80, 0x7D, 0x03, 0x00           // C+64 cmp byte [ebp+3],0
    JCC8 0x74, .LSymFound         // C+68 je found
    mov eax, dword ptr [esp+4]                  // C+70 8B 44 24 04
    cmp eax, dword ptr [esp+12]                 // C+74 3B 44 24 0C: private: only in the first unit
    JCC8 0x75, .LSymStep          // C+78 jne step
.LSymFound:
    {load} mov eax, ebp                         // C+80
    jmp .LSymExit
.LSymAlias:
    mov ecx, dword ptr [esp+12]                 // the same units
    mov edx, dword ptr [ebp+8]                  // the target's name
    movzx eax, byte ptr [ebp+12]                // and its 8-bit hash
    call _SymLookup
    test eax, eax
    jnz .LSymExit
    // Chain step: the next symbol of the chain.
    .globl _SymLookup_ChainStep
.LSymStep:
_SymLookup_ChainStep:
    mov ebp, dword ptr [ebp+24]                 // S+0 8B 6D 18: HashNext
    test ebp, ebp                               // S+3 85 ED
    HOST_BYTES 0x0F, 0x85                       // S+5 jnz near candidate
    .long .LSymCandidate - . - 4
.LSymUnitDone:
    mov eax, dword ptr [esp+24]                 // S+11 8B 44 24 18
    call _SymUnitSearched                       // S+15
    add dword ptr [esp+4], 4
    jmp .LSymNextUnit
.LSymNone:
    {load} xor eax, eax
.LSymExit:
    add dword ptr [_StandInCounter_SymUnitVisits], edi
    add esp, 28
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END SymLookup

// ---- FindDirective(Name: EAX): Byte --------------------------------------------------------------
// The index of the long directive Name in the directive table (compared by DirectiveCompare), the
// directive count when it is not there. Answers in AL.
STANDIN_ROUTINE FindDirective
    push ebx                                    // +0 53
    push esi                                    // 56
    push ecx                                    // 51: the index, a byte local
    {load} mov esi, esp                         // +3 8B F4
    {load} mov ebx, eax                         // +5 8B D8
    HOST_BYTES 0xC6, 0x06, 0x00                 // +7 mov byte [esi],0
.LDirLoop:
    HOST_BYTES 0x80, 0x3E, DIRECTIVE_COUNT      // +10 cmp byte [esi],count
    HOST_BYTES 0x7D, 0x20                       // +13 jge +47
    HOST_BYTES 0x0F, 0xB6, 0x06                 // +15 movzx eax,byte [esi]
    HOST_BYTES 0x8B, 0x04, 0x85                 // +18 mov eax,[table+eax*4]
    .long _DirectiveNames                       // +21
    {load} mov edx, ebx                         // +25 8B D3
    call _DirectiveCompare                      // +27
    test eax, eax                               // +32 85 C0
    HOST_BYTES 0x74, 0x0B                       // +34 je +47
    HOST_BYTES 0xFF, 0x05                       // +36 inc dword [DirectiveSteps]
    .long _StandInCounter_DirectiveSteps
    HOST_BYTES 0x80, 0x06, 0x01                 // +42 add byte [esi],1
    HOST_BYTES 0xEB, 0xDB                       // +45 jmp +10
    HOST_BYTES 0x8A, 0x06                       // +47 mov al,[esi]
    pop edx                                     // +49
    pop esi
    pop ebx
    ret                                         // +52
STANDIN_ROUTINE_END FindDirective

// ---- ResetUnit(U): PUnit -------------------------------------------------------------------------
// Removes U from the other units' uses lists and from the list, frees it with its symbols and returns
// the unit that followed it.
STANDIN_ROUTINE ResetUnit
    push ebx                                    // 53
    push esi                                    // 56
    {load} mov ebx, eax                         // 8B D8
    mov eax, dword ptr [ebx+4]                  // 8B 43 04: U.Next
    {load} mov esi, eax
    STANDIN_COUNT ResetUnitCalls
    {load} mov eax, ebx
    call _UnlinkImports
    {load} mov eax, ebx
    call _DetachFromChain
    {load} mov eax, ebx
    mov edx, dword ptr [_UnitListHead]
    call _RemoveUnit
    {load} mov eax, ebx
    call _FreeUnitRecord
    {load} mov eax, esi
    pop esi
    pop ebx
    ret
STANDIN_ROUTINE_END ResetUnit

// ---- The directive table: DIRECTIVE_COUNT pointers to zero-terminated names ----------------------
.macro DIRECTIVE name
    .section .rdata
1:  .asciz "\name"
    .data
    .long 1b
.endm
    .data
    .balign 4
    .globl _DirectiveNames
_DirectiveNames:
    DIRECTIVE ALIGN
    DIRECTIVE APPTYPE
    DIRECTIVE ASSERTIONS
    DIRECTIVE BOOLEVAL
    DIRECTIVE DEBUGINFO
    DIRECTIVE DEFINE
    DIRECTIVE DEFINITIONINFO
    DIRECTIVE DENYPACKAGEUNIT
    DIRECTIVE DESCRIPTION
    DIRECTIVE DESIGNONLY
    DIRECTIVE ELSE
    DIRECTIVE ELSEIF
    DIRECTIVE ENDIF
    DIRECTIVE ENDREGION
    DIRECTIVE EXTENDEDSYNTAX
    DIRECTIVE EXTENSION
    DIRECTIVE EXTERNALSYM
    DIRECTIVE HIGHCHARUNICODE
    DIRECTIVE HINTS
    DIRECTIVE HPPEMIT
    DIRECTIVE IF
    DIRECTIVE IFDEF
    DIRECTIVE IFEND
    DIRECTIVE IFNDEF
    DIRECTIVE IFOPT
    DIRECTIVE IMAGEBASE
    DIRECTIVE IMPLICITBUILD
    DIRECTIVE IMPORTEDDATA
    DIRECTIVE INCLUDE
    DIRECTIVE IOCHECKS
    DIRECTIVE LIBPREFIX
    DIRECTIVE LIBSUFFIX
    DIRECTIVE LIBVERSION
    DIRECTIVE LINK
    DIRECTIVE LOCALSYMBOLS
    DIRECTIVE LONGSTRINGS
    DIRECTIVE MAXSTACKSIZE
    DIRECTIVE MESSAGE
    DIRECTIVE METHODINFO
    DIRECTIVE MINENUMSIZE
    DIRECTIVE MINSTACKSIZE
    DIRECTIVE NODEFINE
    DIRECTIVE NOINCLUDE
    DIRECTIVE OBJEXPORTALL
    DIRECTIVE OPENSTRINGS
    DIRECTIVE OPTIMIZATION
    DIRECTIVE OVERFLOWCHECKS
    DIRECTIVE POINTERMATH
    DIRECTIVE RANGECHECKS
    DIRECTIVE REALCOMPATIBILITY
    DIRECTIVE REFERENCEINFO
    DIRECTIVE REGION
    DIRECTIVE RESOURCE
    DIRECTIVE RESOURCERESERVE
    DIRECTIVE RUNONLY
    DIRECTIVE SAFEDIVIDE
    DIRECTIVE SCOPEDENUMS
    DIRECTIVE SETPEFLAGS
    DIRECTIVE SETPEOPTFLAGS
    DIRECTIVE STACKFRAMES
    DIRECTIVE STRONGLINKTYPES
    DIRECTIVE TYPEDADDRESS
    DIRECTIVE TYPEINFO
    DIRECTIVE UNDEF
    DIRECTIVE VARPROPSETTER
    DIRECTIVE VARSTRINGCHECKS
    DIRECTIVE WARN
    DIRECTIVE WARNINGS
    DIRECTIVE WEAKPACKAGEUNIT
    DIRECTIVE WRITEABLECONST
    .globl _DirectiveNames_End
_DirectiveNames_End:
    .text
