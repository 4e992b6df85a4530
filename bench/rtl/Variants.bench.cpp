// "RTL.VariantsConvOptimization": 1,000,000 mixed conversions (small and large integers, booleans,
// Unicode strings to text; integers and texts to Boolean) through rtl140's exported conversions,
// the stand-in's host routines against the replacements, side by side in one process: the bench
// swaps the seven entries' first 5 bytes before each run. Counts: allocations per run of each side.
#include "bench/Bench.h"
#include "bench/EntrySwap.h"
#include "delphi/HostCall.h"
#include "delphi/HostString.h"
#include "delphi/RtlVariants.h"
#include "engine/Hooking.h"
#include "patches/rtl/VariantsConvOptimize.h"
#include "registry/PatchRegistry.h"
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <cstdio>
#include <vector>

using namespace rtlvariants;

int main()
{
    HMODULE Rtl = LoadLibraryW(workbench::IdeModule(L"rtl140.bpl").c_str());
    auto Code = [&](const char* N) { return GetActualAddr(workbench::Export<void*>(Rtl, N)); };
    void* ToUStr = Code(kVarToUStr);
    void* ToBool = Code(kVarToBool);
    auto GetMems = workbench::Export<LONG (*)()>(Rtl, "StandInGetMemCalls");
    auto ResetGetMems = workbench::Export<void (*)()>(Rtl, "StandInResetGetMemCalls");
    if (!ToUStr || !ToBool || !GetMems || !ResetGetMems) {
        std::printf("rtl140.bpl or its exports missing\n");
        return 1;
    }
    std::vector<void*> Entries;
    for (const char* N : {kVarToLStr, kVarToWStr, kVarToUStr, kVarFromWStr, kOleVarFromLStr, kOleVarFromUStr})
        Entries.push_back(Code(N));
    Entries.push_back(GetCallTargetAddress(ToBool));
    bench::TEntrySwap Swap(Entries);
    PatchRegistry::Initialize();
    VariantsConvOptimize::Install();
    if (!Swap.TakePatched()) {
        std::printf("the patch did not install\n");
        return 1;
    }

    std::vector<TVarData> Mix(16);
    UnicodeString Text(L"IDE setting value"), Zero(L"0"), True(L"True");
    for (int I = 0; I < 16; ++I) {
        TVarData& V = Mix[size_t(I)];
        if (I < 6) { V.VType = varInteger; V.VInteger = I * 40 - 20; }       // -20..180: small
        else if (I < 8) { V.VType = varInteger; V.VInteger = 100000 + I; }  // large
        else if (I < 11) { V.VType = varBoolean; V.VBoolean = I & 1 ? 0xFFFF : 0; }
        else if (I < 13) { V.VType = varUString; V.VUString = const_cast<wchar_t*>(Text.Raw()); }
        else if (I < 14) { V.VType = varUString; V.VUString = const_cast<wchar_t*>(Zero.Raw()); }
        else if (I < 15) { V.VType = varUString; V.VUString = const_cast<wchar_t*>(True.Raw()); }
        else { V.VType = varSmallint; V.VSmallInt = 3; }
    }
    constexpr int kConversions = 1000000;
    long Trues = 0;
    auto Run = [&] {
        UnicodeString S;
        for (int I = 0; I < kConversions; ++I) {
            const TVarData& V = Mix[size_t(I) & 15];
            const bool FreeText = V.VType == varUString && V.VUString == Text.Raw(); // no Boolean in it
            if ((I & 3) == 3 && !FreeText)
                Trues += HostCall<bool(const TVarData*)>(ToBool, &V);
            else
                HostCall<void(wchar_t**, const TVarData*)>(ToUStr, S.Var(), &V);
        }
    };
    bench::Compare("variants_mixed", kConversions, [&] { Swap.UseHost(); Run(); }, [&] { Swap.UsePatched(); Run(); },
                   bench::Options{1, 5});
    Swap.UseHost();
    ResetGetMems();
    Run();
    bench::Count("variants_mixed", "allocations_host", GetMems());
    Swap.UsePatched();
    ResetGetMems();
    Run();
    bench::Count("variants_mixed", "allocations_new", GetMems());
    return 0;
}
