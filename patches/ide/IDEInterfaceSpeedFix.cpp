// "IDE.IntfCastReduction": the palette manager's FindItem / FindItemGroup ask every visited item
// for its interfaces. The replacement finds the object behind an interface from the interface's own
// QueryInterface adjustor, walks a TBasePaletteGroup's item list directly under the list's lock,
// and keeps per item class (for one search) where the component-item and group interfaces sit in
// such objects, so it calls through those pointers without a query. Objects whose interfaces are
// not at a fixed place, and items that are no host objects, are still asked, so the answer is the
// host's. TBasePaletteGroup.GetItem is redirected too: "IDE.IntfCastReduction.MoreSpeed" reads the
// list without its lock on the main thread.
#include "patches/ide/PalettePatches.h"

#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "delphi/InterfaceList.h"
#include "delphi/Palette.h"
#include "delphi/RtlImports.h"
#include "delphi/ToolsApi.h"
#include "engine/EntryCheck.h"
#include "engine/PatchWrites.h"
#include "engine/Signatures.h"
#include "engine/Utils.h"
#include "patches/ide/BackgroundParserUtils.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {

const wchar_t kPatchId[] = L"IDE.IntfCastReduction";
const wchar_t kMoreSpeedId[] = L"IDE.IntfCastReduction.MoreSpeed";
const wchar_t kRtl[] = L"rtl140.bpl";
const wchar_t kForeignListText[] = L"TBasePaletteGroup.Items isn'a a TInterfaceList anymore.";

// TBasePaletteGroup.Clear begins: push ebx; mov ebx, eax; cmp dword [ebx+d8], 0; je +10h;
// mov eax, [ebx+d8]; mov edx, [eax]; call [edx+d8] (the list's Clear); mov eax, [ebx+d8]; call ...;
// pop ebx. The byte at +5 is the item-list field, tested for nil.
const int16_t PaletteItemsSite[] = {0x53, 0x8B, 0xD8, 0x83, 0x7B, -1,   0x00, 0x74, 0x10, 0x8B, 0x43, -1,   0x8B,
                                    0x10, 0xFF, 0x52, -1,   0x8B, 0x43, -1,   0xE8, -1,   -1,   -1,   -1,   0x5B};
static_assert(sizeof PaletteItemsSite / sizeof PaletteItemsSite[0] == 26);

// ---- Values learned at installation -------------------------------------------------------------

uint8_t ItemsFieldOffset = 0;
int8_t ListAdjust = 0;               // IInterfaceList pointer of a TInterfaceList + ListAdjust = the object
const void* ListMethodTable = nullptr; // that interface's method table
const void* InterfaceListClass = nullptr;
const void* BaseItemClass = nullptr;
const void* BaseGroupClass = nullptr;
const void* ListIndexError = nullptr; // the resource string SListIndexError
bool UseUnlockedGet = false;          // "MoreSpeed"
TRedirectCode Redirects[3];
volatile LONG ForeignListReported = 0;

struct TTargets {
    uint8_t ItemsOffset = 0;
    void* FindItem = nullptr;
    void* FindItemGroup = nullptr;
    void* GetItem = nullptr;
    const void* ItemClass = nullptr;
    const void* GroupClass = nullptr;
    const void* ListClass = nullptr;
    const void* ListIndexError = nullptr;
};

// PaletteItemsSite at the very start of Clear; the two reads of the item-list field (+5, +11) must
// name the same field, a positive one (the displacement is signed).
bool FindItemsSite(TFindContext& Ctx, TTargets& T)
{
    void* Clear = Ctx.Need(Ctx.Export(palmgr::kCoreModule, palmgr::kGroupClear), L"TBasePaletteGroup.Clear");
    const auto* Site = static_cast<const uint8_t*>(Clear ? FindMethodPtr(Clear, PaletteItemsSite, 1) : nullptr);
    if (Clear && !Ctx.Need(Site != nullptr && Site[5] == Site[11] && int8_t(Site[5]) > 0, L"PaletteItemsSite"))
        return false;
    if (Site) T.ItemsOffset = Site[5];
    return Ctx.Complete();
}

