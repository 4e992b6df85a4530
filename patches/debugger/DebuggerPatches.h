// The debugger patches: one unit each. Initialize/Finalize are the units' load-time pair (run from
// the unit table); Install is the installer (queued or run at once by Initialize), callable by
// itself so a test can install one patch against the stand-in modules.
#pragma once

#include "engine/PatchFind.h"

#include <cstddef>

namespace DebuggerOptimizations {
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
}
namespace DbkDefaultErrorModeFix {
void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
}
namespace DbgTruncArgsFix {
void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
}
namespace DbkGetModuleFileNameExMemLeakFix {
void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
}
// Installs without registering (no finders).
namespace DbkCppDebugHookMemFix {
void Install();
void Initialize();
void Finalize();
}
namespace DbkCreateProcessWithRelHostApp {
void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
}
namespace DebuggerLogView {
void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
}
namespace DebuggerCppSymbolOptimization {
void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
int CachedCount(); // entries in the symbol cache
}
namespace DebuggerCRtl {
void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
}
// The kernel's C run-time routines found by the scan: memcpy, stricmp, memchr, memmove, memset.
struct TCRtlTargets {
    unsigned char* Routine[5];
};
// Scans [S, E) as the patch does: at each 55 8B EC the reference codes not found yet (memmove and
// memset only once memcpy is found), compared only within [S, E); after a match the scan goes on
// behind the routine. Fills the slots it finds.
void ScanCRtl(const unsigned char* S, const unsigned char* E, TCRtlTargets& T);

// The replacement of the kernel's wsprintfA (DbgTruncArgsFix): the command-line format built
// without the 1024-character cut, bounded by the kernel's buffer; other formats go to wvsprintfA.
extern "C" int __cdecl FormatCommandLine(char* Out, const char* Format, ...) noexcept;
