// Compiler-style interface adjustor thunks for host-layout objects made in C++ (Routine.inc has the
// same as assembler macros), and interface tables of more than one entry.
//
// An object's interface pointer points into the object; the interface's method table holds thunks
// that turn it back into the object and jump to the implementation, as the host compiler makes them:
//   stdcall (QueryInterface, AddRef, Release):  83 44 24 04 ib   add dword [esp+4], ib ; E9 rel32
//   register (the interface's own methods):     83 C0 ib         add eax, ib           ; E9 rel32
// Adjust is the signed byte (minus the interface's offset in the object), e.g. 0xF0 for offset 16.
// Target is a C symbol (extern "C"; a stdcall target needs an asm label without the @n suffix).
//
//   STANDIN_STDCALL_THUNK(IlQueryInterface16, 0xF0, IlQueryInterface)
//   STANDIN_REGISTER_THUNK(IlGet16, 0xF0, IlGet)
//   extern "C" void IlQueryInterface16();   // its address goes into the method table
#pragma once

#include "delphi/ClassTable.h"

#define STANDIN_THUNK_HEAD_(Name)                \
    ".text\n.balign 16, 0xCC\n.globl _" #Name "\n" \
    ".def _" #Name "; .scl 2; .type 32; .endef\n_" #Name ":\n"

#define STANDIN_STDCALL_THUNK(Name, Adjust, Target)                                                    \
    asm(STANDIN_THUNK_HEAD_(Name) ".byte 0x83, 0x44, 0x24, 0x04, " #Adjust "\n.intel_syntax noprefix\n" \
        "{disp32} jmp _" #Target "\n.att_syntax\n")

#define STANDIN_REGISTER_THUNK(Name, Adjust, Target)                                    \
    asm(STANDIN_THUNK_HEAD_(Name) ".byte 0x83, 0xC0, " #Adjust "\n.intel_syntax noprefix\n" \
        "{disp32} jmp _" #Target "\n.att_syntax\n")

// An interface table (class table slot -84) with N entries, laid out as the compiler does:
//   static TInterfaceTableOf<2> Intfs = {2, {{IID_A, TableA, 0x14, 0}, {IID_B, TableB, 0x1C, 0}}};
//   Header(vmt::IntfTable) = Intfs.Table();
template <int N>
struct TInterfaceTableOf {
    int32_t EntryCount;
    TInterfaceEntry Entries[N];
    const TInterfaceTable* Table() const { return reinterpret_cast<const TInterfaceTable*>(this); }
};
static_assert(sizeof(TInterfaceTableOf<2>) == 4 + 2 * sizeof(TInterfaceEntry));
