// A HelpInsight tip on a freshly edited 20,000-line unit (2 s to parse): the host's tip routine
// parses on the main thread, so one hint request stalls the UI for the whole parse; patched, each
// request returns within its bounded wait ("Parsing..." and a reshow) while the parser thread works.
// Reported: the median of the longest single main-thread stall per tip on each side, their ratio,
// and the counts of main-thread parses and hint requests per tip. Both sides run in one process:
// the two redirected entries are switched between the host's and the patched bytes.
#include "bench/Bench.h"
#include "delphi/HelpInsightHost.h"
#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "delphi/RtlThreads.h"
#include "delphi/ToolsApi.h"
#include "patches/ide/ParserPatches.h"
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <vector>

namespace {

using helpinsighthost::THintInfo;

HMODULE Core = nullptr;

template <typename F>
F Export(HMODULE M, const char* Name)
{
    return reinterpret_cast<F>(GetProcAddress(M, Name));
}

struct TTipRun {
    double LongestStall; // seconds
    long MainThreadParses;
    int Requests;
    long Waits; // THandleObject.WaitFor calls
};

// The IDE's loop for one tip: hint calls until a tip, reshows waited out serving the main thread.
TTipRun OneTip(void* Handler)
{
    auto Edit = Export<void (*)()>(Core, "StandInEditSource");
    auto MainParses = Export<long (*)()>(Core, "StandInMainThreadParses");
    auto WaitIdle = Export<bool (*)(void*, int)>(Core, "StandInWaitParserIdle");
    void* Parser = Export<void* (*)()>(Core, "StandInParser")();
    void* HintShow = Export<void*>(Core, helpinsighthost::kFormHintShow);
    void* Check = Export<void*>(GetModuleHandleW(L"rtl140.bpl"), rtlthreads::kCheckSynchronize);
    WaitIdle(Parser, 60000);
    Edit();
    auto Waits = Export<long (*)()>(GetModuleHandleW(L"rtl140.bpl"), "StandInHandleObjectWaits");
    TTipRun R{0, MainParses(), 0, Waits()};
    while (R.Requests < 100) {
        THintInfo H{};
        H.CursorX = 80;
        H.CursorY = 48;
        bool CanShow = true;
        ++R.Requests;
        const double T0 = bench::Now();
        HostCall<void(void*, void*, THintInfo*, bool*)>(HintShow, Handler, nullptr, &H, &CanShow);
        R.LongestStall = std::max(R.LongestStall, bench::Now() - T0);
        const int Reshow = H.ReshowTimeout;
        Rtl_UStrClr(&H.HintStr);
        if (!CanShow || Reshow == 0) break;
        const DWORD Until = GetTickCount() + DWORD(Reshow);
        while (int(Until - GetTickCount()) > 0) HostCall<bool(int)>(Check, 10);
    }
    R.MainThreadParses = MainParses() - R.MainThreadParses;
    R.Waits = Waits() - R.Waits;
    return R;
}

double Median(std::vector<double> V)
{
    std::sort(V.begin(), V.end());
    return V[V.size() / 2];
}

} // namespace

int main()
{
    const char* Name = "HelpInsight.HelpInsightHintThread";
    for (const wchar_t* M : {L"rtl140.bpl", L"designide140.bpl", L"delphicoreide140.bpl", L"coreide140.bpl"})
        LoadLibraryW(workbench::IdeModule(M).c_str());
    Core = GetModuleHandleW(L"coreide140.bpl");
    if (!Core) {
        std::printf("bench %s: coreide140.bpl not found\n", Name);
        return 1;
    }
    constexpr int Lines = 20000;
    void* Parser = Export<void* (*)()>(Core, "StandInNewParser")();
    Export<void (*)(void*, int, int, int)>(Core, "StandInSetParseWork")(Parser, Lines, 100, 0);
    Export<void (*)(int)>(Core, "StandInSetCurrentModule")(1);
    BorlandIDEServices = Export<void* (*)()>(Core, "StandInIdeServices")();
    void* Handler = Export<void* (*)(int, void**)>(Core, "StandInNewHintHandler")(1, nullptr);

    auto* Tip = Export<uint8_t*>(Core, helpinsighthost::kShowHelpInsightTip);
    auto* Hint = Export<uint8_t*>(Core, helpinsighthost::kFormHintShow);
    const std::vector<uint8_t> HostTip(Tip, Tip + 5), HostHint(Hint, Hint + 5);
    HelpInsightHintThread::Install();
    const std::vector<uint8_t> NewTip(Tip, Tip + 5), NewHint(Hint, Hint + 5);
    if (NewTip == HostTip) {
        std::printf("bench %s: the patch did not install\n", Name);
        return 1;
    }
    auto Switch = [&](bool Patched) {
        workbench::WriteCode(Tip, (Patched ? NewTip : HostTip).data(), 5);
        workbench::WriteCode(Hint, (Patched ? NewHint : HostHint).data(), 5);
    };

    std::vector<double> HostStalls, NewStalls;
    TTipRun HostRun{}, NewRun{};
    for (int Round = 0; Round < 5; ++Round) {
        Switch(false);
        HostRun = OneTip(Handler);
        Switch(true);
        NewRun = OneTip(Handler);
        HostStalls.push_back(HostRun.LongestStall);
        NewStalls.push_back(NewRun.LongestStall);
    }
    const double H = Median(HostStalls), N = Median(NewStalls);
    std::printf("bench %s.longestStall size=%d host=%.6f new=%.6f ratio=%.2f\n", Name, Lines, H, N, N > 0 ? H / N : 0.0);
    bench::Count(Name, "host.mainThreadParses", HostRun.MainThreadParses);
    bench::Count(Name, "host.hintRequests", HostRun.Requests);
    bench::Count(Name, "patched.mainThreadParses", NewRun.MainThreadParses);
    bench::Count(Name, "patched.hintRequests", NewRun.Requests);
    bench::Count(Name, "host.waits", HostRun.Waits);
    bench::Count(Name, "patched.waits", NewRun.Waits);
    Switch(true);
    Export<void (*)(void*)>(Core, "StandInFreeHintHandler")(Handler);
    Export<void (*)()>(Core, "StandInFreeParser")();
    return 0;
}
