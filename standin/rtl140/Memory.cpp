// Memory manager of the stand-in run-time library: GetMem/FreeMem in the register convention,
// with a live-block counter that tests read to prove nothing leaked.
#include <windows.h>

static volatile LONG g_liveBlocks;

extern "C" __attribute__((regparm(1))) void* SysGetMem(int size)
{
    if (size <= 0) return nullptr;
    void* p = HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(size));
    if (p) InterlockedIncrement(&g_liveBlocks);
    return p;
}

extern "C" __attribute__((regparm(1))) int SysFreeMem(void* p)
{
    if (!p) return 0;
    InterlockedDecrement(&g_liveBlocks);
    return HeapFree(GetProcessHeap(), 0, p) ? 0 : 1;
}

extern "C" __declspec(dllexport) LONG StandInLiveBlocks() { return g_liveBlocks; }
