// TInterfacedObject, TThreadList and TInterfaceList of the stand-in run-time library, with the
// host's layouts (delphi/InterfaceList.h): interface tables in the class tables, interface
// pointers inside the objects and compiler-style adjustor thunks in their method tables, so code
// that reads an interface's thunk finds the object as it would in the host.
#include "Rtl.h"

#include "delphi/InterfaceList.h"
#include "delphi/ToolsApi.h" // IID_IInterface
#include "standin/kit/StandIn.h"
#include "standin/kit/Thunks.h"

#include <windows.h>

using namespace rtl;

// Entries into a list's lock, element reads through Get, and IndexOf calls (tests and benchmarks).
STANDIN_COUNTER(InterfaceListLocks)
STANDIN_COUNTER(InterfaceListGets)
STANDIN_COUNTER(InterfaceListIndexOfs)

extern "C" HOST_REGISTER int SysTListAdd(void* Self, void* Item);
extern "C" HOST_REGISTER void SysTListDelete(void* Self, int Index);
extern "C" HOST_REGISTER void SysTListInsert(void* Self, int Index, void* Item);
extern "C" HOST_REGISTER int SysTListIndexOf(void* Self, void* Item);
extern "C" HOST_REGISTER void SysTListSetCapacity(void* Self, int NewCapacity);
extern "C" HOST_REGISTER void SysTListSetCount(void* Self, int NewCount);
extern "C" HOST_REGISTER void SysTListClear(void* Self);
extern "C" TVmtImage<0> TObjectVmt;
extern "C" TVmtImage<tlist_slot::Count> TListVmt;

namespace {


// An interface pointer points to a pointer to its method table. Slot 1 counts a reference and slot
// 2 releases one, both stdcall.
uint32_t AddRef(void* Intf) { return HostStdcall<uint32_t(void*)>((*static_cast<void* const* const*>(Intf))[1], Intf); }
uint32_t Release(void* Intf) { return HostStdcall<uint32_t(void*)>((*static_cast<void* const* const*>(Intf))[2], Intf); }

// An interface variable's assignment: the new value counted, the old one released.
void IntfAssign(void** Dest, void* Value)
{
    // Counting comes first so that assigning a variable its own value cannot drop the last
    // reference in between. The old value is released after the store, so code run by that release
    // already finds the new one.
    if (Value) AddRef(Value);
    void* Old = *Dest;
    *Dest = Value;
    if (Old) Release(Old);
}

TInterfaceListRec* Il(void* Self) { return static_cast<TInterfaceListRec*>(Self); }
// Goes from the interface list through its thread list to the plain list. It takes no lock itself;
// methods that change the list enter the lock before using it.
TListRec* Items(void* Self) { return Il(Self)->List->List; }

} // namespace

// function TObject.GetInterface(const IID: TGUID; out Obj): Boolean: the object cast answers the
// object itself (uncounted); otherwise the interface tables of the class and its ancestors, a
// delegated entry through its field; a found interface is returned counted.
extern "C" HOST_REGISTER bool SysTObjectGetInterface(void* Self, const TGUID* IID, void** Obj)
{
    *Obj = nullptr;
    if (*IID == IID_ObjCast) {
        *Obj = Self;
        return true;
    }
    for (ClassView C = ClassView::Of(Self); C; C = C.Parent()) {
        const TInterfaceTable* T = C.InterfaceTable();
        if (!T) continue;
        for (int32_t i = 0; i < T->EntryCount; ++i) {
            const TInterfaceEntry& E = T->Entries[i];
            if (!(E.IID == *IID)) continue;
            if (E.VTable)
                *Obj = static_cast<uint8_t*>(Self) + E.IOffset;
            else if ((uint32_t(E.ImplGetter) & 0xFF000000u) == kImplGetterField)
                *Obj = *reinterpret_cast<void**>(static_cast<uint8_t*>(Self) + (uint32_t(E.ImplGetter) & 0xFFFFFF));
            if (!*Obj) return false;
            AddRef(*Obj);
            return true;
        }
    }
    return false;
}

// function _SafeIntfAsClass(const Intf: IInterface; Parent: TClass): TObject (delphi/InterfaceList.h).
extern "C" HOST_REGISTER void* SysSafeIntfAsClass(void* Intf, const void* Parent)
{
    if (!Intf) return nullptr;
    void* Obj = nullptr;
    const long Hr = HostStdcall<long(void*, const TGUID*, void**)>((*static_cast<void* const* const*>(Intf))[0], Intf,
                                                                    &IID_ObjCast, &Obj);
    if (Hr != 0 || !Obj) return nullptr;
    return ClassView::Of(Obj).InheritsFrom(Parent) ? Obj : nullptr;
}

