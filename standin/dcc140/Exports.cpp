// The compiler module's named exports written in C++ (the hooked ones are in Exports.S), and what
// a code-insight compilation does with its units.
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

// The units of a code-insight compilation: each one not loaded (never loaded, or reset) is built
// again and appended to the list.
DCC_REGISTER void KibitzCompileUnits(const char* const* Units)
{
    static int32_t nextId = 100000;
    for (; Units && *Units; ++Units) {
        if (FindUnitByName(*Units)) continue;
        TUnit* U = NewUnit(*Units, nextId++);
        U->State = UnitStateCompiled;
        AppendUnit(U);
    }
}

}  // extern "C"
