// TList of the stand-in run-time library: a growable pointer array with the host's layout, its
// virtual Grow/Notify/Clear, and EListError for bad indexes and capacities.
#include "Rtl.h"

#include <cstring>

using namespace rtl;

extern "C" HOST_REGISTER void SysTObjectFree(void* Self);

namespace {

const wchar_t kListCapacityError[] = L"List capacity out of bounds (%d)";
const wchar_t kListCountError[] = L"List count out of bounds (%d)";

TListRec* L(void* Self) { return static_cast<TListRec*>(Self); }

// Dispatches through the instance's class table, so a descendant's override receives the call
// instead of the empty base version.
void Notify(void* Self, void* Ptr, TListNotification Action)
{
    HostCall<void(void*, void*, uint32_t)>(Virtual(Self, 4 * tlist_slot::Notify), Self, Ptr, uint32_t(Action));
}

} // namespace

// class procedure TList.Error(const Msg: string; Data: Integer)
extern "C" HOST_REGISTER void SysTListError(const void* Class, const wchar_t* Msg, int Data)
{
    // A null Msg falls back to a format that shows just the number.
    RaiseFmtInt(EListErrorClass(), Msg ? Msg : L"%d", Data);
}

extern "C" HOST_REGISTER void SysTListSetCapacity(void* Self, int NewCapacity)
{
    TListRec* R = L(Self);
    // Count is never negative here, so the first test also rejects negative capacities. The upper
    // limit keeps NewCapacity * 4 within a signed int.
    if (NewCapacity < R->Count || NewCapacity > 0x7FFFFFF) RaiseFmtInt(EListErrorClass(), kListCapacityError, NewCapacity);
    if (NewCapacity != R->Capacity) {
        void* P = R->List;
        // A failed reallocation raises before List and Capacity are touched, leaving the list as
        // it was. Capacity 0 frees the array and sets List to nil.
        SysReallocMem(&P, NewCapacity * 4);
        R->List = static_cast<void**>(P);
        R->Capacity = NewCapacity;
    }
}

extern "C" HOST_REGISTER void SysTListGrow(void* Self)
{
    int Cap = L(Self)->Capacity;
    // From empty, capacity runs 4, 8, 12, 28, 44, 60, 76, 95: steps of 4 up to 8, of 16 up to 64,
    // then a quarter.
    int Delta = Cap > 64 ? Cap / 4 : Cap > 8 ? 16 : 4;
    SysTListSetCapacity(Self, Cap + Delta);
}

extern "C" HOST_REGISTER void SysTListNotify(void*, void*, uint32_t) {}

extern "C" HOST_REGISTER void* SysTListGet(void* Self, int Index)
{
    TListRec* R = L(Self);
    if (Index < 0 || Index >= R->Count) RaiseFmtInt(EListErrorClass(), ResText(rtlres::SListIndexError).c_str(), Index);
    return R->List[Index];
}

extern "C" HOST_REGISTER void SysTListPut(void* Self, int Index, void* Item)
{
    TListRec* R = L(Self);
    if (Index < 0 || Index >= R->Count) RaiseFmtInt(EListErrorClass(), ResText(rtlres::SListIndexError).c_str(), Index);
    void* Old = R->List[Index];
    if (Item == Old) return;
    R->List[Index] = Item;
    if (Old) Notify(Self, Old, TListNotification::Deleted);
    if (Item) Notify(Self, Item, TListNotification::Added);
}

extern "C" HOST_REGISTER void SysTListInsert(void* Self, int Index, void* Item)
{
    TListRec* R = L(Self);
    if (Index < 0 || Index > R->Count) RaiseFmtInt(EListErrorClass(), ResText(rtlres::SListIndexError).c_str(), Index);
    if (R->Count == R->Capacity) VCall<void(void*)>(Self, tlist_slot::Grow);
    if (Index < R->Count) std::memmove(R->List + Index + 1, R->List + Index, size_t(R->Count - Index) * 4);
    R->List[Index] = Item;
    ++R->Count;
    if (Item) Notify(Self, Item, TListNotification::Added);
}

extern "C" HOST_REGISTER int SysTListAdd(void* Self, void* Item)
{
    int At = L(Self)->Count;
    SysTListInsert(Self, At, Item);
    return At;
}

