// The unit CompilerFileNameStrFunctions: the compiler's four file-name string routines replaced by
// plain byte-string routines ("Compiler.FileNameStringFunctions"). Register convention, as the
// compiler calls them:
//   ExtensionPosition(P, Len): Integer   scanning back, the position of a "." met before a
//                                        separator ("/", "\", ":"), else Len
//   PathLength(P, Len): Integer          0 below 2 bytes; else the length up to and including the
//                                        last separator (0 without one)
//   ExtensionStart(Name): PAnsiChar      the last "." after the last separator, else the terminator
//   PathCopy(Src, Dst): PAnsiChar        the part before the file name to Dst (not when Dst is
//                                        Src), terminated; answers Dst
#pragma once

#include "delphi/HostCall.h"
#include "engine/PatchFind.h"

#include <cstddef>
#include <cstdint>

namespace CompilerFileNameStrFunctions {
extern const int16_t SigExtensionPosition[85];
extern const int16_t SigPathLength[88];
extern const int16_t SigExtensionStart[23];
extern const int16_t SigPathCopy[61];

HOST_REGISTER int32_t ExtensionPosition(const char* P, int32_t Len);
HOST_REGISTER int32_t PathLength(const char* P, int32_t Len);
HOST_REGISTER char* ExtensionStart(char* Name);
HOST_REGISTER char* PathCopy(const char* Src, char* Dst);

const TPatchFinder* Finders(std::size_t& Count);
void Initialize();  // queues the installer
void Finalize();    // nothing to free (the redirects stay)
void Install();     // the queued installer
}  // namespace CompilerFileNameStrFunctions
