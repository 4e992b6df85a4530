// "RTL.SystemOptimization": LoadResString over 200 identifiers of a string-table module and
// ClassNameIs on ASCII and accented names, the stand-in's host routines against the cached and
// ASCII replacements, side by side in one process: the bench swaps the two entries' first 5 bytes
// between the host's own and the patch's jump before each run. Counts: string-table loads of the
// host side, matches of each side.
#include "bench/Bench.h"
#include "bench/EntrySwap.h"
#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostString.h"
#include "delphi/HostText.h"
#include "delphi/RtlSystem.h"
#include "engine/Hooking.h"
#include "patches/rtl/SystemOptimize.h"
#include "registry/PatchRegistry.h"
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <cstdio>

int main()
{
    HMODULE Rtl = LoadLibraryW(workbench::IdeModule(L"rtl140.bpl").c_str());
    HMODULE Fixture = LoadLibraryW((workbench::TestBinDir() + L"\\ResFixtureA.dll").c_str());
    void* Load = GetActualAddr(workbench::Export<void*>(Rtl, rtlsystem::kLoadResString));
    void* NameIs = GetActualAddr(workbench::Export<void*>(Rtl, rtlsystem::kClassNameIs));
    auto Loads = workbench::Export<LONG (*)()>(Rtl, "StandInLoadResStringCalls");
    const void* StringList = workbench::Export<const void*>(Rtl, "@Classes@TStringList@");
    if (!Fixture || !Load || !NameIs || !Loads || !StringList) {
        std::printf("rtl140.bpl, its exports or ResFixtureA.dll missing\n");
        return 1;
    }
    bench::TEntrySwap Swap({Load, NameIs});
    PatchRegistry::Initialize();
    SystemOptimize::Install();
    if (!Swap.TakePatched()) {
        std::printf("the patch did not install\n");
        return 1;
    }

    void* ModuleVar = Fixture;
    constexpr int kIds = 200, kRounds = 50;
    auto Strings = [&](void* Proc) {
        UnicodeString R;
        for (int Round = 0; Round < kRounds; ++Round)
            for (int I = 0; I < kIds; ++I) {
                TResStringRec Rec{&ModuleVar, 1000 + I};
                HostCall<void(const TResStringRec*, wchar_t**)>(Proc, &Rec, R.Var());
            }
    };
    const LONG Before = Loads();
    bench::Compare("load_res_string", kIds * kRounds, [&] { Swap.UseHost(); Strings(Load); },
                   [&] { Swap.UsePatched(); Strings(Load); });
    bench::Count("load_res_string", "host_table_loads_total", Loads() - Before);

    TDerivedClass Accented(StringList, "T\xC3\x84pfelKlasse");
    UnicodeString Names[] = {UnicodeString(L"TStringList"), UnicodeString(L"tstringlist"),
                             UnicodeString(L"TStringLis"), UnicodeString(L"TComponent")};
    UnicodeString AccentedName(L"t\u00E4pfelklasse");
    constexpr int kTests = 200000;
    auto Tests = [&](void* Proc) {
        int Hits = 0;
        for (int I = 0; I < kTests; ++I) {
            Hits += HostCall<bool(const void*, const wchar_t*)>(Proc, StringList, Names[I & 3].Raw());
            if ((I & 15) == 0) Hits += HostCall<bool(const void*, const wchar_t*)>(Proc, Accented.Ref(), AccentedName.Raw());
        }
        return Hits;
    };
    bench::Compare("class_name_is", kTests, [&] { Swap.UseHost(); Tests(NameIs); }, [&] { Swap.UsePatched(); Tests(NameIs); });
    Swap.UseHost();
    bench::Count("class_name_is", "matches_host", Tests(NameIs));
    Swap.UsePatched();
    bench::Count("class_name_is", "matches_new", Tests(NameIs));
    return 0;
}
