// Refilling the component toolbar over a palette of 3,000 components in 150 pages (every fifth
// with a nested page, duplicate keys), then 300 look-ups of keys not on the palette: the host's
// FillTabs (a walk of the palette per component) against the patched one (one walk into a
// dictionary, then a look-up per component). Both run in one process on the stand-in
// comptoolbar140.bpl: the two entries are switched between the host's bytes and the jumps.
#include "bench/Bench.h"
#include "bench/BenchModules.h"
#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "delphi/ToolsApi.h"
#include "patches/ide/PalettePatches.h"
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using bench::Export;

// Mangled export names, passed to Export as they stand. They must match the module's export table
// letter for letter, calling convention and parameter types included.
const char kFindName[] = "@Comptoolbarframe@TComponentToolbarFrame@FindComponentGroupName$qqrx20System@UnicodeString";
const char kFillTabs[] = "@Comptoolbarframe@TComponentToolbarFrame@FillTabs$qqrv";


} // namespace

// Builds the palette and publishes its services, saves both entries before and after the install,
// then times refills alone. The counted pass afterwards runs one refill and the 300 misses per
// side.
int main()
{
    HMODULE Core = LoadLibraryW(workbench::IdeModule(L"coreide140.bpl").c_str());
    HMODULE Design = LoadLibraryW(workbench::IdeModule(L"designide140.bpl").c_str());
    HMODULE Toolbar = LoadLibraryW(workbench::IdeModule(L"comptoolbar140.bpl").c_str());
    if (!Core || !Design || !Toolbar) {
        std::printf("bench IDE.CompToolbarSpeed: a stand-in module was not found\n");
        return 1;
    }
    auto Generate = Export<void* (*)(int, int, int, int)>(Core, "StandInPaletteGenerate");
    auto Services = Export<void* (*)(void*)>(Core, "StandInPaletteServices");
    // 150 pages of 20 components give the 3,000 passed to Compare as the size.
    void* Root = Generate(150, 20, 5, 9);
    void* Ide = Services(Root);
    // This program and the designide package each have their own variable for the services. Both
    // get the same object, and before the first refill.
    BorlandIDEServices = Ide;
    *Export<void**>(Design, "@Toolsapi@BorlandIDEServices") = Ide;

    auto* Fill = Export<uint8_t*>(Toolbar, kFillTabs);
    auto* FindName = Export<uint8_t*>(Toolbar, kFindName);
    // Five bytes hold an x86 jump with a 32-bit offset. The host's bytes have to be saved before
    // Install overwrites them.
    const std::vector<uint8_t> HostFill(Fill, Fill + 5), HostFind(FindName, FindName + 5);
    CompToolbarSpeedFix::Install();
    const std::vector<uint8_t> NewFill(Fill, Fill + 5), NewFind(FindName, FindName + 5);
    // Both entries must have changed. With just one patched, the two sides would not be cleanly
    // separated.
    if (NewFill == HostFill || NewFind == HostFind) {
        std::printf("bench IDE.CompToolbarSpeed: the patch did not install\n");
        return 1;
    }

    // Only its address is used, passed as the object argument to both routines.
    int Frame = 0;
    // The keys are built ahead of the counted runs, so their own allocations do not add to
    // stringAllocations.
    std::vector<wchar_t*> Misses;
    for (int i = 0; i < 300; ++i) {
        const std::wstring K = L"TMissing" + std::to_wstring(i);
        wchar_t* S = nullptr;
        Rtl_UStrFromPWCharLen(&S, K.c_str(), int(K.size()));
        Misses.push_back(S);
    }
    // Switches both entries together, so a run does not mix the host's FillTabs with the patched
    // look-up or the other way round.
    auto Use = [&](bool Host) {
        workbench::WriteCode(Fill, (Host ? HostFill : NewFill).data(), 5);
        workbench::WriteCode(FindName, (Host ? HostFind : NewFind).data(), 5);
    };
    auto Refill = [&](bool Host) {
        Use(Host);
        HostCall<void(void*)>(Fill, &Frame);
    };
    auto Lookups = [&](bool Host) {
        Use(Host);
        // Starts as nil because the routine receives it as a string variable to fill. It is reused
        // for all keys and cleared once at the end.
        wchar_t* R = nullptr;
        for (wchar_t* K : Misses) HostCall<void(void*, const wchar_t*, wchar_t**)>(FindName, &Frame, K, &R);
        Rtl_UStrClr(&R);
    };
    bench::Options Few;
    // Lowers the number of rounds to 3 for this comparison.
    Few.rounds = 3;
    bench::Compare("IDE.CompToolbarSpeed.FillTabs", 3000, [&] { Refill(true); }, [&] { Refill(false); }, Few);

    // Carries its module along because the counters are exported from different modules. The
    // export names are resolved when used.
    struct TCounter {
        const char* What;
        HMODULE M;
        const char* Read;
        const char* Reset;
    } Counters[] = {
        {"queries", Core, "StandInPaletteQueries", "StandInResetPaletteQueries"},
        {"interfaceCalls", Core, "StandInPaletteCalls", "StandInResetPaletteCalls"},
        {"hostFindComponentGroupName", Toolbar, "StandInFindComponentGroupNameCalls", "StandInResetFindComponentGroupNameCalls"},
        {"stringAllocations", GetModuleHandleW(L"rtl140.bpl"), "StandInGetMemCalls", "StandInResetGetMemCalls"},
    };
    // Refill comes before Lookups, so the misses are asked after this side's own fill. Resetting
    // first leaves the timed runs out of the counts.
    for (bool Host : {true, false}) {
        for (const TCounter& C : Counters) Export<void (*)()>(C.M, C.Reset)();
        Refill(Host);
        Lookups(Host);
        for (const TCounter& C : Counters)
            bench::Count("IDE.CompToolbarSpeed", std::string(Host ? "host." : "patched.") + C.What +
                                                     "PerRefillAnd300Misses",
                         Export<long (*)()>(C.M, C.Read)());
    }
    // Leaves the patched entries in place for the rest of the process.
    Use(false);
    // Taken by reference, so the pointer cleared is the one in the vector and not a copy.
    for (wchar_t*& K : Misses) Rtl_UStrClr(&K);
    return 0;
}