void* HookableExport(TFindContext& Ctx, const wchar_t* Module, const char* Name, const wchar_t* Anchor)
{
    void* P = Ctx.Need(Ctx.Export(Module, Name), Anchor);
    if (P && !Ctx.Need(EntryCoversWholeInstructions(P, 5), Anchor)) return nullptr;
    return P;
}

bool FindTargets(TFindContext& Ctx, TTargets& T)
{
    using BackgroundParserUtils::DataExport;
    T.FindItem = HookableExport(Ctx, palmgr::kDelphiCoreModule, palmgr::kFindItem, L"TComponentPaletteManager.FindItem");
    T.FindItemGroup = HookableExport(Ctx, palmgr::kDelphiCoreModule, palmgr::kFindItemGroup,
                                     L"TComponentPaletteManager.FindItemGroup");
    T.GetItem = HookableExport(Ctx, palmgr::kCoreModule, palmgr::kGroupGetItem, L"TBasePaletteGroup.GetItem");
    T.ItemClass = Ctx.Need(DataExport(Ctx, palmgr::kCoreModule, palmgr::kItemClass), L"TBasePaletteItem");
    T.GroupClass = Ctx.Need(DataExport(Ctx, palmgr::kCoreModule, palmgr::kGroupClass), L"TBasePaletteGroup");
    T.ListClass = Ctx.Need(DataExport(Ctx, kRtl, "@Classes@TInterfaceList@"), L"TInterfaceList");
    T.ListIndexError = Ctx.Need(DataExport(Ctx, kRtl, "@Rtlconsts@_SListIndexError"), L"SListIndexError");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TTargets T;
    if (FindItemsSite(Ctx, T)) FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}, {kMoreSpeedId, &Find}};

// A new TInterfaceList's IInterfaceList adjustor (add dword [esp+4], imm8) gives ListAdjust. The
// interface is taken counted, so releasing it frees the list again.
bool LearnListAdjust(const void* ListClass)
{
    bool Ok = false;
    const bool Completed = HostTryExcept([&] {
        void* Obj = Rtl_TInterfaceList_Create(ListClass, 1);
        void* Intf = nullptr;
        if (!Rtl_TObject_GetInterface(Obj, &IID_IInterfaceList, &Intf)) {
            Rtl_TObject_Free(Obj);
            return;
        }
        const auto* Thunk = static_cast<const uint8_t*>(IntfSlot(Intf, 0));
        if (Thunk && Thunk[0] == 0x83 && Thunk[1] == 0x44 && Thunk[2] == 0x24 && Thunk[3] == 0x04 &&
            static_cast<uint8_t*>(Intf) + int8_t(Thunk[4]) == Obj) {
            ListAdjust = int8_t(Thunk[4]);
            ListMethodTable = *static_cast<void* const*>(Intf);
            Ok = true;
        }
        IntfRelease(Intf);
    });
    return Completed && Ok;
}

// ---- Objects behind interfaces ------------------------------------------------------------------

int32_t ReadInt32(const uint8_t* P)
{
    int32_t V;
    std::memcpy(&V, P, 4);
    return V;
}

// The run-time library's cast; an exception from it (or from the interface it asks) means no object.
void* CastToObject(void* Intf)
{
    void* Obj = nullptr;
    THostException E;
    if (!HostTryExcept([&] { Obj = Rtl_SafeIntfAsClass(Intf, RtlClass::TObject()); }, &E)) {
        E.Release();
        return nullptr;
    }
    return Obj;
}

