// The uses-list and MSBuild-tree workloads: the stand-in packages' host routines called through
// their exports, as the IDE calls them, so patches on those routines are what runs. Each line
// prints answers only (no work counters): with and without the patches they must read the same.
#include "standin/bds/CollectionScripts.h"

#include <windows.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "standin/bds/ModuleExports.h"
#include "standin/bds/Transcript.h"

namespace bds {
namespace {

bool Failed(const std::wstring& what)
{
    TranscriptLine(L"collections: error: " + what);
    return false;
}

bool UsesWorkload(int N)
{
    auto NewEntry = Export<void* (*)(const wchar_t*, const wchar_t*)>(L"coreide140.bpl", "StandInUsesEntryNew");
    auto FreeEntry = Export<void (*)(void*)>(L"coreide140.bpl", "StandInUsesEntryFree");
    auto NewList = Export<void* (*)()>(L"delphicoreide140.bpl", "StandInUsesListNew");
    auto Add = Export<int (*)(void*, void*)>(L"delphicoreide140.bpl", "StandInUsesListAdd");
    auto Remove = Export<int (*)(void*, void*)>(L"delphicoreide140.bpl", "StandInUsesListRemove");
    auto Clear = Export<void (*)(void*)>(L"delphicoreide140.bpl", "StandInUsesListClear");
    auto Count = Export<int (*)(void*)>(L"delphicoreide140.bpl", "StandInUsesListCount");
    auto Free = Export<void (*)(void*)>(L"delphicoreide140.bpl", "StandInUsesListFree");
    auto Find = Export<void* (*)(void*, const wchar_t*, const wchar_t*, bool)>(L"delphicoreide140.bpl",
                                                                             "StandInUsesListFind");
    if (!NewEntry || !FreeEntry || !NewList || !Add || !Remove || !Clear || !Count || !Free || !Find)
        return Failed(L"the uses list workload needs coreide140.bpl and delphicoreide140.bpl");
    std::vector<void*> Entries;
    for (int I = 0; I < N; ++I) {
        const std::wstring U = L"Unit" + std::to_wstring(I % (N / 2 + 1));
        Entries.push_back(NewEntry(U.c_str(), (L"C:\\Src\\" + std::to_wstring(I) + L"\\" + U + L".pas").c_str()));
    }
    std::unordered_map<void*, int> Position;
    for (int I = 0; I < N; ++I) Position[Entries[I]] = I;
    void* List = NewList();
    for (void* E : Entries) Add(List, E);
    int ByFile = 0, ByName = 0, Missing = 0;
    for (int I = 0; I < N; ++I) {
        const std::wstring U = L"UNIT" + std::to_wstring(I % (N / 2 + 1));
        ByFile += Find(List, U.c_str(), (L"c:\\src\\" + std::to_wstring(I) + L"\\" + U + L".PAS").c_str(), false) == Entries[I];
        auto At = Position.find(Find(List, U.c_str(), L"elsewhere.pas", true));
        if (At != Position.end()) ByName += At->second;
        Missing += Find(List, (U + L"x").c_str(), L"", true) == nullptr;
    }
    for (int I = 0; I < N; I += 3) Remove(List, Entries[I]);
    const int Left = Count(List);
    int Gone = 0;
    for (int I = 0; I < N; I += 3) {
        const std::wstring U = L"Unit" + std::to_wstring(I % (N / 2 + 1));
        Gone += Find(List, U.c_str(), (L"C:\\Src\\" + std::to_wstring(I) + L"\\" + U + L".pas").c_str(), false) == nullptr;
    }
    Clear(List);
    TranscriptLine(L"collections uses " + std::to_wstring(N) + L": by file " + std::to_wstring(ByFile) + L", by name " +
                   std::to_wstring(ByName) + L", missing " + std::to_wstring(Missing) + L", left " + std::to_wstring(Left) +
                   L", removed gone " + std::to_wstring(Gone) + L", cleared " + std::to_wstring(Count(List)) + L" left");
    Free(List);
    for (void* E : Entries) FreeEntry(E);
    return true;
}

bool MsbWorkload(int N)
{
    const wchar_t* Core = L"coreide140.bpl";
    auto New = Export<void* (*)(int, const wchar_t*)>(Core, "StandInMsbNew");
    auto AddItem = Export<void* (*)(void*, const wchar_t*, const wchar_t*)>(Core, "StandInMsbAddItem");
    auto AddProperty = Export<void* (*)(void*, const wchar_t*, const wchar_t*, const wchar_t*)>(Core, "StandInMsbAddProperty");
    auto AddNode = Export<void* (*)(void*, const wchar_t*)>(Core, "StandInMsbAddNode");
    auto Clear = Export<void (*)(void*)>(Core, "StandInMsbClear");
    auto Children = Export<int (*)(void*)>(Core, "StandInMsbChildCount");
    auto Index = Export<void* (*)(void*)>(Core, "StandInMsbNameIndex");
    auto Free = Export<void (*)(void*)>(Core, "StandInMsbFree");
    auto Destroyed = Export<long (*)()>(Core, "StandInNodesDestroyed");
    auto Live = Export<int (*)(void*)>(L"vclide140.bpl", "StandInStringHashLive");
    auto Lookup = Export<int (*)(void*, const wchar_t*)>(L"vclide140.bpl", "StandInStringHashFind");
    if (!New || !AddItem || !AddProperty || !AddNode || !Clear || !Children || !Index || !Free || !Destroyed || !Live ||
        !Lookup)
        return Failed(L"the MSBuild workload needs coreide140.bpl and vclide140.bpl");
    void* Items = New(0, L"ItemGroup");
    void* Props = New(1, L"PropertyGroup");
    void* Plain = New(2, L"Target");
    for (int I = 0; I < N; ++I) {
        const std::wstring K = std::to_wstring(I);
        AddItem(Items, (L"Unit" + K + L".pas").c_str(), L"DCCReference");
        AddProperty(Props, (L"Define" + K).c_str(), K.c_str(), L"'$(Base)'!=''");
        AddNode(Plain, (L"Task" + K).c_str());
    }
    int Found = 0;
    for (int I = 0; I < N; ++I) {
        Found += Lookup(Index(Items), (L"UNIT" + std::to_wstring(I) + L".PAS").c_str()) != -1;
        Found += Lookup(Index(Props), (L"define" + std::to_wstring(I)).c_str()) != -1;
    }
    const int Before = Children(Items) + Children(Props) + Children(Plain);
    const long D0 = Destroyed();
    for (void* G : {Items, Props, Plain}) Clear(G);
    const long Freed = Destroyed() - D0;
    TranscriptLine(L"collections msb " + std::to_wstring(N) + L": children " + std::to_wstring(Before) + L", found " +
                   std::to_wstring(Found) + L", freed " + std::to_wstring(Freed) + L", left " +
                   std::to_wstring(Children(Items) + Children(Props) + Children(Plain)) + L", index left " +
                   std::to_wstring(Live(Index(Items)) + Live(Index(Props))));
    for (void* G : {Items, Props, Plain}) Free(G);
    return true;
}

}  // namespace

bool CmdCollections(TIde&, const std::wstring& args)
{
    const int N = args.empty() ? 0 : _wtoi(args.c_str());
    if (N < 1 || N > 100000) return Failed(L"usage: collections <n>, 1 <= n <= 100000");
    return UsesWorkload(N) && MsbWorkload(N);
}

}  // namespace bds
