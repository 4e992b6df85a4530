// designide140's design items, as the host's form designer has them before patching: one item
// (IDesignItem) per component on the surface, item lists, the root's selection and the routines
// of DesignItems.S that use them.
//  - FindItemParent takes the first drop candidate, topmost first, whose item takes children: a
//    page control's hidden tab sheets come before its visible one, so a drop lands on a hidden
//    sheet;
//  - DeleteSelection frees the selected components and then selects the root's form (its
//    follow-up call would select whatever parent it is given; a freed one is counted, not read).
// Item references are counted (StandInItemRefs: taken and not yet released).
#include "standin/designide140/DesignIde.h"

#include "delphi/ComponentRoot.h"
#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "delphi/VclControls.h"
#include "standin/kit/HostRaise.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using componentroot::TComponentRootRec;

namespace {

LONG Refs = 0;
int ParentRaises = 0;   // StandInRaiseInItemParent: the next N GetParent calls raise
LONG FreedTouched = 0;  // a freed component handed to the follow-up
std::wstring SelectedAfter;

struct TItem;
struct TItemList {
    const void* const* Table;
    std::vector<TItem*> Items;
};
struct TItem {
    const void* const* Table;
    void* Component;
    TItem* Parent;
    bool Container;
};
struct TSelection {
    uint32_t Reserved[3];
    TItemList* List; // 0x0C
};
static_assert(offsetof(TSelection, List) == componentroot::kSelectionList);

std::vector<TItem*> AllItems;
TItemList Candidates, Selected;
TSelection Selection{{}, &Selected};
TItem* RootItem = nullptr;
std::set<void*> Freed;

HRESULT __stdcall QueryNothing(void*, const GUID*, void** Obj)
{
    *Obj = nullptr;
    return E_NOINTERFACE;
}
ULONG __stdcall AddRef(void*) { return ULONG(InterlockedIncrement(&Refs)); }
ULONG __stdcall Release(void*) { return ULONG(InterlockedDecrement(&Refs)); }
HOST_REGISTER int Nop(void*) { return 0; }

HOST_REGISTER void ItemParent(void* Self, void** Result)
{
    if (ParentRaises > 0) {
        --ParentRaises;
        StandInRaise(RtlClass::Exception(), L"item without a parent");
    }
    if (*Result) Release(*Result);
    TItem* P = static_cast<TItem*>(Self)->Parent;
    if (P) AddRef(P);
    *Result = P;
}
HOST_REGISTER bool ItemIsParent(void* Self) { return static_cast<TItem*>(Self)->Container; }

HOST_REGISTER int ListCount(void* Self) { return int(static_cast<TItemList*>(Self)->Items.size()); }
HOST_REGISTER void ListItem(void* Self, int Index, void** Result)
{
    if (*Result) Release(*Result);
    auto& L = static_cast<TItemList*>(Self)->Items;
    TItem* I = Index >= 0 && size_t(Index) < L.size() ? L[size_t(Index)] : nullptr;
    if (I) AddRef(I);
    *Result = I;
}

template <size_t N>
struct TTable {
    const void* Slots[N];
};
TTable<13> ItemTable, ListTable;

void BuildTables()
{
    const void* Std[] = {reinterpret_cast<const void*>(&QueryNothing), reinterpret_cast<const void*>(&AddRef),
                         reinterpret_cast<const void*>(&Release)};
    for (auto* T : {&ItemTable, &ListTable}) {
        for (int I = 0; I < 3; ++I) T->Slots[I] = Std[I];
        for (int I = 3; I < 13; ++I) T->Slots[I] = reinterpret_cast<const void*>(&Nop);
    }
    ItemTable.Slots[componentroot::kItemParent / 4] = reinterpret_cast<const void*>(&ItemParent);
    ItemTable.Slots[componentroot::kItemIsParent / 4] = reinterpret_cast<const void*>(&ItemIsParent);
    ListTable.Slots[componentroot::kListCount / 4] = reinterpret_cast<const void*>(&ListCount);
    ListTable.Slots[componentroot::kListItem / 4] = reinterpret_cast<const void*>(&ListItem);
    Candidates.Table = Selected.Table = ListTable.Slots;
}
// FindItemParent reads its list's items at 0x48 (the list's table has room for it).
TTable<19> DropListTable;

const void* VclClass(const char* Name)
{
    return reinterpret_cast<const void*>(GetProcAddress(GetModuleHandleW(L"vcl140.bpl"), Name));
}
bool IsA(void* Obj, const char* Class)
{
    const void* C = VclClass(Class);
    return Obj && C && ClassView::Of(Obj).InheritsFrom(C);
}

// The component and, for a windowed control, every windowed child: freed with it.
void NoteFreed(void* C)
{
    Freed.insert(C);
    if (!IsA(C, "@Controls@TWinControl@")) return;
    void* List = static_cast<vcl::TWinControlRec*>(C)->Controls;
    const int N = List ? *reinterpret_cast<int*>(static_cast<uint8_t*>(List) + 8) : 0;
    for (int I = 0; I < N; ++I) NoteFreed((*reinterpret_cast<void***>(static_cast<uint8_t*>(List) + 4))[I]);
}

std::wstring NameOf(void* Component)
{
    const wchar_t* N = Component ? static_cast<vcl::TComponentRec*>(Component)->Name : nullptr;
    return N ? N : L"";
}

} // namespace