// The object implementing Intf, read from its QueryInterface adjustor; nil when unknown.
void* IntfToObject(void* Intf)
{
    if (!Intf) return nullptr;
    const void* const* Table = *static_cast<const void* const* const*>(Intf);
    const auto* P = static_cast<const uint8_t*>(Table ? Table[0] : nullptr);
    if (!P) return nullptr;
    auto* I = static_cast<uint8_t*>(Intf);
    if (P[0] == 0x83 && P[1] == 0x44 && P[2] == 0x24 && P[3] == 0x04) return I + int8_t(P[4]); // add [esp+4], ib
    if (P[0] == 0x81 && P[1] == 0x44 && P[2] == 0x24 && P[3] == 0x04) return I + ReadInt32(P + 4); // add [esp+4], id
    if (P[0] == 0x83 && P[1] == 0xC0) return I + int8_t(P[2]);                                  // add eax, ib
    if (P[0] == 0x05) return I + ReadInt32(P + 1);                                              // add eax, id
    if (P[0] == 0x55 && P[1] == 0x8B && P[2] == 0xEC) return CastToObject(Intf);                // a routine
    return nullptr;
}

const void* ClassOf(const void* Obj) { return *static_cast<const void* const*>(Obj); }

// The item list of a group: the TInterfaceList object (Foreign false), or Foreign true when the
// field holds some other IInterfaceList, which must not be read or locked as one; nil for none.
void* ItemsObject(const void* Group, bool& Foreign)
{
    Foreign = false;
    void* Field = *reinterpret_cast<void* const*>(static_cast<const uint8_t*>(Group) + ItemsFieldOffset);
    if (!Field) return nullptr;
    void* Obj = static_cast<uint8_t*>(Field) + ListAdjust;
    // Another class's table is not ours to follow: compare the method table before reading the object.
    Foreign = *static_cast<void* const*>(Field) != ListMethodTable || ClassOf(Obj) != InterfaceListClass;
    return Foreign ? Field : Obj;
}

TListRec* ListOf(void* ListObj) { return static_cast<TInterfaceListRec*>(ListObj)->List->List; }

void ReportForeignList()
{
    // Once per process: a search meets the same group again and again.
    if (InterlockedExchange(&ForeignListReported, 1) == 0) MessageBoxW(nullptr, kForeignListText, L"Brevanto", MB_ICONERROR);
}

// Raises EListError with the list-index message for Index (TList.Error, as TInterfaceList.Get does).
[[noreturn]] void RaiseListIndexError(int Index)
{
    wchar_t* Msg = nullptr;
    HostTryFinally(
        [&] {
            Rtl_LoadResString(ListIndexError, &Msg);
            Rtl_TList_Error(RtlClass::TList(), Msg, Index);
        },
        [&] { Rtl_UStrClr(&Msg); });
    __builtin_unreachable();
}

// An interface result variable's assignment of a counted reference: the old value released.
void AssignResult(void** Result, void* Counted)
{
    void* Old = *Result;
    *Result = Counted;
    if (Old) IntfRelease(Old);
}

// TInterfaceList.Get without the lock, on the main thread (where the palette changes); the locked
// Get on any other thread.
void UnlockedGet(void* List, int Index, void** Result)
{
    if (GetCurrentThreadId() != RtlData::MainThreadID()) {
        Rtl_TInterfaceList_Get(List, Index, Result);
        return;
    }
    TListRec* L = ListOf(List);
    if (Index < 0 || Index >= L->Count) RaiseListIndexError(Index);
    void* Item = L->List[Index];
    if (Item) IntfAddRef(Item);
    AssignResult(Result, Item);
}

// function TBasePaletteGroup.GetItem(Index: Integer): IOTABasePaletteItem
void FastGetItem(void* Self, int Index, void** Result)
{
    bool Foreign = false;
    void* List = ItemsObject(Self, Foreign);
    if (!List) RaiseListIndexError(Index);
    if (Foreign)
        IntfCall<void(void*, int, void**)>(List, intflist_slot::Get, List, Index, Result);
    else if (UseUnlockedGet)
        UnlockedGet(List, Index, Result);
    else
        Rtl_TInterfaceList_Get(List, Index, Result);
}

