// The component palette (unit Palmgr) as host-layout objects: class tables with interface tables,
// interface pointers at fixed offsets inside the objects and the compiler's adjustor thunks
// (Palmgr.S), so code that reads an interface's thunk finds the object as in the host. Groups keep
// their items in a run-time library TInterfaceList (field 0x18). Item kinds: standin/coreide140/
// Palette.h. Built by tests and benchmarks through the StandInPalette* exports; every query, every
// interface method call, the live objects and the references they hold are counted.
#include "standin/coreide140/Palette.h"

#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/InterfaceList.h"
#include "delphi/Palette.h"
#include "delphi/RtlImports.h"
#include "delphi/ToolsApi.h"
#include "standin/kit/HostRaise.h"
#include "standin/kit/StandIn.h"
#include "standin/kit/Thunks.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

STANDIN_COUNTER(PaletteQueries)
STANDIN_COUNTER(PaletteCalls)
STANDIN_COUNTER(PaletteClears)

using namespace standin_palette;

namespace {

// ---- Layouts -------------------------------------------------------------------------------------

struct TItemRec {          // TBasePaletteItem
    const void* ClassRef;
    volatile LONG RefCount; // 4 (TInterfacedObject)
    const void* IInterface; // 8
    int32_t Ident;          // 0x0C
    wchar_t* Name;          // 0x10
    const void* ItemIntf;   // 0x14: IOTABasePaletteItem
};
struct TComponentRec {     // TComponentPaletteItem
    TItemRec Item;
    wchar_t* Key;           // 0x18
    wchar_t* Unit;          // 0x1C
    int32_t TakesPart;      // 0x20
    const void* CompIntf;   // 0x24: IOTAComponentPaletteItem
};
struct TDelegatingRec {
    TItemRec Item;
    void* Inner;            // 0x18: the inner item's IOTAComponentPaletteItem
};
struct TGroupRec {         // TBasePaletteGroup
    TItemRec Item;
    void* Items;            // 0x18: IInterfaceList
    const void* GroupIntf;  // 0x1C: IOTAPaletteGroup
};
static_assert(offsetof(TItemRec, Name) == palmgr::kItemNameOffset && offsetof(TItemRec, ItemIntf) == 0x14);
static_assert(offsetof(TComponentRec, CompIntf) == 0x24 && sizeof(TComponentRec) == 0x28);
static_assert(offsetof(TDelegatingRec, Inner) == 0x18);
static_assert(offsetof(TGroupRec, Items) == 0x18 && offsetof(TGroupRec, GroupIntf) == 0x1C);

std::mutex g_Lock;
std::set<void*> g_Objects; // every live palette object (host objects and foreign items)

void Track(void* Obj)
{
    std::lock_guard<std::mutex> G(g_Lock);
    g_Objects.insert(Obj);
}
void Untrack(void* Obj)
{
    std::lock_guard<std::mutex> G(g_Lock);
    g_Objects.erase(Obj);
}

void SetString(wchar_t** Result, const wchar_t* S)
{
    StandInCount(PaletteCalls);
    Rtl_UStrAsg(Result, S);
}

} // namespace

// ---- Interface methods (the thunks' targets) ------------------------------------------------------

