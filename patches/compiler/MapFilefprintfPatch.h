// The unit MapFilefprintfPatch: the map-file line printed after the linker's header uses the format
// "\n %5ld %04X:%08lX" ("Compiler.MapFile.fprintf").
#pragma once

#include "engine/PatchFind.h"

#include <cstddef>
#include <cstdint>

namespace MapFilefprintfPatch {
extern const int16_t SigPrint[34];    // the linker's formatted print routine (cdecl: File, Format, ...)
extern const int16_t SigMapSite[60];  // its map-file use: +15 the header's print call, +43 a line's
extern const char kLineFormat[];      // the format of that line: number, segment, offset

const TPatchFinder* Finders(std::size_t& Count);
void Initialize();  // queues the installer
void Finalize();    // nothing to free (the redirects stay)
void Install();     // the queued installer
}  // namespace MapFilefprintfPatch
