#include "tests/patches_palette/PaletteFixture.h"

#include "tests/support/PatchFixture.h"

namespace palettetest {

namespace {
const void* const kPlainTable[] = {BREVANTO_INTF_STD_ENTRIES};
}

TPlainIntf::TPlainIntf() : Face_{kPlainTable, this} {}

TIntfFace* TPlainIntf::QueryFace(const TGUID& IID) { return IID == IID_IInterface ? &Face_ : nullptr; }

void* NewInterfaceList()
{
    HMODULE Rtl = testsupport::LoadStandIn(L"rtl140.bpl");
    const void* Class = reinterpret_cast<const void*>(GetProcAddress(Rtl, "@Classes@TInterfaceList@"));
    const void* Ctor = reinterpret_cast<const void*>(GetProcAddress(Rtl, "@Classes@TInterfaceList@$bctr$qqrv"));
    auto* Obj = static_cast<TInterfaceListRec*>(HostConstruct(Ctor, Class));
    void* Intf = &Obj->IInterfaceListTable;
    IntfAddRef(Intf);
    return Intf;
}

std::vector<void*> Elements(void* List)
{
    IntfCall<void(void*)>(List, intflist_slot::Lock, List);
    auto* Obj = reinterpret_cast<TInterfaceListRec*>(static_cast<uint8_t*>(List) - 16);
    TListRec* L = Obj->List->List;
    std::vector<void*> R(L->List, L->List + L->Count);
    IntfCall<void(void*)>(List, intflist_slot::Unlock, List);
    return R;
}

void Add(void* List, void* Item) { IntfCall<int(void*, void*)>(List, intflist_slot::Add, List, Item); }

} // namespace palettetest
