// The project's uses list on the stand-in delphicoreide140.bpl: clearing 2,000 and 10,000 units and
// 100,000 look-ups among 2,000 units, the host's sorted string-list index against the plug-in's
// hash index. Both run in one process: lists built while the constructor has the host's bytes keep
// the host's index (and are served by the host's routines), the others get the plug-in's.
#include "bench/Bench.h"
#include "delphi/IdeCollections.h"
#include "patches/ide/IdeCollectionPatches.h"
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using workbench::Export;

int main()
{
    const char* Name = "IDE.UsesList.Clear";
    HMODULE Core = LoadLibraryW(workbench::IdeModule(L"coreide140.bpl").c_str());
    HMODULE Delphi = LoadLibraryW(workbench::IdeModule(L"delphicoreide140.bpl").c_str());
    if (!Core || !Delphi) {
        std::printf("bench %s: the stand-in modules were not found\n", Name);
        return 1;
    }
    auto NewEntry = Export<void* (*)(const wchar_t*, const wchar_t*)>(Core, "StandInUsesEntryNew");
    auto NewList = Export<void* (*)()>(Delphi, "StandInUsesListNew");
    auto Add = Export<int (*)(void*, void*)>(Delphi, "StandInUsesListAdd");
    auto Clear = Export<void (*)(void*)>(Delphi, "StandInUsesListClear");
    auto Free = Export<void (*)(void*)>(Delphi, "StandInUsesListFree");
    auto Find = Export<void* (*)(void*, const wchar_t*, const wchar_t*, bool)>(Delphi, "StandInUsesListFind");
    auto Visits = Export<long (*)()>(Delphi, "StandInUsesIndexVisits");
    auto ResetVisits = Export<void (*)()>(Delphi, "StandInResetUsesIndexVisits");
    auto* Site = Export<uint8_t*>(Delphi, "StandInUsesListHashSite") + 7;

    const std::vector<uint8_t> HostBytes(Site, Site + 12);
    IDEUsesListClearOptimization::Install();
    const std::vector<uint8_t> PatchedBytes(Site, Site + 12);
    if (HostBytes == PatchedBytes) {
        std::printf("bench %s: the patch did not install\n", Name);
        return 1;
    }
    auto Build = [&](int Side, const std::vector<void*>& Entries) {
        workbench::WriteCode(Site, (Side == 0 ? HostBytes : PatchedBytes).data(), HostBytes.size());
        void* L = NewList();
        for (void* E : Entries) Add(L, E);
        return L;
    };

    std::vector<void*> Entries;
    std::vector<std::wstring> Units, Files;
    for (int I = 0; I < 10000; ++I) {
        Units.push_back(L"Project.Unit" + std::to_wstring(I * 7919 % 10000));
        Files.push_back(L"C:\\Projects\\Big\\Source\\" + Units.back() + L".pas");
        Entries.push_back(NewEntry(Units.back().c_str(), Files.back().c_str()));
    }

    for (int Units_ : {2000, 10000}) {
        const std::vector<void*> Some(Entries.begin(), Entries.begin() + Units_);
        void* Lists[2] = {};
        bench::Options Options;
        Options.rounds = Units_ > 2000 ? 3 : 7;
        int Next = 0; // the side the next setup builds for (the harness alternates host, new)
        Options.setup = [&] {
            if (Lists[Next]) Free(Lists[Next]);
            Lists[Next] = Build(Next, Some);
            Next ^= 1;
        };
        bench::Compare(std::string(Name) + ".clear", Units_, [&] { Clear(Lists[0]); }, [&] { Clear(Lists[1]); }, Options);
        for (int Side = 0; Side < 2; ++Side) {
            Free(Lists[Side]);
            Lists[Side] = Build(Side, Some);
            ResetVisits();
            Clear(Lists[Side]);
            bench::Count(Name, std::string(Side ? "patched." : "host.") + std::to_string(Units_) + ".indexVisits", Visits());
            Free(Lists[Side]);
        }
    }

    const std::vector<void*> Some(Entries.begin(), Entries.begin() + 2000);
    void* Lists[2] = {Build(0, Some), Build(1, Some)};
    const int Lookups = 100000;
    long Found[2] = {};
    auto Look = [&](int Side) {
        for (int I = 0; I < Lookups; ++I) {
            const int K = I * 31 % 2000;
            Found[Side] += Find(Lists[Side], Units[K].c_str(), Files[K].c_str(), false) == Some[K];
        }
    };
    bench::Compare(std::string(Name) + ".find", Lookups, [&] { Look(0); }, [&] { Look(1); });
    bench::Count(Name, "host.found", Found[0]);
    bench::Count(Name, "patched.found", Found[1]);
    for (void* L : Lists) Free(L);
    workbench::WriteCode(Site, PatchedBytes.data(), PatchedBytes.size());
    return 0;
}