// ---- TInterfacedObject ---------------------------------------------------------------------------

extern "C" long __stdcall IoQueryInterface(void* Self, const TGUID* IID, void** Obj) asm("_IoQueryInterface");
extern "C" long __stdcall IoQueryInterface(void* Self, const TGUID* IID, void** Obj)
{
    // The failure value is E_NOINTERFACE; on success the reference was already counted by the
    // lookup.
    return SysTObjectGetInterface(Self, IID, Obj) ? 0 : long(0x80004002);
}
extern "C" uint32_t __stdcall IoAddRef(void* Self) asm("_IoAddRef");
extern "C" uint32_t __stdcall IoAddRef(void* Self)
{
    return uint32_t(InterlockedIncrement(&static_cast<TInterfacedObjectRec*>(Self)->RefCount));
}
extern "C" uint32_t __stdcall IoRelease(void* Self) asm("_IoRelease");
extern "C" uint32_t __stdcall IoRelease(void* Self)
{
    // The decision rests on the value the decrement returned, not on a second read of the field,
    // so when threads release together just one sees 0 and frees the object.
    LONG N = InterlockedDecrement(&static_cast<TInterfacedObjectRec*>(Self)->RefCount);
    if (N == 0) rtl::Free(Self);
    return uint32_t(N);
}

// 0xF8 is -8 as a signed byte: the caller passes the address of the interface field, 8 bytes into
// the object, and the thunk turns it back into the object before jumping on.
STANDIN_STDCALL_THUNK(IoQueryInterface8, 0xF8, IoQueryInterface);
STANDIN_STDCALL_THUNK(IoAddRef8, 0xF8, IoAddRef);
STANDIN_STDCALL_THUNK(IoRelease8, 0xF8, IoRelease);
extern "C" void IoQueryInterface8();
extern "C" void IoAddRef8();
extern "C" void IoRelease8();

namespace {
// The order is fixed by the binary interface: query, add, release. AddRef and Release above rely
// on slots 1 and 2.
const void* const kIInterfaceTable[] = {reinterpret_cast<const void*>(&IoQueryInterface8),
                                        reinterpret_cast<const void*>(&IoAddRef8),
                                        reinterpret_cast<const void*>(&IoRelease8)};
// One entry; its offset 8 must stay the opposite of the thunks' adjustment and match the field's
// place in the object.
const TInterfaceTable kInterfacedObjectIntfs = {
    1, {{IID_IInterface, const_cast<void*>(static_cast<const void*>(kIInterfaceTable)), 8, 0}}};
} // namespace

RTL_CLASS(TInterfacedObjectVmt, 0, sizeof(TInterfacedObjectRec), &TObjectVmtCell, "TInterfacedObject");
RTL_CELL(TInterfacedObjectVmt);
RTL_EXPORT_CLASS(RtlVmt_TInterfacedObject, TInterfacedObjectVmt);

// ---- TThreadList ---------------------------------------------------------------------------------

namespace {

HOST_REGISTER void TThreadList_Destroy(void* Self, uint32_t Outermost)
{
    auto* T = static_cast<TThreadListRec*>(Self);
    BeginDestroy(Self, Outermost);
    // Entering the lock waits for a thread still working on the list. It must be left again before
    // the critical section is deleted.
    EnterCriticalSection(&T->Lock);
    rtl::Free(T->List);
    LeaveCriticalSection(&T->Lock);
    DeleteCriticalSection(&T->Lock);
    EndDestroy(Self, Outermost);
}

} // namespace

RTL_CLASS(TThreadListVmt, 0, sizeof(TThreadListRec), &TObjectVmtCell, "TThreadList");
RTL_CELL(TThreadListVmt);
RTL_EXPORT_CLASS(RtlVmt_TThreadList, TThreadListVmt);

extern "C" HOST_REGISTER void* SysTThreadListCreate(const void* ClassOrSelf, uint32_t Alloc)
{
    auto* T = static_cast<TThreadListRec*>(BeginCreate(ClassOrSelf, Alloc));
    // The lock must exist before LockList is called on the object; Destroy deletes it.
    InitializeCriticalSection(&T->Lock);
    T->List = static_cast<TListRec*>(SysTObjectCreate(TListVmt.Ref(), 1));
    EndCreate(T, Alloc);
    return T;
}

