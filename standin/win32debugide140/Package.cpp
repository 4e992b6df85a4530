// Stand-in for win32debugide140.bpl: the Win32 debugger integration, an IDE package loaded by bds.exe.
// TWin32Process.GetDebugHook asks the C++ symbol reader (comp32x.dll) for both names of the
// run-time library's debug hook.
#include "delphi/HostCall.h"
#include "standin/kit/StandIn.h"

#include <cstdint>

STANDIN_PACKAGE(L"Win32 debugger integration", STANDIN_NO_UNITS)
STANDIN_COUNTER(GetDebugHookCalls)

// "@Win32debug@TWin32Process@GetDebugHook$qqrv": EAX Self; the hook's address (0 when unknown).
extern "C" HOST_REGISTER int32_t Win32debug_TWin32Process_GetDebugHookBody(void* Self)
{
    StandInCount(GetDebugHookCalls);
    HMODULE Reader = GetModuleHandleW(L"comp32x.dll");
    auto Lookup = Reader ? reinterpret_cast<int(__cdecl*)(const char*, int)>(GetProcAddress(Reader, "StandInSymbolLookup")) : nullptr;
    if (!Lookup) return 0;
    int32_t Hook = Lookup("@System@DebugHook", 1);
    return Hook ? Hook : Lookup("@System@_DebugHook", 1);
}
STANDIN_HOST_ENTRY(Win32debug_TWin32Process_GetDebugHook, "_Win32debug_TWin32Process_GetDebugHookBody")