extern "C" long __stdcall PalQueryInterface(void* Self, const TGUID* IID, void** Obj) asm("_PalQueryInterface");
extern "C" long __stdcall PalQueryInterface(void* Self, const TGUID* IID, void** Obj)
{
    StandInCount(PaletteQueries);
    return Rtl_TObject_GetInterface(Self, IID, Obj) ? HR_S_OK : HR_E_NOINTERFACE;
}
extern "C" uint32_t __stdcall PalAddRef(void* Self) asm("_PalAddRef");
extern "C" uint32_t __stdcall PalAddRef(void* Self)
{
    return uint32_t(InterlockedIncrement(&static_cast<TItemRec*>(Self)->RefCount));
}
extern "C" uint32_t __stdcall PalRelease(void* Self) asm("_PalRelease");
extern "C" uint32_t __stdcall PalRelease(void* Self)
{
    const LONG N = InterlockedDecrement(&static_cast<TItemRec*>(Self)->RefCount);
    if (N == 0) Rtl_TObject_Free(Self);
    return uint32_t(N);
}
extern "C" HOST_REGISTER void PalItemName(void* Self, wchar_t** Result) asm("_PalItemName");
extern "C" HOST_REGISTER void PalItemName(void* Self, wchar_t** Result) { SetString(Result, static_cast<TItemRec*>(Self)->Name); }
extern "C" HOST_REGISTER void PalCompKey(void* Self, wchar_t** Result) asm("_PalCompKey");
extern "C" HOST_REGISTER void PalCompKey(void* Self, wchar_t** Result) { SetString(Result, static_cast<TComponentRec*>(Self)->Key); }
namespace {
std::wstring g_RaisingUnit; // a component item of this unit raises when asked for it (tests)
}
extern "C" HOST_REGISTER void PalCompUnit(void* Self, wchar_t** Result) asm("_PalCompUnit");
extern "C" HOST_REGISTER void PalCompUnit(void* Self, wchar_t** Result)
{
    const wchar_t* Unit = static_cast<TComponentRec*>(Self)->Unit;
    if (!g_RaisingUnit.empty() && Unit && g_RaisingUnit == Unit) StandInRaise(RtlClass::Exception(), L"unit not available");
    SetString(Result, Unit);
}
extern "C" HOST_REGISTER bool PalCompTakesPart(void* Self) asm("_PalCompTakesPart");
extern "C" HOST_REGISTER bool PalCompTakesPart(void* Self)
{
    StandInCount(PaletteCalls);
    return static_cast<TComponentRec*>(Self)->TakesPart != 0;
}
// function TBasePaletteGroup.Count: Integer (0 without an item list)
extern "C" HOST_REGISTER int PalGroupCount(void* Self) asm("_PalGroupCount");
extern "C" HOST_REGISTER int PalGroupCount(void* Self)
{
    StandInCount(PaletteCalls);
    void* Items = static_cast<TGroupRec*>(Self)->Items;
    return Items ? IntfCall<int(void*)>(Items, intflist_slot::GetCount, Items) : 0;
}
// function TBasePaletteGroup.GetItem(Index): IOTABasePaletteItem: Items.Get through the interface.
extern "C" HOST_REGISTER void PalGroupGetItemBody(void* Self, int Index, void** Result) asm("_PalGroupGetItemBody");
extern "C" HOST_REGISTER void PalGroupGetItemBody(void* Self, int Index, void** Result)
{
    StandInCount(PaletteCalls);
    void* Items = static_cast<TGroupRec*>(Self)->Items;
    IntfCall<void(void*, int, void**)>(Items, intflist_slot::Get, Items, Index, Result);
}
STANDIN_HOST_ENTRY(Palmgr_TBasePaletteGroup_GetItem, "_PalGroupGetItemBody")
// Called by Clear with the cleared list.
extern "C" HOST_REGISTER void PalGroupCleared(void*) asm("_PalGroupCleared");
extern "C" HOST_REGISTER void PalGroupCleared(void*) { StandInCount(PaletteClears); }

#define PAL_ENTRY(F) reinterpret_cast<const void*>(&F)
extern "C" void PalItemQI14(), PalItemAddRef14(), PalItemRelease14(), PalItemName14();
extern "C" void PalGroupQI1C(), PalGroupAddRef1C(), PalGroupRelease1C(), PalGroupName1C(), PalGroupCount1C(), PalGroupItem1C();
extern "C" void PalCompQI24(), PalCompAddRef24(), PalCompRelease24(), PalCompName24(), PalCompKey24(),
    PalCompTakesPart24(), PalCompUnit24();