extern "C" HOST_REGISTER TListRec* SysTThreadListLockList(void* Self)
{
    auto* T = static_cast<TThreadListRec*>(Self);
    // Returns with the lock held, so each call needs its UnlockList. The same thread may enter
    // again, as critical sections are recursive.
    EnterCriticalSection(&T->Lock);
    StandInCount(InterfaceListLocks);
    return T->List;
}

extern "C" HOST_REGISTER void SysTThreadListUnlockList(void* Self)
{
    LeaveCriticalSection(&static_cast<TThreadListRec*>(Self)->Lock);
}

// ---- TInterfaceList ------------------------------------------------------------------------------
// Every method takes the lock around its work, as the host's does; an index outside the list is
// reported after the lock is left (a host exception runs no cleanup of ours).

extern "C" HOST_REGISTER void SysTInterfaceListLock(void* Self) { SysTThreadListLockList(Il(Self)->List); }
extern "C" HOST_REGISTER void SysTInterfaceListUnlock(void* Self) { SysTThreadListUnlockList(Il(Self)->List); }

namespace {

// Leaves the lock and raises the list-index error when Index is outside [0, Count).
void CheckIndexLocked(void* Self, int Index)
{
    TListRec* L = Items(Self);
    if (Index >= 0 && Index < L->Count) return;
    SysTInterfaceListUnlock(Self);
    RaiseFmtInt(EListErrorClass(), ResText(rtlres::SListIndexError).c_str(), Index);
}

} // namespace

extern "C" HOST_REGISTER void SysTInterfaceListGet(void* Self, int Index, void** Result)
{
    StandInCount(InterfaceListGets);
    SysTInterfaceListLock(Self);
    CheckIndexLocked(Self, Index);
    // The item is counted while the lock is held, before another thread can remove it and release
    // the last reference. Result must hold nil or a valid interface on entry, because its old
    // value is released.
    IntfAssign(Result, Items(Self)->List[Index]);
    SysTInterfaceListUnlock(Self);
}

extern "C" HOST_REGISTER int SysTInterfaceListGetCapacity(void* Self) { return Items(Self)->Capacity; }
extern "C" HOST_REGISTER int SysTInterfaceListGetCount(void* Self) { return Items(Self)->Count; }

extern "C" HOST_REGISTER void SysTInterfaceListPut(void* Self, int Index, void* Item)
{
    SysTInterfaceListLock(Self);
    CheckIndexLocked(Self, Index);
    // The slot takes its own reference to the new item and gives up the one to the old.
    IntfAssign(&Items(Self)->List[Index], Item);
    SysTInterfaceListUnlock(Self);
}

extern "C" HOST_REGISTER void SysTInterfaceListSetCapacity(void* Self, int N)
{
    SysTInterfaceListLock(Self);
    SysTListSetCapacity(Items(Self), N);
    SysTInterfaceListUnlock(Self);
}

extern "C" HOST_REGISTER void SysTInterfaceListClear(void* Self)
{
    SysTInterfaceListLock(Self);
    TListRec* L = Items(Self);
    // The plain list stores bare pointers and knows nothing of reference counts, so the references
    // are released here before the slots go.
    for (int i = 0; i < L->Count; ++i) IntfAssign(&L->List[i], nullptr);
    SysTListClear(L);
    SysTInterfaceListUnlock(Self);
}

extern "C" HOST_REGISTER void SysTInterfaceListSetCount(void* Self, int N)
{
    SysTInterfaceListLock(Self);
    TListRec* L = Items(Self);
    // Shrinking releases the items that fall off: from Count 5 to N = 3 these are slots 3 and 4.
    // When the list grows the loop does nothing.
    for (int i = N < 0 ? 0 : N; i < L->Count; ++i) IntfAssign(&L->List[i], nullptr);
    SysTListSetCount(L, N);
    SysTInterfaceListUnlock(Self);
}

extern "C" HOST_REGISTER void SysTInterfaceListDelete(void* Self, int Index)
{
    SysTInterfaceListLock(Self);
    CheckIndexLocked(Self, Index);
    // Releases the reference first; deleting the slot afterwards just closes the gap.
    IntfAssign(&Items(Self)->List[Index], nullptr);
    SysTListDelete(Items(Self), Index);
    SysTInterfaceListUnlock(Self);
}

