// The unit CompilerErrorInsightKibitzedFix: a unit look-up by error insight no longer marks the
// project as compiled by code insight ("ErrorInsight.SetKibitzedSinceCompiled"). Exported from the
// plug-in for modules of the same process (register convention, Allow in AL):
//   SetAllowKibitzedFlag(Allow: Boolean)   the calling thread's next marking is suppressed unless Allow
#pragma once

#include "delphi/HostCall.h"
#include "engine/PatchFind.h"

#include <cstddef>
#include <cstdint>

extern "C" HOST_REGISTER void SetAllowKibitzedFlag(uint32_t Allow);  // only AL counts

namespace CompilerErrorInsightKibitzedFix {
// The compiler's compilation counter: mov eax,[c]; inc dword [c]; ret; ret (the two addresses equal).
extern const int16_t SigCompilationCounter[13];

const TPatchFinder* Finders(std::size_t& Count);
void Initialize();  // queues the installer
void Finalize();    // nothing to free (the redirects stay)
void Install();     // the queued installer
}  // namespace CompilerErrorInsightKibitzedFix
