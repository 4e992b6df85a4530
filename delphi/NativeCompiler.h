// The Delphi personality's native compiler (delphicoreide140.bpl), as the plug-in hooks it and the
// stand-in provides it.
#pragma once

#include <cstdint>

// TPasNativeCompiler.CompilerCompileCmdLine(const CmdLine, ProjectFile: string; Quiet: Boolean):
// Boolean ("@Pascomintf@TPasNativeCompiler@CompilerCompileCmdLine$qqrx20System@UnicodeStringt1o"),
// register convention: EAX Self, EDX and ECX the strings (payload pointers), Quiet pushed (4 bytes,
// removed by the callee); the Boolean result in AL.
inline constexpr char kNativeCompileCmdLine[] =
    "@Pascomintf@TPasNativeCompiler@CompilerCompileCmdLine$qqrx20System@UnicodeStringt1o";
using TNativeCompileCmdLine = uint8_t(__attribute__((regparm(3), stdcall))*)(void* Self, const wchar_t* CmdLine,
                                                                              const wchar_t* ProjectFile, uint32_t Quiet);

