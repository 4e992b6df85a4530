// coreide140.bpl builds on vclide140.bpl (the IDE's collections), so the core package brings it
// into the process as the host's does: the core's string tables are vclide140's.
#include <cstdint>

extern "C" __declspec(dllimport) void* StandInStringHashNew(bool CaseSensitive, uint32_t Size);

extern "C" __declspec(dllexport) void* StandInCoreStringTable(bool CaseSensitive, uint32_t Size)
{
    return StandInStringHashNew(CaseSensitive, Size);
}
