// The unit WarnLoadResStringPatch: the compiler builds the texts of warnings 46 and 47 from resource
// strings only for warnings that will show, and loads the same resource string once for repeated
// warnings ("Compiler.WarnLoadResString"). The warning routine is found at unit initialization,
// before "Compiler.KibitzIgnoreErrors" rewrites part of it; the rest at the queued installer.
#pragma once

#include "delphi/HostCall.h"
#include "engine/PatchFind.h"

#include <cstddef>
#include <cstdint>

namespace WarnLoadResStringPatch {
extern const int16_t SigWarning[53];      // +5 option byte (bit $40), +22 error variable, +42 switch table
extern const int16_t SigWarnText47[37];   // +20 the warning number 47
extern const int16_t SigWarnText46[58];   // +42 the warning number 46
extern const int16_t SigLoaderSite[53];   // +23 the call of the resource-string loader

// The loader call's replacement: per Id the text and the loader's answer are kept; the caller's
// 256-byte Buffer gets the text on both paths and the loader's answer is returned.
HOST_REGISTER int32_t LoadResStringCached(uint32_t Id, char* Buffer);

const TPatchFinder* Finders(std::size_t& Count);
void Initialize();  // finds the warning routine, queues the installer
void Finalize();
void Install();     // the queued installer
}  // namespace WarnLoadResStringPatch
