// The MSBuild project tree on the stand-in coreide140.bpl: 10,000 adds of items and of properties
// with and without the warning's argument work, and clearing groups of 1,000 and 10,000 children
// (each child searching the list for itself against children unlinked first). Both run in one
// process: the patched bytes (the two jumps, TNode.Clear's entry) are switched per run.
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

namespace {

struct TCode {
    uint8_t* Places[3];
    uint8_t Bytes[2][3][5]; // host, patched
    void Use(int Side)
    {
        for (int I = 0; I < 3; ++I) workbench::WriteCode(Places[I], Bytes[Side][I], 5);
    }
};

} // namespace

int main()
{
    const char* AddName = "IDE.CheckAndWarn";
    const char* ClearName = "IDE.MSBObjects";
    HMODULE Core = LoadLibraryW(workbench::IdeModule(L"coreide140.bpl").c_str());
    HMODULE Vcl = GetModuleHandleW(L"vclide140.bpl");
    if (!Core || !Vcl) {
        std::printf("bench %s: coreide140.bpl not found\n", ClearName);
        return 1;
    }
    auto New = Export<void* (*)(int, const wchar_t*)>(Core, "StandInMsbNew");
    auto AddNode = Export<void* (*)(void*, const wchar_t*)>(Core, "StandInMsbAddNode");
    auto AddItem = Export<void* (*)(void*, const wchar_t*, const wchar_t*)>(Core, "StandInMsbAddItem");
    auto AddProperty = Export<void* (*)(void*, const wchar_t*, const wchar_t*, const wchar_t*)>(Core, "StandInMsbAddProperty");
    auto Clear = Export<void (*)(void*)>(Core, "StandInMsbClear");
    auto Free = Export<void (*)(void*)>(Core, "StandInMsbFree");
    auto Count = [&](const char* C) { return Export<long (*)()>(Core, (std::string("StandIn") + C).c_str())(); };
    auto Reset = [&](const char* C) { Export<void (*)()>(Core, (std::string("StandInReset") + C).c_str())(); };

    TCode Code{{Export<uint8_t*>(Core, "StandInAddItemWarnSite"), Export<uint8_t*>(Core, "StandInAddPropertyWarnSite"),
                Export<uint8_t*>(Core, idecollections::kNodeClear)}, {}};
    for (int I = 0; I < 3; ++I) std::memcpy(Code.Bytes[0][I], Code.Places[I], 5);
    MSBNodesOptimization::Install();
    for (int I = 0; I < 3; ++I) std::memcpy(Code.Bytes[1][I], Code.Places[I], 5);
    if (std::memcmp(Code.Bytes[0], Code.Bytes[1], sizeof Code.Bytes[0]) == 0) {
        std::printf("bench %s: the patches did not install\n", ClearName);
        return 1;
    }

    const int Adds = 10000;
    std::vector<std::wstring> Names(Adds);
    for (int I = 0; I < Adds; ++I) Names[I] = L"Unit" + std::to_wstring(I) + L".pas";
    void* Items = nullptr;
    void* Props = nullptr;
    auto AddAll = [&](int Side) {
        Code.Use(Side);
        for (int I = 0; I < Adds; ++I) {
            AddItem(Items, Names[I].c_str(), L"DCCReference");
            AddProperty(Props, Names[I].c_str(), L"True", L"'$(Base)'!=''");
        }
    };
    bench::Options AddOptions;
    AddOptions.rounds = 5;
    AddOptions.setup = [&] {
        Code.Use(1);
        if (Items) Free(Items), Free(Props);
        Items = New(0, L"ItemGroup");
        Props = New(1, L"PropertyGroup");
    };
    bench::Compare(AddName, Adds, [&] { AddAll(0); }, [&] { AddAll(1); }, AddOptions);
    for (int Side = 0; Side < 2; ++Side) {
        AddOptions.setup();
        Reset("WarnCalls");
        Reset("WarnStrings");
        AddAll(Side);
        const std::string S = Side == 0 ? "host" : "patched";
        bench::Count(AddName, S + ".warnCalls", Count("WarnCalls"));
        bench::Count(AddName, S + ".warnStringsPerAdd", Count("WarnStrings") / (2 * Adds));
    }

    for (int Children : {1000, 10000}) {
        void* Group = nullptr;
        bench::Options Options;
        Options.rounds = Children > 1000 ? 3 : 7;
        Options.setup = [&] {
            Code.Use(1);
            if (Group) Free(Group);
            Group = New(0, L"ItemGroup");
            for (int I = 0; I < Children; ++I) AddNode(Group, Names[I].c_str());
        };
        auto Run = [&](int Side) {
            Code.Use(Side);
            Clear(Group);
        };
        bench::Compare(std::string(ClearName) + ".clear", Children, [&] { Run(0); }, [&] { Run(1); }, Options);
        for (int Side = 0; Side < 2; ++Side) {
            Options.setup();
            Reset("NodeListVisits");
            Reset("NodesDestroyed");
            Run(Side);
            const std::string S = std::string(Side == 0 ? "host" : "patched") + "." + std::to_string(Children);
            bench::Count(ClearName, S + ".listVisits", Count("NodeListVisits"));
            bench::Count(ClearName, S + ".freed", Count("NodesDestroyed"));
        }
        Free(Group);
    }
    if (Items) Free(Items), Free(Props);
    Code.Use(1);
    return 0;
}
