// The unit OptimizedUnitRead: the compiler's ReadName copies a name with direct moves or one block
// move instead of byte by byte, bounded by the destination and the reader ("Compiler.Unit.RdName").
#pragma once

#include "delphi/DccUnitRead.h"
#include "delphi/HostCall.h"
#include "engine/PatchFind.h"

#include <cstddef>
#include <cstdint>

namespace OptimizedUnitRead {
extern const int16_t SigReadName[31];

// ReadName(Reader, Dest) as the compiler calls it (delphi/DccUnitRead.h): at most kDccNameRoom - 1
// bytes copied and a terminator, never a byte read at or past the reader's end; the reader moves
// by the name's full length (to its end at most), so the next field is read where it starts.
HOST_REGISTER void ReadName(TDccUnitReader* Reader, char* Dest);

const TPatchFinder* Finders(std::size_t& Count);
void Initialize();  // queues the installer
void Finalize();    // nothing to free (the redirect stays)
void Install();     // the queued installer
}  // namespace OptimizedUnitRead
