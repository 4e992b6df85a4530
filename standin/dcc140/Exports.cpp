// The compiler module's named exports written in C++ (the hooked ones are in Exports.S).
#include "standin/dcc140/Compiler.h"

#include <windows.h>

// The compiler's state word (SetCompState in SearchState.S).
extern "C" volatile LONG CompState = 0;

extern "C" {

__declspec(dllexport) int StandInCompState() { return CompState; }
}  // extern "C"
