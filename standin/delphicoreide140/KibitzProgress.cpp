// DoKibitzProgress: the variable the C++ personality's code insight calls between steps
// (delphi/CppCompilerHost.h). The routine it holds looks at the message queue (counted) and then
// asks the kibitzing monitor of coreide140.bpl whether the user cancelled: -1, else 1.
#include "standin/kit/StandIn.h"

#include "delphi/CppCompilerHost.h"

#include <cstdint>

STANDIN_COUNTER(KibitzPeekMessages)

namespace {

HOST_REGISTER int32_t HostDoKibitzProgress()
{
    MSG Msg;
    PeekMessageW(&Msg, nullptr, 0, 0, PM_NOREMOVE);
    StandInCount(KibitzPeekMessages);
    auto Canceled = reinterpret_cast<TKibitzingCanceledProc>(
        GetProcAddress(GetModuleHandleW(L"coreide140.bpl"), kKibitzingCanceled));
    return Canceled && static_cast<uint8_t>(Canceled(nullptr)) ? -1 : 1;
}

}  // namespace

extern "C" {

TDoKibitzProgressProc DoKibitzProgressVar = &HostDoKibitzProgress;

// Calls what the variable holds, as code insight does.
__declspec(dllexport) int32_t StandInCallKibitzProgress() { return DoKibitzProgressVar ? DoKibitzProgressVar() : 0; }
__declspec(dllexport) void StandInClearKibitzProgress() { DoKibitzProgressVar = nullptr; }

}  // extern "C"
