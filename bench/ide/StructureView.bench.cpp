// The structure view's walk over 5,000 nodes, each asked 3 times: the host's GetText per ask
// against the patched site (one GetText per node). Both run in one process on the stand-in
// coreide140.bpl: the site's bytes are switched between the host's and the patched ones per run.
#include "bench/Bench.h"
#include "patches/ide/IdeCollectionPatches.h"
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using workbench::Export;

int main()
{
    const char* Name = "IDE.StructureViewPerformance";
    HMODULE Core = LoadLibraryW(workbench::IdeModule(L"coreide140.bpl").c_str());
    if (!Core) {
        std::printf("bench %s: coreide140.bpl not found\n", Name);
        return 1;
    }
    auto Context = Export<void* (*)(const int*, int, int)>(Core, "StandInStructureContext");
    auto Walk = Export<const wchar_t* (*)(void*)>(Core, "StandInStructureWalk");
    auto Clear = Export<void (*)(void*)>(Core, "StandInStructureClearTranscript");
    auto Free = Export<void (*)(void*)>(Core, "StandInStructureFree");
    auto Calls = Export<long (*)()>(Core, "StandInGetTextCalls");
    auto ResetCalls = Export<void (*)()>(Core, "StandInResetGetTextCalls");
    auto* Site = Export<uint8_t*>(Core, "StandInStructureTextSite");

    const int Nodes = 5000, Asks = 3;
    const std::vector<uint8_t> HostBytes(Site, Site + 58);
    StructureViewOptimization::Install();
    const std::vector<uint8_t> PatchedBytes(Site, Site + 58);
    if (PatchedBytes == HostBytes) {
        std::printf("bench %s: the patch did not install\n", Name);
        return 1;
    }

    std::vector<int> Ids(Nodes);
    for (int I = 0; I < Nodes; ++I) Ids[I] = I;
    void* Ctx = Context(Ids.data(), Nodes, Asks);
    auto Run = [&](const std::vector<uint8_t>& Code) {
        workbench::WriteCode(Site, Code.data(), Code.size());
        Clear(Ctx);
        Walk(Ctx);
    };
    bench::Compare(Name, Nodes, [&] { Run(HostBytes); }, [&] { Run(PatchedBytes); });

    std::wstring Texts[2];
    for (int Side = 0; Side < 2; ++Side) {
        ResetCalls();
        workbench::WriteCode(Site, (Side == 0 ? HostBytes : PatchedBytes).data(), HostBytes.size());
        Clear(Ctx);
        Texts[Side] = Walk(Ctx);
        bench::Count(Name, std::string(Side == 0 ? "host" : "patched") + ".getTextCalls", Calls());
    }
    bench::Count(Name, "sameTexts", Texts[0] == Texts[1] ? 1 : 0);
    Free(Ctx);
    return 0;
}
