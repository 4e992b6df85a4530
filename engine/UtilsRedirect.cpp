// SaveAndRedirect: a jump over a routine's entry whose 5 replaced bytes the caller keeps.
#include "engine/Hooking.h"
#include "engine/Utils.h"

#include <cstring>

bool SaveAndRedirect(const void* Proc, const void* NewProc, uint8_t (&Saved)[5])
{
    auto* P = static_cast<uint8_t*>(GetActualAddr(Proc));
    // A nil routine is a caller's mistake, not a missing target.
    if (P == nullptr) throw EHookError("Assertion failed: SaveAndRedirect called with nil");
    SIZE_T Read = 0;
    if (!ReadProcessMemory(GetCurrentProcess(), P, Saved, sizeof Saved, &Read) || Read != sizeof Saved) return false;
    TXRedirCode Jump{0xE9, static_cast<int32_t>(reinterpret_cast<uintptr_t>(NewProc) - reinterpret_cast<uintptr_t>(P + 5))};
    return WriteProtectedMemory(P, &Jump, sizeof Jump);
}
