// Whether the user cancelled code insight: TKibitzingMonitor.Canceled, called with no instance
// (delphi/CppCompilerHost.h), answering the process's flag.
#include "standin/kit/StandIn.h"

#include "delphi/CppCompilerHost.h"

#include <cstdint>

STANDIN_COUNTER(KibitzCanceledCalls)

namespace {
volatile uint8_t KibitzCanceled = 0;
}

extern "C" {

HOST_REGISTER uint32_t KibitzingMonitorCanceled(void*)
{
    StandInCount(KibitzCanceledCalls);
    return KibitzCanceled;
}

__declspec(dllexport) void StandInSetKibitzCanceled(uint32_t Canceled) { KibitzCanceled = Canceled ? 1 : 0; }

}  // extern "C"
