// The project's kibitzed-since-compiled flag that SetKibitzedSinceCompiled (Kibitzed.S) sets, and
// its observation exports.
#include "standin/kit/StandIn.h"

#include <cstdint>

STANDIN_COUNTER(SetKibitzedSinceCompiledCalls)

extern "C" {
volatile uint8_t KibitzedSinceCompiled = 0;

__declspec(dllexport) int StandInKibitzedSinceCompiled() { return KibitzedSinceCompiled; }
}
