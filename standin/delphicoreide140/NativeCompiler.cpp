// The Delphi personality's native compiler: TPasNativeCompiler.CompilerCompileCmdLine runs the
// compiler module's command-line compilation, and the IDE compiler lock (NativeCompiler.S) that
// the IDE takes around the compiler. Both counted for tests.
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cstdint>

STANDIN_COUNTER(NativeCompiles)

namespace {
HANDLE LockMutex()
{
    static HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
    return m;
}
volatile DWORD g_holder = 0;
}  // namespace

extern "C" {

// Lock: waits for the lock in slices of Slice ms.
__attribute__((regparm(3))) void IdeLockWait(uint32_t Slice)
{
    while (WaitForSingleObject(LockMutex(), Slice) == WAIT_TIMEOUT) {
    }
    g_holder = GetCurrentThreadId();
}

__attribute__((regparm(3))) void IdeLockRelease()
{
    g_holder = 0;
    ReleaseMutex(LockMutex());
}

// The thread holding the compiler lock (0: none).
__declspec(dllexport) DWORD StandInCompilerLockHolder() { return g_holder; }

// CompilerCompileCmdLine(Self, const CmdLine, ProjectFile: string; Quiet: Boolean): Boolean,
// register convention, Quiet on the stack. An empty command line compiles nothing and answers False;
// otherwise the compiler module's CompilerCompileCmdLine runs and True means it succeeded.
__attribute__((regparm(3), stdcall)) uint8_t NativeCompileCmdLineBody(void* Self, const wchar_t* CmdLine,
                                                                       const wchar_t* ProjectFile, uint32_t Quiet)
{
    (void)Self;
    (void)ProjectFile;
    (void)Quiet;
    StandInCount(NativeCompiles);
    if (!CmdLine || !*CmdLine) return 0;
    HMODULE dcc = GetModuleHandleW(L"dcc140.dll");
    auto compile = dcc ? reinterpret_cast<int (*)()>(GetProcAddress(dcc, "CompilerCompileCmdLine")) : nullptr;
    return compile && compile() == 0;
}

}  // extern "C"

STANDIN_HOST_ENTRY(Pascomintf_TPasNativeCompiler_CompilerCompileCmdLine, "_NativeCompileCmdLineBody@16")
