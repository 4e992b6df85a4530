// The unit CompilerFix: fixes of the code-insight compilation.
//   "Compiler.Fixes"                      code insight rebuilds the units edited in the IDE since the
//                                         thread last reset units (KibitzEditTracking.h)
//   "Compiler.InitEventHandlerAssignFix"  the event-handler compatibility test always looks at flag $40
//   "Compiler.KibitzIgnoreErrors"         code insight goes on past up to 249 errors per unit reset
//   "Compiler.SkipBody"                   the body skipper tells nested constructs (44, 52) apart
//   "Compiler.MainUnitFinalize"           the main unit is not finalized after errors or by code insight
#pragma once

#include "engine/PatchFind.h"

#include <cstddef>
#include <cstdint>

namespace CompilerFix {
// The compiler code the patches search for (complete patterns; SigAny for a wildcard).
extern const int16_t SigEventHandlerFits[16];   // +4 the jump over the flag test
extern const int16_t SigCompileModeSite[63];    // A: +58 the address of CompileMode
extern const int16_t SigErrorRoutine[80];       // B: +7 the address of ErrorMode
extern const int16_t SigErrorCountTest[27];     // C, in the 4 KiB before B: +12 the address of ErrorCount
extern const int16_t SigMainUnitFinalize[30];   // +8 the call that finalizes the main unit
extern const int16_t SigSkipBody[170];          // the body skipper, redirected as a whole

// Errors let through by "Compiler.KibitzIgnoreErrors" since the last unit reset.
int IgnoredErrorCount();

// Whether "Compiler.KibitzIgnoreErrors" is in place; then Count is what the warning routine's error
// test now sees (the gate's answer) instead of the error variable.
bool GatedErrorCount(int32_t& Count);

const TPatchFinder* Finders(std::size_t& Count);
void Initialize();  // queues the installer
void Finalize();
void Install();     // the queued installer
}  // namespace CompilerFix
