// Memory manager of the stand-in run-time library: GetMem/FreeMem/ReallocMem in the register
// convention, with a live-block counter that tests read to prove nothing leaked.
#include "Rtl.h"

#include <windows.h>

static volatile LONG g_liveBlocks;
static volatile LONG g_getMemCalls; // allocations made (StandInGetMemCalls)

extern "C" HOST_REGISTER void* SysGetMem(int size)
{
    if (size <= 0) return nullptr;
    InterlockedIncrement(&g_getMemCalls);
    void* p = HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(size));
    if (!p) rtl::Raise(rtl::EOutOfMemoryClass(), L"Out of memory");
    InterlockedIncrement(&g_liveBlocks);
    return p;
}

extern "C" HOST_REGISTER int SysFreeMem(void* p)
{
    if (!p) return 0;
    if (!HeapFree(GetProcessHeap(), 0, p)) return 1;
    InterlockedDecrement(&g_liveBlocks);
    return 0;
}

// FillChar(var X; Count; Value): Count bytes of Value; nothing for Count <= 0.
extern "C" HOST_REGISTER void SysFillChar(void* dest, int count, uint8_t value)
{
    auto* d = static_cast<uint8_t*>(dest);
    for (int i = 0; i < count; ++i) d[i] = value;
}

// ReallocMem(var P; NewSize): nil P allocates, size 0 frees and sets nil.
extern "C" HOST_REGISTER void* SysReallocMem(void** pp, int size)
{
    if (size <= 0) {
        SysFreeMem(*pp);
        *pp = nullptr;
        return nullptr;
    }
    if (!*pp) return *pp = SysGetMem(size);
    void* n = HeapReAlloc(GetProcessHeap(), 0, *pp, static_cast<SIZE_T>(size));
    if (!n) rtl::Raise(rtl::EOutOfMemoryClass(), L"Out of memory");
    return *pp = n;
}

extern "C" __declspec(dllexport) LONG StandInLiveBlocks() { return g_liveBlocks; }
extern "C" __declspec(dllexport) LONG StandInGetMemCalls() { return g_getMemCalls; }
extern "C" __declspec(dllexport) void StandInResetGetMemCalls() { g_getMemCalls = 0; }

namespace rtl {
void* GetMem(int Size) { return SysGetMem(Size); }
void FreeMem(void* P) { SysFreeMem(P); }
} // namespace rtl
