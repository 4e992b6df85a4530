// A compiler module for testing bds.exe's compile command: StandInCompileProject reports its
// arguments, and fails (returns 5) for a project of zero units.
#include <windows.h>

#include <cwchar>

extern "C" int __stdcall StandInCompileProject(int units, int usesPerUnit, wchar_t* result,
                                               int bufLen)
{
    swprintf(result, static_cast<size_t>(bufLen), L"%d units, %d uses each", units, usesPerUnit);
    return units == 0 ? 5 : 0;
}