namespace {

struct TTables {
    const void* Item[palette_slot::TableSize] = {};
    const void* Group[palette_slot::TableSize] = {};
    const void* Comp[palette_slot::TableSize] = {};
    TTables()
    {
        Item[0] = PAL_ENTRY(PalItemQI14);
        Item[1] = PAL_ENTRY(PalItemAddRef14);
        Item[2] = PAL_ENTRY(PalItemRelease14);
        Item[palette_slot::ItemName] = PAL_ENTRY(PalItemName14);
        Group[0] = PAL_ENTRY(PalGroupQI1C);
        Group[1] = PAL_ENTRY(PalGroupAddRef1C);
        Group[2] = PAL_ENTRY(PalGroupRelease1C);
        Group[palette_slot::ItemName] = PAL_ENTRY(PalGroupName1C);
        Group[palette_slot::GroupName] = PAL_ENTRY(PalGroupName1C);
        Group[palette_slot::GroupCount] = PAL_ENTRY(PalGroupCount1C);
        Group[palette_slot::GroupItem] = PAL_ENTRY(PalGroupItem1C);
        Comp[0] = PAL_ENTRY(PalCompQI24);
        Comp[1] = PAL_ENTRY(PalCompAddRef24);
        Comp[2] = PAL_ENTRY(PalCompRelease24);
        Comp[palette_slot::ItemName] = PAL_ENTRY(PalCompName24);
        Comp[palette_slot::ComponentKey] = PAL_ENTRY(PalCompKey24);
        Comp[palette_slot::ComponentTakesPart] = PAL_ENTRY(PalCompTakesPart24);
        Comp[palette_slot::ComponentUnit] = PAL_ENTRY(PalCompUnit24);
    }
};
const TTables g_Tables;

void* Table(const void* const* T) { return const_cast<void*>(static_cast<const void*>(T)); }
const TInterfaceTableOf<1> kItemIntfs = {1, {{IID_IOTABasePaletteItem, Table(g_Tables.Item), 0x14, 0}}};
const TInterfaceTableOf<1> kCompIntfs = {1, {{IID_IOTAComponentPaletteItem, Table(g_Tables.Comp), 0x24, 0}}};
const TInterfaceTableOf<1> kDelegatingIntfs = {
    1, {{IID_IOTAComponentPaletteItem, nullptr, 0, int32_t(kImplGetterField | offsetof(TDelegatingRec, Inner))}}};
const TInterfaceTableOf<1> kGroupIntfs = {1, {{IID_IOTAPaletteGroup, Table(g_Tables.Group), 0x1C, 0}}};

} // namespace

// The two exported class tables live in static blocks; the class reference is the block + 88.
extern "C" {
alignas(4) uint8_t PalBlock_TBasePaletteItem[512];
alignas(4) uint8_t PalBlock_TBasePaletteGroup[512];
}
asm(".globl _PalVmt_TBasePaletteItem\n.set _PalVmt_TBasePaletteItem, _PalBlock_TBasePaletteItem+88\n"
    ".globl _PalVmt_TBasePaletteGroup\n.set _PalVmt_TBasePaletteGroup, _PalBlock_TBasePaletteGroup+88\n");

