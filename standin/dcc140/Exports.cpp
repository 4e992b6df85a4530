// The compiler module's named exports written in C++ (the hooked ones are in Exports.S).
#include "standin/dcc140/Compiler.h"

#include <windows.h>

// The compiler's state word (SetCompState in SearchState.S).
extern "C" volatile LONG CompState = 0;

extern "C" {

// Releases every unit and the symbol tables.
__declspec(dllexport) void ClearCompState()
{
    FreeAllUnits();
    CompState = 0;
}

__declspec(dllexport) int StandInCompState() { return CompState; }
}  // extern "C"
