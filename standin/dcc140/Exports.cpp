// The compiler module's named exports that the plug-in looks up. The stand-in gives each the part
// of the compiler's work that the unit-list routines take part in.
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

// The loaded unit of that name (through the alias table), nil when none.
__declspec(dllexport) TUnit* CompilerGetUnit(const char* Name) { return FindUnitByName(ResolveUnitAliasName(Name)); }

// Code insight: resets the units whose uses refer to units no longer loaded. 0 = success.
__declspec(dllexport) int KibitzCompiler()
{
    KibitzResetImplUnits();
    return 0;
}

__declspec(dllexport) int StandInCompState() { return CompState; }

}  // extern "C"