extern "C" HOST_REGISTER void SysTInterfaceListExchange(void* Self, int A, int B)
{
    SysTInterfaceListLock(Self);
    CheckIndexLocked(Self, A);
    // Both indexes are checked before anything moves, so a bad one leaves the list unchanged.
    CheckIndexLocked(Self, B);
    void** P = Items(Self)->List;
    // The two pointers trade places, so no reference is gained or lost and no counting is needed.
    void* T = P[A];
    P[A] = P[B];
    P[B] = T;
    SysTInterfaceListUnlock(Self);
}

extern "C" HOST_REGISTER void SysTInterfaceListFirst(void* Self, void** Result) { SysTInterfaceListGet(Self, 0, Result); }
extern "C" HOST_REGISTER void SysTInterfaceListLast(void* Self, void** Result)
{
    // An empty list gives index -1, which Get reports as the index error.
    SysTInterfaceListGet(Self, SysTInterfaceListGetCount(Self) - 1, Result);
}

namespace {
volatile LONG g_YieldAfterIndexOf = 0;
}

// Makes IndexOf give up the processor after it left the lock, so a caller that does not hold the
// lock across IndexOf and its store sees another thread run in between (tests).
extern "C" __declspec(dllexport) void StandInInterfaceListYieldAfterIndexOf(int On) { g_YieldAfterIndexOf = On; }

extern "C" HOST_REGISTER int SysTInterfaceListIndexOf(void* Self, void* Item)
{
    StandInCount(InterfaceListIndexOfs);
    SysTInterfaceListLock(Self);
    // The lock covers the search alone. A caller that goes on to use the index must hold Lock
    // around both steps, or another thread may shift the items meanwhile.
    int I = SysTListIndexOf(Items(Self), Item);
    SysTInterfaceListUnlock(Self);
    if (g_YieldAfterIndexOf) Sleep(0);
    return I;
}

extern "C" HOST_REGISTER int SysTInterfaceListAdd(void* Self, void* Item)
{
    SysTInterfaceListLock(Self);
    // Adds an empty slot and then assigns it, so that IntfAssign finds nil as the old value and
    // counts the new item once.
    int I = SysTListAdd(Items(Self), nullptr);
    IntfAssign(&Items(Self)->List[I], Item);
    SysTInterfaceListUnlock(Self);
    return I;
}

extern "C" HOST_REGISTER void SysTInterfaceListInsert(void* Self, int Index, void* Item)
{
    SysTInterfaceListLock(Self);
    TListRec* L = Items(Self);
    // Index equal to Count is allowed and appends, but CheckIndexLocked would reject it, so it is
    // called just for values outside 0..Count.
    if (Index < 0 || Index > L->Count) CheckIndexLocked(Self, Index);
    SysTListInsert(L, Index, nullptr);
    // The array pointer is read again after the insertion, which may have moved the array to a
    // larger block.
    IntfAssign(&L->List[Index], Item);
    SysTInterfaceListUnlock(Self);
}

extern "C" HOST_REGISTER int SysTInterfaceListRemove(void* Self, void* Item)
{
    SysTInterfaceListLock(Self);
    // Search and deletion share one stay in the lock, so the index found is still right when the
    // slot is deleted. A negative result means the item was not there.
    int I = SysTListIndexOf(Items(Self), Item);
    if (I >= 0) {
        IntfAssign(&Items(Self)->List[I], nullptr);
        SysTListDelete(Items(Self), I);
    }
    SysTInterfaceListUnlock(Self);
    return I;
}

extern "C" HOST_REGISTER void* SysTInterfaceListCreate(const void* ClassOrSelf, uint32_t Alloc)
{
    auto* L = static_cast<TInterfaceListRec*>(BeginCreate(ClassOrSelf, Alloc));
    // The thread list brings both the lock and the storage; this object owns it and frees it in
    // its destructor.
    L->List = static_cast<TThreadListRec*>(SysTThreadListCreate(TThreadListVmt.Ref(), 1));
    EndCreate(L, Alloc);
    return L;
}

namespace {

HOST_REGISTER void TInterfaceList_Destroy(void* Self, uint32_t Outermost)
{
    BeginDestroy(Self, Outermost);
    // Must run before the thread list is freed, as it uses that list's lock and storage to release
    // the items.
    SysTInterfaceListClear(Self);
    rtl::Free(Il(Self)->List);
    EndDestroy(Self, Outermost);
}

} // namespace