namespace {

void* g_InheritedDestroy = nullptr;
volatile LONG g_Live = 0;

struct TClasses {
    TDerivedClass* Item;
    TDerivedClass* Comp;
    TDerivedClass* Grandchild;
    TDerivedClass* GreatGrandchild;
    TDerivedClass* Delegating;
    TDerivedClass* Group;
    TDerivedClass* SubGroup;
    TDerivedClass* ItemList; // the foreign item list: derived from TInterfaceList
};

void SetIntfs(TDerivedClass* C, const TInterfaceTable* T) { *C->View().SlotAddr(vmt::IntfTable) = const_cast<TInterfaceTable*>(T); }

bool Is(const void* Obj, const TDerivedClass* C) { return ClassView::Of(Obj).InheritsFrom(C->Ref()); }

const TClasses& Classes();

// destructor TBasePaletteItem.Destroy (every palette class): strings and held interfaces released.
void PaletteDestroy(void* Self, uint32_t Outermost)
{
    const TClasses& C = Classes();
    auto* I = static_cast<TItemRec*>(Self);
    Rtl_UStrClr(&I->Name);
    if (Is(Self, C.Comp)) {
        Rtl_UStrClr(&static_cast<TComponentRec*>(Self)->Key);
        Rtl_UStrClr(&static_cast<TComponentRec*>(Self)->Unit);
    } else if (Is(Self, C.Delegating)) {
        void*& Inner = static_cast<TDelegatingRec*>(Self)->Inner;
        if (Inner) IntfRelease(Inner);
        Inner = nullptr;
    } else if (Is(Self, C.Group)) {
        void*& Items = static_cast<TGroupRec*>(Self)->Items;
        if (Items) IntfRelease(Items);
        Items = nullptr;
    }
    Untrack(Self);
    InterlockedDecrement(&g_Live);
    HostCall<void(void*, uint32_t)>(g_InheritedDestroy, Self, Outermost);
}

TClasses Build()
{
    TClasses C{};
    const void* Interfaced = reinterpret_cast<const void*>(
        GetProcAddress(GetModuleHandleW(L"rtl140.bpl"), "@System@TInterfacedObject@"));
    C.Item = new TDerivedClass(PalBlock_TBasePaletteItem, sizeof PalBlock_TBasePaletteItem, Interfaced,
                               "TBasePaletteItem", sizeof(TItemRec) - 12, 0);
    SetIntfs(C.Item, kItemIntfs.Table());
    g_InheritedDestroy = C.Item->OverrideRoot(vmt::Destroy, RegisterEntry<&PaletteDestroy>());
    C.Comp = new TDerivedClass(C.Item->Ref(), "TComponentPaletteItem", sizeof(TComponentRec) - sizeof(TItemRec));
    SetIntfs(C.Comp, kCompIntfs.Table());
    C.Grandchild = new TDerivedClass(C.Comp->Ref(), "TComponentPaletteItemEx");
    SetIntfs(C.Grandchild, nullptr);
    C.GreatGrandchild = new TDerivedClass(C.Grandchild->Ref(), "TComponentPaletteItemEx2");
    SetIntfs(C.GreatGrandchild, nullptr);
    C.Delegating = new TDerivedClass(C.Item->Ref(), "TDelegatingPaletteItem", sizeof(TDelegatingRec) - sizeof(TItemRec));
    SetIntfs(C.Delegating, kDelegatingIntfs.Table());
    C.Group = new TDerivedClass(PalBlock_TBasePaletteGroup, sizeof PalBlock_TBasePaletteGroup, C.Item->Ref(),
                                "TBasePaletteGroup", sizeof(TGroupRec) - sizeof(TItemRec), 0);
    SetIntfs(C.Group, kGroupIntfs.Table());
    C.SubGroup = new TDerivedClass(C.Group->Ref(), "TComponentPalettePage");
    SetIntfs(C.SubGroup, nullptr);
    C.ItemList = new TDerivedClass(RtlClass::TInterfaceList(), "TPaletteItemList");
    SetIntfs(C.ItemList, nullptr);
    return C;
}

const TClasses& Classes()
{
    static const TClasses C = Build();
    return C;
}

// Built at load, so the exported class tables are filled before anyone reads them.
const struct TBuildAtLoad {
    TBuildAtLoad() { Classes(); }
} g_BuildAtLoad;

// ---- A foreign item: no host object behind its interfaces --------------------------------------

class TForeignItem : public TIntfObject {
public:
    TForeignItem(const wchar_t* Name, const wchar_t* Key, const wchar_t* Unit, bool TakesPart)
        : Name_(Name ? Name : L""), Key_(Key ? Key : L""), Unit_(Unit ? Unit : L""), TakesPart_(TakesPart)
    {
        InterlockedIncrement(&g_Live);
        Track(this);
    }
    ~TForeignItem() override
    {
        Untrack(this);
        InterlockedDecrement(&g_Live);
    }
    void* Intf() { return &Item_; }
    TIntfFace* QueryFace(const TGUID& IID) override
    {
        if (IID == IID_IInterface || IID == IID_IOTABasePaletteItem) return &Item_;
        return IID == IID_IOTAComponentPaletteItem ? &Comp_ : nullptr; // no object cast
    }
    static void SetStr(wchar_t** R, const std::wstring& S)
    {
        StandInCount(PaletteCalls);
        Rtl_UStrFromPWCharLen(R, S.c_str(), int(S.size()));
    }
    static void Name(void* Self, wchar_t** R) { SetStr(R, FromFace<TForeignItem>(Self)->Name_); }
    static void Key(void* Self, wchar_t** R) { SetStr(R, FromFace<TForeignItem>(Self)->Key_); }
    static void Unit(void* Self, wchar_t** R) { SetStr(R, FromFace<TForeignItem>(Self)->Unit_); }
    static bool TakesPart(void* Self)
    {
        StandInCount(PaletteCalls);
        return FromFace<TForeignItem>(Self)->TakesPart_;
    }

private:
    std::wstring Name_, Key_, Unit_;
    bool TakesPart_;
    TIntfFace Item_{Tables().Item, this};
    TIntfFace Comp_{Tables().Comp, this};
    struct TFaceTables {
        const void* Item[palette_slot::TableSize] = {};
        const void* Comp[palette_slot::TableSize] = {};
        TFaceTables();
    };
    static const TFaceTables& Tables()
    {
        static const TFaceTables T;
        return T;
    }
};

} // namespace

