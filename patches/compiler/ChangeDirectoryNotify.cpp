// ChangeDirectoryNotify: SetCurrentDirectoryW and SetCurrentDirectoryA (reached through the plug-in's
// own imports) are redirected with trampolines; each hook calls the system function, then the
// notifier when one is set, and returns the system's result with its last error. Both are decoded
// before anything is written: a prologue the decoder refuses leaves both unhooked (the load of the
// plug-in goes on). No patch is registered.
#include "patches/compiler/ChangeDirectoryNotify.h"

#include "engine/Hooking.h"
#include "engine/PatchWrites.h"

#include <windows.h>

namespace {

using TSetCurrentDirectoryW = BOOL(WINAPI*)(LPCWSTR);
using TSetCurrentDirectoryA = BOOL(WINAPI*)(LPCSTR);

void* volatile g_notifier = nullptr;
TSetCurrentDirectoryW g_orgW = nullptr;  // trampolines, while hooked
TSetCurrentDirectoryA g_orgA = nullptr;

void Notify()
{
    const DWORD error = GetLastError();
    if (auto proc = reinterpret_cast<TChangeDirectoryNotifier>(g_notifier)) proc();
    SetLastError(error);
}

BOOL WINAPI SetCurrentDirectoryWHook(LPCWSTR Path)
{
    const BOOL result = g_orgW(Path);
    Notify();
    return result;
}

BOOL WINAPI SetCurrentDirectoryAHook(LPCSTR Path)
{
    const BOOL result = g_orgA(Path);
    Notify();
    return result;
}

const void* SystemW() { return reinterpret_cast<const void*>(&SetCurrentDirectoryW); }
const void* SystemA() { return reinterpret_cast<const void*>(&SetCurrentDirectoryA); }

}  // namespace

extern "C" {

HOST_REGISTER void* RegisterChangeDirectoryNotifier(void* Proc)
{
    return InterlockedExchangePointer(const_cast<void**>(&g_notifier), Proc);
}

HOST_REGISTER void UnregisterChangeDirectoryNotifier(void* Proc)
{
    InterlockedExchangePointer(const_cast<void**>(&g_notifier), Proc);
}

}  // extern "C"

namespace ChangeDirectoryNotify {

void Initialize()
{
    if (g_orgW) return;
    try {
        TPatchWrites W;
        void* orgW = W.Trampoline(SystemW(), ProcPtr(&SetCurrentDirectoryWHook));
        void* orgA = W.Trampoline(SystemA(), ProcPtr(&SetCurrentDirectoryAHook));
        if (!orgW || !orgA) return;  // refused: both stay as they are
        // The trampolines are set before the jumps exist, so a hook never runs without them.
        g_orgW = reinterpret_cast<TSetCurrentDirectoryW>(orgW);
        g_orgA = reinterpret_cast<TSetCurrentDirectoryA>(orgA);
        if (!W.Commit()) g_orgW = nullptr, g_orgA = nullptr;
    } catch (...) {
        // Nothing was written; the plug-in loads without the hooks.
        g_orgW = nullptr;
        g_orgA = nullptr;
    }
}

void Finalize()
{
    if (!g_orgW) return;
    const bool w = RestoreOrgCall(SystemW(), reinterpret_cast<void*>(g_orgW));
    const bool a = RestoreOrgCall(SystemA(), reinterpret_cast<void*>(g_orgA));
    // A hook that could not be taken out keeps its trampoline (trampolines are never freed).
    if (w && a) {
        g_orgW = nullptr;
        g_orgA = nullptr;
    }
}

bool Hooked() { return g_orgW != nullptr; }

}  // namespace ChangeDirectoryNotify
