// What the package exports of its Hooking unit besides the routines themselves (listed in
// BrevantoStartup.def): TOffsetTable.Add, which is inline in the engine, and the type information
// of the unit's records (name and size), as a package publishes its units' types.
#include "engine/Hooking.h"
#include "engine/ImportHooking.h"

struct THookingTypeInfo {
    const char* Name;
    unsigned Size;
};

extern "C" {
__declspec(dllexport) void OffsetTableAdd(TOffsetTable* Table, int32_t* P) { Table->Add(P); }

extern const THookingTypeInfo TypeInfo_TXRedirCode = {"TXRedirCode", sizeof(TXRedirCode)};
extern const THookingTypeInfo TypeInfo_TRedirectCode = {"TRedirectCode", sizeof(TRedirectCode)};
extern const THookingTypeInfo TypeInfo_TOffsetTable = {"TOffsetTable", sizeof(TOffsetTable)};
extern const THookingTypeInfo TypeInfo_TWinApiHookInfo = {"TWinApiHookInfo", sizeof(TWinApiHookInfo)};
}