// The foreign item's QueryInterface: a routine of its own (push ebp; mov ebp, esp ...), counted.
extern "C" long __stdcall PalForeignQIBody(void* Self, const TGUID* IID, void** Obj) asm("_PalForeignQIBody");
extern "C" long __stdcall PalForeignQIBody(void* Self, const TGUID* IID, void** Obj)
{
    StandInCount(PaletteQueries);
    return TIntfObject::QueryInterfaceEntry(Self, IID, Obj);
}
STANDIN_HOST_ENTRY(PalForeignQueryInterface, "_PalForeignQIBody")
extern "C" void PalForeignQueryInterface();

TForeignItem::TFaceTables::TFaceTables()
{
    for (const void** T : {Item, Comp}) {
        T[0] = PAL_ENTRY(PalForeignQueryInterface);
        T[1] = reinterpret_cast<const void*>(&TIntfObject::AddRefEntry);
        T[2] = reinterpret_cast<const void*>(&TIntfObject::ReleaseEntry);
        T[palette_slot::ItemName] = RegisterEntry<&TForeignItem::Name>();
    }
    Comp[palette_slot::ComponentKey] = RegisterEntry<&TForeignItem::Key>();
    Comp[palette_slot::ComponentTakesPart] = RegisterEntry<&TForeignItem::TakesPart>();
    Comp[palette_slot::ComponentUnit] = RegisterEntry<&TForeignItem::Unit>();
}

namespace {

void* NewObject(const TDerivedClass* C, const wchar_t* Name)
{
    auto* I = static_cast<TItemRec*>(Rtl_TObject_Create(C->Ref(), 1));
    Rtl_UStrFromPWCharLen(&I->Name, Name ? Name : L"", Name ? int(wcslen(Name)) : 0);
    InterlockedIncrement(&g_Live);
    Track(I);
    return I;
}

void* NewList(const void* ListClass)
{
    auto* L = static_cast<TInterfaceListRec*>(Rtl_TInterfaceList_Create(ListClass, 1));
    void* Intf = &L->IInterfaceListTable;
    IntfAddRef(Intf);
    return Intf;
}

void SetComponent(void* Obj, const wchar_t* Key, const wchar_t* Unit, bool TakesPart)
{
    auto* R = static_cast<TComponentRec*>(Obj);
    Rtl_UStrFromPWCharLen(&R->Key, Key ? Key : L"", Key ? int(wcslen(Key)) : 0);
    Rtl_UStrFromPWCharLen(&R->Unit, Unit ? Unit : L"", Unit ? int(wcslen(Unit)) : 0);
    R->TakesPart = TakesPart;
}

// The item interface of a new object, one reference.
void* ItemIntf(void* Obj)
{
    void* I = &static_cast<TItemRec*>(Obj)->ItemIntf;
    IntfAddRef(I);
    return I;
}

// The object behind one of our host objects' interfaces (read from its QueryInterface thunk).
TGroupRec* GroupOf(void* Intf)
{
    const uint8_t* Thunk = static_cast<const uint8_t*>(IntfSlot(Intf, 0));
    return reinterpret_cast<TGroupRec*>(static_cast<uint8_t*>(Intf) + int8_t(Thunk[4]));
}

} // namespace

using namespace standin_palette;