extern "C" HOST_REGISTER void SysTListDelete(void* Self, int Index)
{
    TListRec* R = L(Self);
    if (Index < 0 || Index >= R->Count) RaiseFmtInt(EListErrorClass(), ResText(rtlres::SListIndexError).c_str(), Index);
    void* Item = R->List[Index];
    --R->Count;
    if (Index < R->Count) std::memmove(R->List + Index, R->List + Index + 1, size_t(R->Count - Index) * 4);
    if (Item) Notify(Self, Item, TListNotification::Deleted);
}

extern "C" HOST_REGISTER int SysTListIndexOf(void* Self, void* Item)
{
    TListRec* R = L(Self);
    for (int i = 0; i < R->Count; ++i)
        if (R->List[i] == Item) return i;
    return -1;
}

// Removes just the first match and returns its former index, or -1 when there is none.
extern "C" HOST_REGISTER int SysTListRemove(void* Self, void* Item)
{
    int i = SysTListIndexOf(Self, Item);
    if (i >= 0) SysTListDelete(Self, i);
    return i;
}

// SetCount: growing fills with nil; shrinking deletes from the end, so each removal notifies.
extern "C" HOST_REGISTER void SysTListSetCount(void* Self, int NewCount)
{
    TListRec* R = L(Self);
    if (NewCount < 0 || NewCount > 0x7FFFFFF) RaiseFmtInt(EListErrorClass(), kListCountError, NewCount);
    // Allocates exactly NewCount entries, bypassing the virtual Grow.
    if (NewCount > R->Capacity) SysTListSetCapacity(Self, NewCount);
    // The added slots must be cleared because reallocated memory and earlier deletions leave stale
    // values there. These nil entries send no notification.
    if (NewCount > R->Count)
        std::memset(R->List + R->Count, 0, size_t(NewCount - R->Count) * 4);
    else
        for (int i = R->Count - 1; i >= NewCount; --i) SysTListDelete(Self, i);
    R->Count = NewCount;
}

extern "C" HOST_REGISTER void SysTListClear(void* Self)
{
    // Count must reach zero first, since SysTListSetCapacity rejects a capacity below Count.
    SysTListSetCount(Self, 0);
    SysTListSetCapacity(Self, 0);
}

extern "C" HOST_REGISTER void SysTListDestroy(void* Self, uint32_t Outermost)
{
    BeginDestroy(Self, Outermost);
    // Clear is virtual and must run before EndDestroy, which may free the instance.
    VCall<void(void*)>(Self, tlist_slot::Clear);
    EndDestroy(Self, Outermost);
}

RTL_CLASS(TListVmt, tlist_slot::Count, sizeof(TListRec), &TObjectVmtCell, "TList");
RTL_CELL(TListVmt);
RTL_EXPORT_CLASS(RtlVmt_TList, TListVmt);

// TObjectList (Contnrs): a TList that frees each element it deletes while OwnsObjects is set.
// Create sets OwnsObjects; Clear, Delete and Remove free the element after taking it out.
extern "C" HOST_REGISTER void SysTObjectListNotify(void* Self, void* Ptr, uint32_t Action)
{
    if (Action == uint32_t(TListNotification::Deleted) && static_cast<TObjectListRec*>(Self)->OwnsObjects)
        SysTObjectFree(Ptr);
}

extern "C" HOST_REGISTER void* SysTObjectListCreate(const void* ClassOrSelf, uint32_t Alloc)
{
    void* Self = BeginCreate(ClassOrSelf, Alloc);
    static_cast<TObjectListRec*>(Self)->OwnsObjects = true;
    EndCreate(Self, Alloc);
    return Self;
}

RTL_CLASS(TObjectListVmt, tlist_slot::Count, sizeof(TObjectListRec), &TListVmtCell, "TObjectList");
RTL_EXPORT_CLASS(RtlVmt_TObjectList, TObjectListVmt);

extern "C" TVmtImage<0> TObjectVmt;

void rtl::InitListClasses()
{
    Inherit(TListVmt, TObjectVmt);
    TListVmt.H.Root[RTL_ROOT(vmt::Destroy)] = RTL_PROC(SysTListDestroy);
    TListVmt.Slots[tlist_slot::Grow] = RTL_PROC(SysTListGrow);
    TListVmt.Slots[tlist_slot::Notify] = RTL_PROC(SysTListNotify);
    TListVmt.Slots[tlist_slot::Clear] = RTL_PROC(SysTListClear);
    Inherit(TObjectListVmt, TListVmt);
    TObjectListVmt.Slots[tlist_slot::Notify] = RTL_PROC(SysTObjectListNotify);
}
