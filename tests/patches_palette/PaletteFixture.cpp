#include "tests/patches_palette/PaletteFixture.h"

#include "delphi/OtaServices.h"
#include "delphi/Palette.h"
#include "delphi/RtlImports.h"
#include "tests/support/PatchFixture.h"

namespace palettetest {

namespace {
const void* const kPlainTable[] = {BREVANTO_INTF_STD_ENTRIES};
}

TPlainIntf::TPlainIntf() : Face_{kPlainTable, this} {}

TIntfFace* TPlainIntf::QueryFace(const TGUID& IID) { return IID == IID_IInterface ? &Face_ : nullptr; }

namespace {
void GetBaseRegistryKey(void* Self, wchar_t** Result)
{
    const std::wstring& K = TIntfObject::FromFace<TFakeIde>(Self)->BaseKey;
    // Replaces the string the caller's result variable held before.
    Rtl_UStrFromPWCharLen(Result, K.c_str(), int(K.size()));
}
void GetRoot(void* Self, void** Result)
{
    // The root as an IOTAPaletteGroup, counted.
    void* Root = nullptr;
    IntfQuery(TIntfObject::FromFace<TFakeIde>(Self)->Root, IID_IOTAPaletteGroup, &Root);
    // The old reference is released only after the new one is stored, so the result never points
    // at an interface already given up. If the query finds nothing, the result becomes nil.
    void* Old = *Result;
    *Result = Root;
    if (Old) IntfRelease(Old);
}
const void* const kProviderTable[] = {BREVANTO_INTF_STD_ENTRIES};
// Position in the table is the method's slot, so the nil entries keep GetBaseRegistryKey in its
// place. They have no code behind them and must not be called.
const void* const kServicesTable[] = {BREVANTO_INTF_STD_ENTRIES, nullptr, nullptr, RegisterEntry<&GetBaseRegistryKey>()};
const void* const kPaletteTable[] = {BREVANTO_INTF_STD_ENTRIES, nullptr, RegisterEntry<&GetRoot>()};
} // namespace

TFakeIde::TFakeIde() : Provider_{kProviderTable, this}, Services_{kServicesTable, this}, Palette_{kPaletteTable, this} {}

TIntfFace* TFakeIde::QueryFace(const TGUID& IID)
{
    // The same face that Intf returns, so a query for IInterface keeps the object's identity.
    if (IID == IID_IInterface) return &Provider_;
    if (IID == IID_IOTAServices) return &Services_;
    return IID == IID_IOTAPaletteServices ? &Palette_ : nullptr;
}

void SetIdeServices(void* Services)
{
    BorlandIDEServices = Services;
    auto* Cell = reinterpret_cast<void**>(
        GetProcAddress(testsupport::LoadStandIn(L"designide140.bpl"), "@Toolsapi@BorlandIDEServices"));
    *Cell = Services;
}

void* NewInterfaceList()
{
    HMODULE Rtl = testsupport::LoadStandIn(L"rtl140.bpl");
    const void* Class = reinterpret_cast<const void*>(GetProcAddress(Rtl, "@Classes@TInterfaceList@"));
    const void* Ctor = reinterpret_cast<const void*>(GetProcAddress(Rtl, "@Classes@TInterfaceList@$bctr$qqrv"));
    auto* Obj = static_cast<TInterfaceListRec*>(HostConstruct(Ctor, Class));
    // The interface is the address of a field inside the object, not the object itself; Elements
    // reverses this step.
    void* Intf = &Obj->IInterfaceListTable;
    IntfAddRef(Intf);
    return Intf;
}

std::vector<void*> Elements(void* List)
{
    IntfCall<void(void*)>(List, intflist_slot::Lock, List);
    // Steps back from the interface field, 16 bytes into the object, to its start. This holds only
    // for the run-time library's own TInterfaceList in this layout.
    auto* Obj = reinterpret_cast<TInterfaceListRec*>(static_cast<uint8_t*>(List) - 16);
    TListRec* L = Obj->List->List;
    // Copied under the lock, as another thread's Add could move the array. Nil slots stay in
    // place, and the pointers carry no references of their own.
    std::vector<void*> R(L->List, L->List + L->Count);
    IntfCall<void(void*)>(List, intflist_slot::Unlock, List);
    return R;
}

void Add(void* List, void* Item) { IntfCall<int(void*, void*)>(List, intflist_slot::Add, List, Item); }

} // namespace palettetest