// ---- The search ---------------------------------------------------------------------------------

struct TSearch {
    const wchar_t* A;
    const wchar_t* B;
    int Mode; // 0 this group only, 1 with nested groups, 2 with nested groups answering the holding group
    TPointerHashTable* Offsets; // item class -> GroupOfs shl 16 or ItemOfs
};

// What a group's walk holds besides the lock: released by the walk's finally on every path.
struct TTemps {
    wchar_t* S = nullptr;
    void* Q = nullptr;
    void ReleaseQuery()
    {
        void* P = Q;
        Q = nullptr;
        if (P) IntfRelease(P);
    }
    void Clear()
    {
        Rtl_UStrClr(&S);
        ReleaseQuery();
    }
};

bool NameMatches(void* Intf, const wchar_t* A, TTemps& T)
{
    IntfCall<void(void*, wchar_t**)>(Intf, palette_slot::ItemName, Intf, &T.S);
    const bool R = Rtl_CompareText(T.S, A) == 0;
    Rtl_UStrClr(&T.S);
    return R;
}

bool UnitMatches(void* Component, const wchar_t* B, TTemps& T)
{
    IntfCall<void(void*, wchar_t**)>(Component, palette_slot::ComponentUnit, Component, &T.S);
    const bool R = Rtl_AnsiCompareFileName(T.S, B) == 0;
    Rtl_UStrClr(&T.S);
    return R;
}

// Whether Item (any interface) answers the component-item interface with a matching unit.
bool QueriedUnitMatches(void* Item, const wchar_t* B, TTemps& T)
{
    bool R = IntfQuery(Item, IID_IOTAComponentPaletteItem, &T.Q) && UnitMatches(T.Q, B, T);
    T.ReleaseQuery();
    return R;
}

void* SearchGroupIntf(void* G, TSearch& S);

// The nested group that Item answers as IOTAPaletteGroup, searched; nil when it is none.
void* SearchQueriedGroup(void* Item, TSearch& S, TTemps& T)
{
    if (!IntfQuery(Item, IID_IOTAPaletteGroup, &T.Q)) return nullptr;
    void* R = SearchGroupIntf(T.Q, S);
    T.ReleaseQuery();
    return R;
}

// A group through its interface only: every item asked for its name and interfaces.
void* SearchGroupItemsIntf(void* G, TSearch& S)
{
    void* Answer = nullptr;
    void* Item = nullptr;
    TTemps T;
    HostTryFinally(
        [&] {
            const int N = IntfCall<int(void*)>(G, palette_slot::GroupCount, G);
            for (int i = 0; i < N && !Answer; ++i) {
                IntfCall<void(void*, int, void**)>(G, palette_slot::GroupItem, G, i, &Item);
                if (!Item) continue;
                if (NameMatches(Item, S.A, T) && QueriedUnitMatches(Item, S.B, T)) {
                    Answer = S.Mode == 2 ? G : Item;
                    IntfAddRef(Answer);
                } else if (S.Mode != 0) {
                    Answer = SearchQueriedGroup(Item, S, T);
                }
            }
        },
        [&] {
            if (Item) IntfRelease(Item);
            T.Clear();
        });
    return Answer;
}

// The 16-bit place of interface X inside O: 0xFFFF when X is not part of O itself or too far off.
uint32_t PlaceIn(void* X, void* O)
{
    if (IntfToObject(X) != O) return 0xFFFF;
    const intptr_t D = static_cast<uint8_t*>(X) - static_cast<uint8_t*>(O);
    return D > 0 && D < 0xFFFF ? uint32_t(D) : 0xFFFF;
}

