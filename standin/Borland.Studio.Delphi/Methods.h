// The managed assembly stand-in's method bodies (Methods.S) and the small IL interpreter that runs
// them (Interpreter.cpp).
#pragma once

#include <cstdint>

extern "C" {
extern const uint8_t StandInMethodImage[];
extern const uint8_t StandInMethodImageEnd[];
extern const uint8_t* const StandInMethodTable[]; // method headers by index
}

// Method indexes.
enum : int {
    kResolve = 0,     // tiny: Resolve(outer, child)
    kLookupInScope,   // fat, small section: LookupInScope(scope)
    kClamp,           // tiny: Clamp(a, b)
    kTwoTries,        // fat, small section with two clauses
    kFatSection,      // fat, fat section
    kLong,            // fat, 65543 bytes, small section
    kDecoyInside,     // Clamp's body inside a bigger method
    kDecoySize,       // Clamp's body under a header of another size
    kMethodCount
};

// Results of StandInRunMethod / StandInVerifyMethod.
enum : int {
    kRunOk = 0,
    kRunNoMethod = -1,
    kRunBadHeader = 1, // header or section malformed
    kRunUnverifiable = 2, // unknown opcode, a branch target or clause boundary off an instruction start
    kRunFault = 3, // stack, locals, step limit, falling off the end
};
