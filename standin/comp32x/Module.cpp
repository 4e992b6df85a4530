// Stand-in for comp32x.dll: the C++ compiler, loaded on demand by the modules that use it.
#include "standin/kit/StandIn.h"

STANDIN_COUNTER(ProcessAttached)

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) StandInCount(ProcessAttached);
    return TRUE;
}
