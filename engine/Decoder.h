// Instruction-length decoder for the first bytes of host routines (x86, 32-bit).
// Not a general disassembler: it knows a fixed list of encodings, those that start the host
// routines we hook, and refuses everything else so an unknown prologue is never cut in two.
// Pure code (no <windows.h>): it only reads the bytes it is given.
#pragma once

#include "delphi/HookError.h"

#include <cstdint>
#include <vector>

// The 32-bit relative operands (of E8 call / E9 jmp) met while measuring, in the order met.
struct TOffsetTable {
    std::vector<int32_t*> Offsets;
    void Add(int32_t* P) { Offsets.push_back(P); }
};
using POffsetTable = TOffsetTable*;

// Number of bytes of whole instructions from Proc that cover at least MinSize bytes (0 when
// MinSize < 1, without reading). Records each rel32 operand's address in OffsetTable when given.
// Throws EHookError with exactly one of:
//   "Function is too small"                       a ret ends the routine before MinSize bytes
//   "Cannot handle opcode %x %x %x %x"            an encoding not in the table (the 4 bytes at it)
//   "Breakpoint found. Remove the breakpoint before hooking the function"   0xCC at an instruction
int GetStartCodeSize(const void* Proc, int MinSize, TOffsetTable* OffsetTable = nullptr);
