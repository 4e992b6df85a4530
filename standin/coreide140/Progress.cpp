// Cominout's progress state (delphi/CompileProgress.h): the preparation flags, and what BPROGRESS
// showed (Progress.S).
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cstdint>

STANDIN_COUNTER(ProgressShown)

extern "C" {
uint8_t CominoutCompilerPreparing = 0;
uint8_t CominoutCancelPrepare = 0;
// The address of vcl140's Forms.Application, as the package's import cell holds it (vcl140 is
// loaded before this module: it imports from it).
void* CominoutApplicationCell =
    reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"vcl140.bpl"), "@Forms@Application"));

__attribute__((regparm(3))) void StandInShowProgress(int32_t, const char*) { StandInCount(ProgressShown); }
}