extern "C" {

HOST_REGISTER void* Designer_ExtractComponent(void* Item) { return Item ? static_cast<TItem*>(Item)->Component : nullptr; }
HOST_REGISTER void ItemClear(void** Item)
{
    if (*Item) Release(*Item);
    *Item = nullptr;
}
HOST_REGISTER void* RootDropCandidates(void*) { return &Candidates; }
HOST_REGISTER int ItemListCount(void* List) { return ListCount(List); }
HOST_REGISTER void SelectionRootItem(void* Sel, void** Result)
{
    *Result = nullptr;
    if (!Sel || !RootItem) return;
    for (TItem* I : static_cast<TSelection*>(Sel)->List->Items)
        if (I == RootItem) {
            AddRef(I);
            *Result = I;
        }
}

// The selected components are freed (a control with its children); the parent to select is the
// root item's component.
HOST_REGISTER void* RootDeleteSelected(void*)
{
    std::vector<void*> Doomed;
    for (TItem* I : Selected.Items)
        if (I != RootItem && I->Component) Doomed.push_back(I->Component);
    for (void* C : Doomed) NoteFreed(C);
    // A control whose parent goes too is freed with it: decided before anything is freed.
    std::vector<void*> Tops;
    for (void* C : Doomed)
        if (!(IsA(C, "@Controls@TControl@") && Freed.count(static_cast<vcl::TControlRec*>(C)->Parent))) Tops.push_back(C);
    for (void* C : Tops) Rtl_TObject_Free(C);
    Selected.Items.clear();
    return RootItem ? RootItem->Component : nullptr;
}
HOST_REGISTER void RootSelectAfterDelete(void*, void* Parent, int)
{
    if (Parent && Freed.count(Parent)) {
        InterlockedIncrement(&FreedTouched);
        SelectedAfter = L"(freed)";
        return;
    }
    SelectedAfter = NameOf(Parent);
}
HOST_REGISTER void RootModified(void*) {}

// Items: one per component (Parent: the parent's item, nil for the root's); the root's item is
// the first made after StandInClearItems.
__declspec(dllexport) void* StandInNewItem(void* Component, void* Parent, bool Container)
{
    auto* I = new TItem{ItemTable.Slots, Component, static_cast<TItem*>(Parent), Container};
    if (AllItems.empty()) RootItem = I;
    AllItems.push_back(I);
    return I;
}
__declspec(dllexport) void StandInClearItems()
{
    for (TItem* I : AllItems) delete I;
    AllItems.clear();
    Candidates.Items.clear();
    Selected.Items.clear();
    Freed.clear();
    RootItem = nullptr;
}
__declspec(dllexport) void StandInSetDropCandidates(void* const* Items, int Count)
{
    Candidates.Items.assign(reinterpret_cast<TItem* const*>(Items), reinterpret_cast<TItem* const*>(Items) + Count);
}
// The root's selection: those items.
__declspec(dllexport) void StandInSelectItems(void* Root, void* const* Items, int Count)
{
    Selected.Items.assign(reinterpret_cast<TItem* const*>(Items), reinterpret_cast<TItem* const*>(Items) + Count);
    static_cast<TComponentRootRec*>(Root)->Selection = &Selection;
}
__declspec(dllexport) LONG StandInItemRefs() { return Refs; }
__declspec(dllexport) LONG StandInFreedTouched() { return FreedTouched; }
__declspec(dllexport) void StandInRaiseInItemParent(int Count) { ParentRaises = Count; }
// The name of the component DeleteSelection selected last ("(freed)" for a freed one).
__declspec(dllexport) const wchar_t* StandInSelectedAfterDelete() { return SelectedAfter.c_str(); }

} // extern "C"

namespace designide {
void BuildItemTables()
{
    BuildTables();
    for (int I = 0; I < 13; ++I) DropListTable.Slots[I] = ListTable.Slots[I];
    for (int I = 13; I < 19; ++I) DropListTable.Slots[I] = reinterpret_cast<const void*>(&Nop);
    DropListTable.Slots[0x48 / 4] = reinterpret_cast<const void*>(&ListItem);
    Candidates.Table = DropListTable.Slots;
}
} // namespace designide