uint32_t ClassOffsets(void* I, void* O, TSearch& S, TTemps& T)
{
    const uint32_t Key = uint32_t(reinterpret_cast<uintptr_t>(ClassOf(O)));
    uint32_t Packed = 0;
    if (S.Offsets->TryGetValue(Key, Packed)) return Packed;
    uint32_t ItemOfs = 0, GroupOfs = 0;
    if (IntfQuery(I, IID_IOTAComponentPaletteItem, &T.Q)) ItemOfs = PlaceIn(T.Q, O);
    T.ReleaseQuery();
    if (IntfQuery(I, IID_IOTAPaletteGroup, &T.Q)) GroupOfs = PlaceIn(T.Q, O);
    T.ReleaseQuery();
    Packed = GroupOfs << 16 | ItemOfs;
    S.Offsets->AddOrSetValue(Key, Packed);
    return Packed;
}

// A TBasePaletteItem child or grandchild keeps its name in the field at 0x10.
bool HasNameField(const void* O)
{
    ClassView Parent = ClassView(ClassOf(O)).Parent();
    return Parent && (Parent.Ref() == BaseItemClass || (Parent.Parent() && Parent.Parent().Ref() == BaseItemClass));
}

// Element I of a group's list, O the object behind it (not a TBasePaletteGroup): whether I is the
// item, else (Mode >= 1) the answer of the group it is, if any, in *Nested.
bool SearchObjectItem(void* I, void* O, TSearch& S, TTemps& T, void** Nested)
{
    const uint32_t Packed = ClassOffsets(I, O, S, T);
    const uint32_t ItemOfs = Packed & 0xFFFF, GroupOfs = Packed >> 16;
    if (ItemOfs) {
        const bool Named = HasNameField(O)
                               ? Rtl_CompareText(*reinterpret_cast<const wchar_t* const*>(static_cast<uint8_t*>(O) +
                                                                                          palmgr::kItemNameOffset),
                                                 S.A) == 0
                               : NameMatches(I, S.A, T);
        if (Named && (ItemOfs != 0xFFFF ? UnitMatches(static_cast<uint8_t*>(O) + ItemOfs, S.B, T)
                                        : QueriedUnitMatches(I, S.B, T)))
            return true;
    }
    if (S.Mode >= 1 && GroupOfs)
        *Nested = GroupOfs != 0xFFFF ? SearchGroupIntf(static_cast<uint8_t*>(O) + GroupOfs, S) : SearchQueriedGroup(I, S, T);
    return false;
}

void* SearchGroupObj(void* GroupObj, TSearch& S)
{
    bool Foreign = false;
    void* List = ItemsObject(GroupObj, Foreign);
    if (!List) return nullptr;
    if (Foreign) {
        // Its layout is unknown: answered through the group's interface, never its list.
        ReportForeignList();
        void* G = nullptr;
        if (!Rtl_TObject_GetInterface(GroupObj, &IID_IOTAPaletteGroup, &G)) return nullptr;
        void* R = nullptr;
        HostTryFinally([&] { R = SearchGroupItemsIntf(G, S); }, [&] { IntfRelease(G); });
        return R;
    }
    void* Answer = nullptr;
    TTemps T;
    Rtl_TInterfaceList_Lock(List);
    HostTryFinally(
        [&] {
            TListRec* L = ListOf(List);
            for (int i = 0; i < L->Count && !Answer; ++i) {
                void* I = L->List[i];
                if (!I) continue;
                void* O = IntfToObject(I);
                bool Found = false;
                if (!O) {
                    Found = NameMatches(I, S.A, T) && QueriedUnitMatches(I, S.B, T);
                    if (!Found && S.Mode >= 1) Answer = SearchQueriedGroup(I, S, T);
                } else if (ClassOf(O) == BaseGroupClass) {
                    if (S.Mode >= 1) Answer = SearchGroupObj(O, S);
                } else {
                    Found = SearchObjectItem(I, O, S, T, &Answer);
                }
                if (!Found) continue;
                if (S.Mode == 2)
                    Rtl_TObject_GetInterface(GroupObj, &IID_IOTAPaletteGroup, &Answer);
                else {
                    IntfAddRef(I);
                    Answer = I;
                }
            }
        },
        [&] {
            T.Clear();
            Rtl_TInterfaceList_Unlock(List);
        });
    return Answer;
}

