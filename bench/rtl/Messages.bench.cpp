// ProcessMessageSpeedUp: 100,000 posted messages pumped through vcl140's exported
// TApplication.ProcessMessage, the stand-in's host routine (a first look, then the removing peek)
// against the single-peek replacement, side by side in one process: the entry is restored for
// each host run and redirected again for each replacement run. Counts: the host's peeks per run.
#include "bench/Bench.h"
#include "delphi/HostCall.h"
#include "engine/Hooking.h"
#include "patches/rtl/ProcessMessageSpeedUp.h"
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <cstdio>

int main()
{
    LoadLibraryW(workbench::IdeModule(L"rtl140.bpl").c_str());
    HMODULE Vcl = LoadLibraryW(workbench::IdeModule(L"vcl140.bpl").c_str());
    auto* AppVar = workbench::Export<void**>(Vcl, "@Forms@Application");
    void* Entry = GetActualAddr(workbench::Export<void*>(Vcl, "@Forms@TApplication@ProcessMessage$qqrr6tagMSG"));
    auto Peeks = workbench::Export<LONG (*)()>(Vcl, "StandInProcessMessagePeeks");
    auto ResetPeeks = workbench::Export<void (*)()>(Vcl, "StandInResetProcessMessagePeeks");
    if (!AppVar || !*AppVar || !Entry || !Peeks || !ResetPeeks) {
        std::printf("vcl140.bpl or its exports missing\n");
        return 1;
    }
    constexpr int kMessages = 100000, kBatch = 5000; // a thread's queue holds 10,000
    long Fetched = 0;
    auto Pump = [&] {
        MSG Msg;
        for (int Done = 0; Done < kMessages; Done += kBatch) {
            for (int I = 0; I < kBatch; ++I) PostThreadMessageW(GetCurrentThreadId(), WM_USER + (I & 63), I, 0);
            while (HostCall<bool(void*, MSG*)>(Entry, *AppVar, &Msg)) ++Fetched;
        }
    };
    bench::Compare("process_message", kMessages, [&] { ProcessMessageSpeedUp::Finalize(); Pump(); },
                   [&] { ProcessMessageSpeedUp::Initialize(); Pump(); }, bench::Options{0, 3});
    ProcessMessageSpeedUp::Finalize();
    ResetPeeks();
    Fetched = 0;
    Pump();
    bench::Count("process_message", "host_peeks_per_run", Peeks());
    bench::Count("process_message", "messages_per_run", Fetched);
    ResetPeeks();
    ProcessMessageSpeedUp::Initialize();
    Fetched = 0;
    Pump();
    bench::Count("process_message", "host_peeks_with_replacement", Peeks());
    ProcessMessageSpeedUp::Finalize();
    return 0;
}
