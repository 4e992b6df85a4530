// "RTL.FindHInstance": FindHInstance on addresses spread over 12 modules, the stand-in's host
// routine (a VirtualQuery per call) against the ring, side by side in one process: the bench
// swaps the entry's first 5 bytes between the host's own and the patch's jump before each run.
// Counts: the host's queries per run, the lookups that reached it with the ring in place.
#include "bench/Bench.h"
#include "bench/EntrySwap.h"
#include "delphi/HostCall.h"
#include "delphi/RtlSystem.h"
#include "engine/Hooking.h"
#include "patches/rtl/FindHInstanceCache.h"
#include "registry/PatchRegistry.h"
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <cstdio>
#include <vector>

int main()
{
    HMODULE Rtl = LoadLibraryW(workbench::IdeModule(L"rtl140.bpl").c_str());
    void* Find = GetActualAddr(workbench::Export<void*>(Rtl, rtlsystem::kFindHInstance));
    auto Calls = workbench::Export<LONG (*)()>(Rtl, "StandInFindHInstanceCalls");
    auto ResetCalls = workbench::Export<void (*)()>(Rtl, "StandInResetFindHInstanceCalls");
    const wchar_t* const kModules[] = {L"boreditu.dll", L"codetemplates140.bpl", L"comptoolbar140.bpl",
                                       L"coreide140.bpl", L"dbkdebugide140.bpl", L"delphicoreide140.bpl",
                                       L"designide140.bpl", L"refactoride140.bpl", L"vclide140.bpl",
                                       L"vclx140.bpl", L"xmlrtl140.bpl", L"vcl140.bpl"};
    std::vector<const uint8_t*> Addresses;
    for (const wchar_t* M : kModules) {
        // mapped as images only: their code is looked up, never run
        HMODULE H = LoadLibraryExW(workbench::IdeModule(M).c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
        if (!H) {
            std::printf("%ls missing\n", M);
            return 1;
        }
        for (int Off = 0x1000; Off < 0x1000 + 8 * 64; Off += 64) Addresses.push_back(reinterpret_cast<uint8_t*>(H) + Off);
    }
    if (!Find || !Calls || !ResetCalls) {
        std::printf("rtl140.bpl or its exports missing\n");
        return 1;
    }
    bench::TEntrySwap Swap({Find});
    PatchRegistry::Initialize();
    FindHInstanceCache::Install();
    if (!Swap.TakePatched()) {
        std::printf("the patch did not install\n");
        return 1;
    }

    constexpr int kLookups = 200000;
    // Runs of 16 lookups in one module, modules taken in a scattered order.
    auto Run = [&] {
        uintptr_t Sum = 0;
        for (int I = 0; I < kLookups; ++I) {
            const size_t Module = (size_t(I) / 16 * 7) % 12;
            Sum += uintptr_t(HostCall<HINSTANCE(const void*)>(Find, Addresses[Module * 8 + size_t(I) % 8]));
        }
        return Sum;
    };
    bench::Compare("find_hinstance_12_modules", kLookups, [&] { Swap.UseHost(); Run(); },
                   [&] { Swap.UsePatched(); Run(); });
    Swap.UseHost();
    ResetCalls();
    const uintptr_t HostSum = Run();
    bench::Count("find_hinstance_12_modules", "host_queries_per_run", Calls());
    Swap.UsePatched();
    ResetCalls();
    const uintptr_t NewSum = Run();
    bench::Count("find_hinstance_12_modules", "host_calls_with_ring", Calls());
    bench::Count("find_hinstance_12_modules", "same_answers", HostSum == NewSum);
    FindHInstanceCache::Finalize();
    return 0;
}