void* SearchGroupIntf(void* G, TSearch& S)
{
    void* O = IntfToObject(G);
    if (O && ClassOf(O) == BaseGroupClass) return SearchGroupObj(O, S);
    return SearchGroupItemsIntf(G, S);
}

// The search from Start with a fresh class cache, freed on every path; the answer counted.
void* RunSearch(void* Start, const wchar_t* A, const wchar_t* B, int Mode)
{
    if (!Start) return nullptr;
    // A host exception unwinding through here runs no destructor: the finally frees the table's entries.
    TPointerHashTable Offsets(64);
    TSearch S{A, B, Mode, &Offsets};
    void* Answer = nullptr;
    HostTryFinally([&] { Answer = SearchGroupIntf(Start, S); }, [&] { Offsets.Clear(0); });
    return Answer;
}

void* ManagerRoot(void* Self)
{
    return *reinterpret_cast<void**>(static_cast<uint8_t*>(Self) + palmgr::kManagerRootOffset);
}

// function TComponentPaletteManager.FindItem(const A, B: string; Recurse: Boolean;
//   const Group: IOTAPaletteGroup): IOTABasePaletteItem
void FastFindItem(void* Self, const wchar_t* A, const wchar_t* B, bool Recurse, void* Group, void** Result)
{
    HostBoundary([&] { AssignResult(Result, RunSearch(Group ? Group : ManagerRoot(Self), A, B, Recurse ? 1 : 0)); });
}

// function TComponentPaletteManager.FindItemGroup(const A, B: string): IOTAPaletteGroup
void FastFindItemGroup(void* Self, const wchar_t* A, const wchar_t* B, void** Result)
{
    HostBoundary([&] { AssignResult(Result, RunSearch(ManagerRoot(Self), A, B, 2)); });
}

void FastGetItemEntry(void* Self, int Index, void** Result)
{
    HostBoundary([&] { FastGetItem(Self, Index, Result); });
}

} // namespace

namespace IDEInterfaceSpeedFix {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Reduce unnecessary calls to IntfCast")) return;
    TProcessModules Ctx;
    TTargets T;
    if (!FindItemsSite(Ctx, T)) return;
    const bool MoreSpeed =
        RegisterPatch(kMoreSpeedId, L"Uses TInterfaceList.GetThreadUnsafe for TBasePaletteGroup.GetItem");
    if (!FindTargets(Ctx, T) || !LearnListAdjust(T.ListClass)) return; // both stay failed
    ItemsFieldOffset = T.ItemsOffset;
    InterfaceListClass = T.ListClass;
    BaseItemClass = T.ItemClass;
    BaseGroupClass = T.GroupClass;
    ListIndexError = T.ListIndexError;
    UseUnlockedGet = MoreSpeed;
    TPatchWrites W;
    W.EntryJump(T.FindItem, RegisterEntry<&FastFindItem>(), &Redirects[0]);
    W.EntryJump(T.FindItemGroup, RegisterEntry<&FastFindItemGroup>(), &Redirects[1]);
    W.EntryJump(T.GetItem, RegisterEntry<&FastGetItemEntry>(), &Redirects[2]);
    if (!CommitPatch(kPatchId, W)) return;
    if (MoreSpeed) SetPatchApplied(kMoreSpeedId); // only once the redirects are in place
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }

void Finalize()
{
    for (TRedirectCode& R : Redirects)
        if (R.RealProc) CodeRestore(R);
}

} // namespace IDEInterfaceSpeedFix
