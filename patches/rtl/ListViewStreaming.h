// "VCL.ListViewStreaming": item data of a list view that ends early (the old format) loads with
// zeros instead of raising EReadError. The one-byte ReadBuffer call inside vcl140's item-data
// reader is pointed at ZeroFillRead; finalization puts the call's 4 displacement bytes back.
#pragma once

#include "delphi/HostCall.h"
#include "engine/PatchFind.h"

#include <cstdint>

namespace ListViewStreamingFix {

// Replaces TStream.ReadBuffer at that call (EAX stream, EDX buffer, ECX count): the stream's
// Read; when fewer than Count bytes arrive, all Count bytes of Buffer become zero. Nothing for
// Count <= 0. Never raises of its own; callee-saved registers are kept (the host's reader
// relies on ESI, EDI, EBX and EBP).
HOST_REGISTER void ZeroFillRead(void* Stream, void* Buffer, int32_t Count);

void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);

} // namespace ListViewStreamingFix
