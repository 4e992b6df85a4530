// What the debugger kernel (bordbk140N.dll) and its integration leave open, fixed once here for the
// plug-in and the stand-in host.
#pragma once

#include <cstddef>
#include <cstdint>

// The buffer the kernel formats a program's command line into ("%c%s%c %s": quote, program, quote,
// blank, arguments) before it starts the program: 32768 bytes, the text and its zero. The
// command-line format patch never writes beyond it.
constexpr std::size_t kDbkCommandLineBufferSize = 32768;

// TDebugKernel.CreateProcess of dbkdebugide140.bpl
// ("@Debug@TDebugKernel@CreateProcess$qqrx47System@%DelphiInterface$t19Dbk@IDbkProcClntOps%uix20System@UnicodeString20System@UnicodeStringt3p15Dbk@DbkEnvBlockt3t4ui"),
// register convention: EAX Self, EDX the client-operations interface, ECX a Cardinal, then seven
// stack parameters (28 bytes, removed by the callee): the program file (const string), the
// arguments (string), a const string, the environment block, a const string, a string and a
// Cardinal. The result is an ordinal in EAX. Strings are passed as their payload pointers.
using TDebugKernelCreateProcess = int(void* Self, void* ClntOps, uint32_t Flags, const wchar_t* ExeName,
                                      wchar_t* Arguments, const wchar_t* Param5, void* Environment,
                                      const wchar_t* Param7, wchar_t* Param8, uint32_t Param9);

// TDebugKernel.ntfyProcObjectDeleted of dbkdebugide140.bpl
// ("@Debug@TDebugKernel@ntfyProcObjectDeleted$qqsx40System@%DelphiInterface$t12Dbk@IDbkProc%"),
// stdcall: Self, then the deleted process object (a const IDbkProc, passed as the interface pointer).
// No result.
inline constexpr char kDebugKernelProcObjectDeleted[] =
    "@Debug@TDebugKernel@ntfyProcObjectDeleted$qqsx40System@%DelphiInterface$t12Dbk@IDbkProc%";
using TDebugKernelProcObjectDeleted = void(__attribute__((stdcall))*)(void* Self, void* Proc);
