// The Delphi personality's native compiler: TPasNativeCompiler.CompilerCompileCmdLine runs the
// compiler module's command-line compilation, counted for tests.
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cstdint>

STANDIN_COUNTER(NativeCompiles)

extern "C" {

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