// A new palette item of the given kind (its IOTABasePaletteItem, one reference). Key, Unit and
// TakesPart (position 8) matter for the component kinds.
extern "C" __declspec(dllexport) void* StandInPaletteItem(int Kind, const wchar_t* Name, const wchar_t* Key,
                                                          const wchar_t* Unit, int TakesPart)
{
    const TClasses& C = Classes();
    switch (Kind) {
    case Base: return ItemIntf(NewObject(C.Item, Name));
    case Component:
    case Grandchild:
    case GreatGrandchild: {
        void* Obj = NewObject(Kind == Component ? C.Comp : Kind == Grandchild ? C.Grandchild : C.GreatGrandchild, Name);
        SetComponent(Obj, Key, Unit, TakesPart != 0);
        return ItemIntf(Obj);
    }
    case Delegating: {
        void* Obj = NewObject(C.Delegating, Name);
        void* Inner = NewObject(C.Comp, Name);
        SetComponent(Inner, Key, Unit, TakesPart != 0);
        void* InnerComp = &static_cast<TComponentRec*>(Inner)->CompIntf;
        IntfAddRef(InnerComp);
        static_cast<TDelegatingRec*>(Obj)->Inner = InnerComp;
        return ItemIntf(Obj);
    }
    case Foreign: {
        auto* F = new TForeignItem(Name, Key, Unit, TakesPart != 0);
        IntfAddRef(F->Intf());
        return F->Intf();
    }
    case Group:
    case SubGroup:
    case ForeignListGroup:
    case NoListGroup: {
        void* Obj = NewObject(Kind == SubGroup ? C.SubGroup : C.Group, Name);
        if (Kind != NoListGroup)
            static_cast<TGroupRec*>(Obj)->Items = NewList(Kind == ForeignListGroup ? C.ItemList->Ref() : RtlClass::TInterfaceList());
        return ItemIntf(Obj);
    }
    }
    return nullptr;
}

// A new group (its item interface, one reference).
extern "C" __declspec(dllexport) void* StandInPaletteGroup(const wchar_t* Name)
{
    return StandInPaletteItem(Group, Name, nullptr, nullptr, 0);
}

// A new component item (one reference); TakesPart is its position-8 Boolean.
extern "C" __declspec(dllexport) void* StandInPaletteComponent(const wchar_t* Name, const wchar_t* Key,
                                                               const wchar_t* Unit, int TakesPart)
{
    return StandInPaletteItem(Component, Name, Key, Unit, TakesPart);
}

// Appends Item (an interface from above) to Group (any interface of a group); the list holds a reference.
extern "C" __declspec(dllexport) void StandInPaletteAdd(void* Group, void* Item)
{
    void* Items = GroupOf(Group)->Items;
    IntfCall<int(void*, void*)>(Items, intflist_slot::Add, Items, Item);
}

// The TBasePaletteGroup object behind any interface of a group from above.
extern "C" __declspec(dllexport) void* StandInPaletteGroupObject(void* Group) { return GroupOf(Group); }

extern "C" __declspec(dllexport) LONG StandInPaletteLiveObjects() { return g_Live; }

// The references all live palette objects hold, summed.
extern "C" __declspec(dllexport) LONG StandInPaletteLiveRefs()
{
    std::lock_guard<std::mutex> G(g_Lock);
    LONG N = 0;
    const void* ItemClass = Classes().Item->Ref();
    for (void* O : g_Objects)
        N += ClassView::Of(O).InheritsFrom(ItemClass) ? static_cast<TItemRec*>(O)->RefCount
                                                       : LONG(static_cast<TIntfObject*>(O)->RefCount());
    return N;
}

namespace {
volatile LONG g_Mix = 0;
// The kind of a generated palette's I-th component when the mix is on: mostly TComponentPaletteItem,
// every other kind among them.
int MixedKind(int I)
{
    static const int kKinds[] = {Component, Grandchild, Component, GreatGrandchild, Component, Delegating,
                                 Component, Foreign, Component, Component};
    return g_Mix ? kKinds[I % 10] : Component;
}
} // namespace

// Makes the unit-file method of host-object component items of Unit raise Exception "unit not
// available" (nil or "": none).
extern "C" __declspec(dllexport) void StandInPaletteSetRaisingUnit(const wchar_t* Unit) { g_RaisingUnit = Unit ? Unit : L""; }

