// The unit BProgressResponsiveness: "IDE.Compile.BProgress". The compiler's progress callback
// pumps the IDE's messages at most every 80 ms, only on the main thread, while a progress monitor
// exists, no preparation runs, the progress form is shown and its Cancel button was not pressed
// since it was shown; otherwise it does not pump (the progress itself is still shown every time).
#pragma once

#include "engine/PatchFind.h"

#include <cstddef>
#include <cstdint>

namespace BProgressResponsiveness {
// BPROGRESS's first 21 bytes (delphi/CompileProgress.h), the pumping call at offset 7.
extern const int16_t SigBProgress[21];

constexpr uint32_t kPumpInterval = 80;  // milliseconds
// Whether a pump is due at tick Now after the last at Last: more than the interval later, or the
// tick counter wrapped around since.
constexpr bool PumpDue(uint32_t Now, uint32_t Last) { return Now < Last || Now - Last > kPumpInterval; }

const TPatchFinder* Finders(std::size_t& Count);
void Initialize();  // queues the installer
void Finalize();    // nothing to undo (the hooks stay)
void Install();     // the queued installer
}  // namespace BProgressResponsiveness