// The IInterfaceList face at offset 16: thunks by -16 into the object.
STANDIN_STDCALL_THUNK(IlQueryInterface16, 0xF0, IoQueryInterface);
// The three base methods are the ones written for TInterfacedObject; just the adjustment differs,
// 0xF0 being -16 as a signed byte.
STANDIN_STDCALL_THUNK(IlAddRef16, 0xF0, IoAddRef);
STANDIN_STDCALL_THUNK(IlRelease16, 0xF0, IoRelease);
// The list methods take their arguments in registers, not on the stack like the three above, so
// they need the other kind of thunk.
#define IL_THUNK(Method) STANDIN_REGISTER_THUNK(Il##Method##16, 0xF0, SysTInterfaceList##Method); \
    extern "C" void Il##Method##16()
IL_THUNK(Get);
IL_THUNK(GetCapacity);
IL_THUNK(GetCount);
IL_THUNK(Put);
IL_THUNK(SetCapacity);
IL_THUNK(SetCount);
IL_THUNK(Clear);
IL_THUNK(Delete);
IL_THUNK(Exchange);
IL_THUNK(First);
IL_THUNK(IndexOf);
IL_THUNK(Add);
IL_THUNK(Insert);
IL_THUNK(Last);
IL_THUNK(Remove);
IL_THUNK(Lock);
IL_THUNK(Unlock);
#undef IL_THUNK
extern "C" void IlQueryInterface16();
extern "C" void IlAddRef16();
extern "C" void IlRelease16();

namespace {
#define IL_ENTRY(F) reinterpret_cast<const void*>(&F)
// Callers reach a method by its position, so the order here must match the slots of the interface,
// whatever the order of the thunk definitions above.
const void* const kIInterfaceListTable[intflist_slot::Count] = {
    IL_ENTRY(IlQueryInterface16), IL_ENTRY(IlAddRef16), IL_ENTRY(IlRelease16), IL_ENTRY(IlGet16),
    IL_ENTRY(IlGetCapacity16), IL_ENTRY(IlGetCount16), IL_ENTRY(IlPut16), IL_ENTRY(IlSetCapacity16),
    IL_ENTRY(IlSetCount16), IL_ENTRY(IlClear16), IL_ENTRY(IlDelete16), IL_ENTRY(IlExchange16),
    IL_ENTRY(IlFirst16), IL_ENTRY(IlIndexOf16), IL_ENTRY(IlAdd16), IL_ENTRY(IlInsert16),
    IL_ENTRY(IlLast16), IL_ENTRY(IlRemove16), IL_ENTRY(IlLock16), IL_ENTRY(IlUnlock16)};
#undef IL_ENTRY
// Lists just the list interface. A query for the base interface goes on to the ancestor's table
// and returns the one at offset 8.
const TInterfaceTable kInterfaceListIntfs = {
    1, {{IID_IInterfaceList, const_cast<void*>(static_cast<const void*>(kIInterfaceListTable)), 16, 0}}};
} // namespace

RTL_CLASS(TInterfaceListVmt, 0, sizeof(TInterfaceListRec), &TInterfacedObjectVmtCell, "TInterfaceList");
RTL_CELL(TInterfaceListVmt);
RTL_EXPORT_CLASS(RtlVmt_TInterfaceList, TInterfaceListVmt);

void rtl::InitInterfaceListClasses()
{
    // Ancestors come before descendants: TInterfacedObject's table has to be complete when
    // TInterfaceList inherits from it below.
    Inherit(TInterfacedObjectVmt, TObjectVmt);
    TInterfacedObjectVmt.H.IntfTable = &kInterfacedObjectIntfs;
    Inherit(TThreadListVmt, TObjectVmt);
    TThreadListVmt.H.Root[RTL_ROOT(vmt::Destroy)] = RTL_PROC(TThreadList_Destroy);
    Inherit(TInterfaceListVmt, TInterfacedObjectVmt);
    // Set after Inherit, so that the class ends up with its own table and not one taken over from
    // the ancestor.
    TInterfaceListVmt.H.IntfTable = &kInterfaceListIntfs;
    TInterfaceListVmt.H.Root[RTL_ROOT(vmt::Destroy)] = RTL_PROC(TInterfaceList_Destroy);
}
