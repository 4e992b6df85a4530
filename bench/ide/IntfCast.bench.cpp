// Palette look-ups on 3,000 components in 150 pages (every fifth with a nested page; items of every
// kind): one FindItem per component plus 300 misses, FindItemGroup for every tenth component, and
// a GetItem loop over every page. The host's routines (a walk through interfaces, a query per
// visited item) against the patched ones, in one process on the stand-in modules: the three
// entries are switched between the host's bytes and the jumps.
#include "bench/Bench.h"
#include "bench/BenchModules.h"
#include "delphi/HostCall.h"
#include "delphi/Palette.h"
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

wchar_t* HostString(const std::wstring& S)
{
    wchar_t* R = nullptr;
    Rtl_UStrFromPWCharLen(&R, S.c_str(), int(S.size()));
    return R;
}

struct TEntry {
    uint8_t* At;
    std::vector<uint8_t> Host, Patched;
};

} // namespace

int main()
{
    HMODULE Core = LoadLibraryW(workbench::IdeModule(L"coreide140.bpl").c_str());
    HMODULE DelphiCore = LoadLibraryW(workbench::IdeModule(L"delphicoreide140.bpl").c_str());
    HMODULE Rtl = GetModuleHandleW(L"rtl140.bpl");
    if (!Core || !DelphiCore || !Rtl) {
        std::printf("bench IDE.IntfCastReduction: a stand-in module was not found\n");
        return 1;
    }
    Export<void (*)(int)>(Core, "StandInPaletteSetMix")(1);
    void* Root = Export<void* (*)(int, int, int, int)>(Core, "StandInPaletteGenerate")(150, 20, 5, 0);
    void* Manager = Export<void* (*)(void*)>(DelphiCore, "StandInNewPaletteManager")(Root);

    std::vector<TEntry> Entries;
    for (auto [M, Name] : {std::pair{DelphiCore, palmgr::kFindItem}, std::pair{DelphiCore, palmgr::kFindItemGroup},
                           std::pair{Core, palmgr::kGroupGetItem}}) {
        auto* At = Export<uint8_t*>(M, Name);
        Entries.push_back({At, std::vector<uint8_t>(At, At + 5), {}});
    }
    IDEInterfaceSpeedFix::Install();
    for (TEntry& E : Entries) {
        E.Patched.assign(E.At, E.At + 5);
        if (E.Patched == E.Host) {
            std::printf("bench IDE.IntfCastReduction: the patch did not install\n");
            return 1;
        }
    }
    auto Use = [&](bool Host) {
        for (TEntry& E : Entries) workbench::WriteCode(E.At, (Host ? E.Host : E.Patched).data(), 5);
    };

    // Every component (name = key) with its unit, then 300 names not on the palette.
    std::vector<std::pair<wchar_t*, wchar_t*>> Lookups;
    for (int g = 0; g < 150; ++g) {
        const std::wstring Unit = L"Unit" + std::to_wstring(g) + L".pas";
        for (int i = 0; i < 20; ++i) Lookups.push_back({HostString(L"TComp" + std::to_wstring(g) + L"_" + std::to_wstring(i)), HostString(Unit)});
        if (g % 5 == 0)
            for (int i = 0; i < 5; ++i) Lookups.push_back({HostString(L"TNested" + std::to_wstring(g) + L"_" + std::to_wstring(i)), HostString(Unit)});
    }
    for (int i = 0; i < 300; ++i) Lookups.push_back({HostString(L"TMissing" + std::to_wstring(i)), HostString(L"Unit0.pas")});

    const void* FindItem = Entries[0].At;
    const void* FindItemGroup = Entries[1].At;
    long Found = 0;
    auto Finds = [&](bool Host) {
        Use(Host);
        void* R = nullptr;
        Found = 0;
        for (size_t k = 0; k < Lookups.size(); ++k) {
            HostCall<palmgr::TFindItemSig>(FindItem, Manager, Lookups[k].first, Lookups[k].second, true, nullptr, &R);
            Found += R != nullptr;
            if (k % 10 == 0) HostCall<palmgr::TFindItemGroupSig>(FindItemGroup, Manager, Lookups[k].first, Lookups[k].second, &R);
        }
        if (R) IntfRelease(R);
    };
    void* RootGroup = nullptr;
    IntfQuery(Root, IID_IOTAPaletteGroup, &RootGroup);
    auto GetItems = [&](bool Host) {
        Use(Host);
        void* Page = nullptr;
        void* Item = nullptr;
        void* G = nullptr;
        for (int Round = 0; Round < 20; ++Round) {
            const int Pages = IntfCall<int(void*)>(RootGroup, palette_slot::GroupCount, RootGroup);
            for (int p = 0; p < Pages; ++p) {
                IntfCall<void(void*, int, void**)>(RootGroup, palette_slot::GroupItem, RootGroup, p, &Page);
                if (!IntfQuery(Page, IID_IOTAPaletteGroup, &G)) continue;
                const int N = IntfCall<int(void*)>(G, palette_slot::GroupCount, G);
                for (int i = 0; i < N; ++i) IntfCall<void(void*, int, void**)>(G, palette_slot::GroupItem, G, i, &Item);
                IntfRelease(G);
            }
        }
        for (void* P : {Page, Item})
            if (P) IntfRelease(P);
    };

    bench::Options Few;
    Few.warmup = 0;
    Few.rounds = 3;
    bench::Compare("IDE.IntfCastReduction.FindItem", int64_t(Lookups.size()), [&] { Finds(true); }, [&] { Finds(false); }, Few);
    bench::Compare("IDE.IntfCastReduction.MoreSpeed.GetItem", 20 * 3150, [&] { GetItems(true); }, [&] { GetItems(false); });

    struct TCounter {
        const char* What;
        HMODULE M;
        const char* Name;
    } Counters[] = {
        {"queries", Core, "PaletteQueries"},
        {"interfaceCalls", Core, "PaletteCalls"},
        {"stringAllocations", Rtl, "GetMemCalls"},
        {"lockEntries", Rtl, "InterfaceListLocks"},
        {"listGets", Rtl, "InterfaceListGets"},
    };
    auto Reset = [&] {
        for (const TCounter& C : Counters) Export<void (*)()>(C.M, (std::string("StandInReset") + C.Name).c_str())();
    };
    auto Report = [&](const char* Case, bool Host) {
        for (const TCounter& C : Counters)
            bench::Count(Case, std::string(Host ? "host." : "patched.") + C.What, Export<long (*)()>(C.M, (std::string("StandIn") + C.Name).c_str())());
    };
    for (bool Host : {true, false}) {
        Reset();
        Finds(Host);
        Report("IDE.IntfCastReduction.FindItem", Host);
        bench::Count("IDE.IntfCastReduction.FindItem", std::string(Host ? "host." : "patched.") + "found", Found);
        Reset();
        GetItems(Host);
        Report("IDE.IntfCastReduction.MoreSpeed.GetItem", Host);
    }
    Use(false);
    IntfRelease(RootGroup);
    for (auto& L : Lookups) {
        Rtl_UStrClr(&L.first);
        Rtl_UStrClr(&L.second);
    }
    return 0;
}
