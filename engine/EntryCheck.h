// A find-phase value check for patches that write over a routine's first bytes without a
// trampoline (an entry jump, an early return): those bytes must be whole instructions the decoder
// knows, so a breakpoint or another tool's hook there is left alone.
#pragma once

// Whether the instructions at Proc that cover Size bytes are all known and no breakpoint.
bool EntryCoversWholeInstructions(const void* Proc, int Size);