// Makes StandInPaletteGenerate vary the component kinds (on) or make TComponentPaletteItem only.
extern "C" __declspec(dllexport) void StandInPaletteSetMix(int On) { g_Mix = On; }

// A generated palette (the root group, one reference): Groups pages of PerGroup components each
// (keys "TComp<g>_<i>", every 17th not taking part); every NestedEvery-th page holds a nested page
// of five more; every DuplicateEvery-th component of a page repeats, in upper case, a key of the
// page before. Nothing is random: the same arguments give the same palette.
extern "C" __declspec(dllexport) void* StandInPaletteGenerate(int Groups, int PerGroup, int NestedEvery,
                                                              int DuplicateEvery)
{
    void* Root = StandInPaletteGroup(L"Root");
    for (int g = 0; g < Groups; ++g) {
        const std::wstring Page = L"Page" + std::to_wstring(g);
        void* Group = StandInPaletteItem(g_Mix && g % 7 == 3 ? SubGroup : standin_palette::Group, Page.c_str(),
                                         nullptr, nullptr, 0);
        const std::wstring Unit = L"Unit" + std::to_wstring(g) + L".pas";
        for (int i = 0; i < PerGroup; ++i) {
            std::wstring Key = L"TComp" + std::to_wstring(g) + L"_" + std::to_wstring(i);
            if (g > 0 && DuplicateEvery > 0 && i % DuplicateEvery == DuplicateEvery - 1) {
                Key = L"TCOMP" + std::to_wstring(g - 1) + L"_" + std::to_wstring(i);
            }
            void* C = StandInPaletteItem(MixedKind(i), Key.c_str(), Key.c_str(), Unit.c_str(), i % 17 != 16);
            StandInPaletteAdd(Group, C);
            IntfRelease(C);
        }
        if (NestedEvery > 0 && g % NestedEvery == 0) {
            void* Nested = StandInPaletteGroup((Page + L" Nested").c_str());
            for (int i = 0; i < 5; ++i) {
                const std::wstring Key = L"TNested" + std::to_wstring(g) + L"_" + std::to_wstring(i);
                void* C = StandInPaletteItem(MixedKind(i), Key.c_str(), Key.c_str(), Unit.c_str(), 1);
                StandInPaletteAdd(Nested, C);
                IntfRelease(C);
            }
            StandInPaletteAdd(Group, Nested);
            IntfRelease(Nested);
        }
        StandInPaletteAdd(Root, Group);
        IntfRelease(Group);
    }
    return Root;
}

namespace {

// An IDE service provider answering only the palette services, whose root is a given group.
class TPaletteServices : public TIntfObject {
public:
    explicit TPaletteServices(void* Root) : Root_(Root) { IntfAddRef(Root_); }
    ~TPaletteServices() override { IntfRelease(Root_); }
    void* Intf() { return &Provider_; }
    TIntfFace* QueryFace(const TGUID& IID) override
    {
        if (IID == IID_IInterface) return &Provider_;
        return IID == IID_IOTAPaletteServices ? &Services_ : nullptr;
    }

private:
    static void RootGroup(void* Self, void** Result)
    {
        void* Root = nullptr;
        IntfQuery(FromFace<TPaletteServices>(Self)->Root_, IID_IOTAPaletteGroup, &Root);
        void* Old = *Result;
        *Result = Root;
        if (Old) IntfRelease(Old);
    }
    static inline const void* const kProvider[] = {BREVANTO_INTF_STD_ENTRIES};
    static inline const void* const kServices[] = {BREVANTO_INTF_STD_ENTRIES, nullptr,
                                                   RegisterEntry<&TPaletteServices::RootGroup>()};
    void* Root_;
    TIntfFace Provider_{kProvider, this};
    TIntfFace Services_{kServices, this};
};

} // namespace

// A BorlandIDEServices stand-in (one reference) whose palette services answer Root (any
// interface of a group from above) as the root group.
extern "C" __declspec(dllexport) void* StandInPaletteServices(void* Root)
{
    auto* S = new TPaletteServices(Root);
    IntfAddRef(S->Intf());
    return S->Intf();
}
