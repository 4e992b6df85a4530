// Registering notifiers in a 1,000-slot notifier list whose free (nil) slots lie among the last
// hundred: the host's AddToList (one counted Get per slot up to the first free one) against the
// patched one (IndexOf(nil) and the store under the list's lock). Both run in one process on the
// stand-in designide140.bpl: the routine's entry is switched between the host's bytes and the jump.
#include "bench/Bench.h"
#include "bench/BenchModules.h"
#include "delphi/HostCall.h"
#include "delphi/InterfaceList.h"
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

const char kAddToList[] =
    "@Toolutils@AddToList$qqrx50System@%DelphiInterface$t22Classes@IInterfaceList%45System@%DelphiInterface$t17System@"
    "IInterface%";


// A host object's interface at Offset, counted once.
void* Counted(void* Obj, int Offset)
{
    void* Intf = static_cast<uint8_t*>(Obj) + Offset;
    IntfAddRef(Intf);
    return Intf;
}

} // namespace

int main()
{
    HMODULE Rtl = LoadLibraryW(workbench::IdeModule(L"rtl140.bpl").c_str());
    HMODULE Design = LoadLibraryW(workbench::IdeModule(L"designide140.bpl").c_str());
    if (!Rtl || !Design) {
        std::printf("bench IDE.AddToList: rtl140.bpl or designide140.bpl not found\n");
        return 1;
    }
    const void* ListClass = Export<const void*>(Rtl, "@Classes@TInterfaceList@");
    const void* ListCtor = Export<const void*>(Rtl, "@Classes@TInterfaceList@$bctr$qqrv");
    const void* ObjClass = Export<const void*>(Rtl, "@System@TInterfacedObject@");
    const void* ObjCtor = Export<const void*>(Rtl, "@System@TObject@$bctr$qqrv");
    auto* Entry = Export<uint8_t*>(Design, kAddToList);
    struct TCounter {
        const char* What;
        long (*Read)();
        void (*Reset)();
    } Counters[] = {
        {"gets", Export<long (*)()>(Rtl, "StandInInterfaceListGets"), Export<void (*)()>(Rtl, "StandInResetInterfaceListGets")},
        {"lockEntries", Export<long (*)()>(Rtl, "StandInInterfaceListLocks"), Export<void (*)()>(Rtl, "StandInResetInterfaceListLocks")},
        {"indexOfs", Export<long (*)()>(Rtl, "StandInInterfaceListIndexOfs"), Export<void (*)()>(Rtl, "StandInResetInterfaceListIndexOfs")},
    };

    const std::vector<uint8_t> HostBytes(Entry, Entry + 5);
    ToolUtilNotifierOptimization::Install();
    const std::vector<uint8_t> PatchedBytes(Entry, Entry + 5);
    if (PatchedBytes == HostBytes) {
        std::printf("bench IDE.AddToList: the patch did not install\n");
        return 1;
    }

    // 1,000 slots; every other one of the last hundred is free.
    const int Slots = 1000, Adds = 50;
    void* List = Counted(HostConstruct(ListCtor, ListClass), 16);
    void* Notifier = Counted(HostConstruct(ObjCtor, ObjClass), 8);
    for (int i = 0; i < Slots; ++i)
        IntfCall<int(void*, void*)>(List, intflist_slot::Add, List, i >= Slots - 100 && i % 2 ? nullptr : Notifier);

    auto Run = [&](const std::vector<uint8_t>& Code) {
        workbench::WriteCode(Entry, Code.data(), Code.size());
        int Taken[Adds];
        for (int& T : Taken) T = HostCall<int(void*, void*)>(Entry, List, Notifier);
        for (int T : Taken) IntfCall<void(void*, int, void*)>(List, intflist_slot::Put, List, T, nullptr);
    };
    bench::Compare("IDE.AddToList", Slots, [&] { Run(HostBytes); }, [&] { Run(PatchedBytes); });

    for (const auto* Side : {&HostBytes, &PatchedBytes}) {
        for (const TCounter& C : Counters) C.Reset();
        Run(*Side);
        const std::string Name = Side == &HostBytes ? "host" : "patched";
        for (const TCounter& C : Counters)
            bench::Count("IDE.AddToList", Name + "." + C.What + "Per" + std::to_string(Adds) + "Adds", C.Read());
    }
    workbench::WriteCode(Entry, PatchedBytes.data(), PatchedBytes.size());
    IntfRelease(List);
    IntfRelease(Notifier);
    return 0;
}
