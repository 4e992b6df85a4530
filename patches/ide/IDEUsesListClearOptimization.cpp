// "IDE.UsesList.Clear": every uses list made after installation gets TUsesListModuleHash as its
// name index (in place of the host's sorted string list): Notify keeps it in step, look-ups
// (InternalFindFileEntry) walk one chain, and Clear empties index and list in one step instead of
// one index search per element.
//
// Lists made before installation keep the host's index: Notify and InternalFindFileEntry run the
// host's code (through trampolines) whenever field 16 is not one of ours, and Clear is then the
// run-time library's. Names are hashed folded the way SameFileName folds them, so names it takes
// for equal (Cyrillic letters of either case included) land in the same chain.
#include "patches/ide/IdeCollectionPatches.h"

#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/HostSeh.h"
#include "delphi/IdeCollections.h"
#include "delphi/RtlImports.h"
#include "delphi/SehFrames.h"
#include "engine/Hooking.h"
#include "engine/Utils.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

namespace ic = idecollections;

const wchar_t kPatchId[] = L"IDE.UsesList.Clear";
const wchar_t kDelphiIde[] = L"delphicoreide140.bpl";
const wchar_t kCoreIde[] = L"coreide140.bpl";
const wchar_t kRtl[] = L"rtl140.bpl";
constexpr char kTListClass[] = "@Classes@TList@";
constexpr char kTListClear[] = "@Classes@TList@Clear$qqrv";

// mov dl,1; mov eax,[TStringList]; call TStringList.Create; mov esi,eax; mov [edi+16],esi;
// mov eax,esi; mov dl,1; call SetSorted; mov eax,[edi+16]; mov byte [eax+?],...
const int16_t UsesListHashSite[] = {0xB2, 0x01, 0xA1, SigAny, SigAny, SigAny, SigAny, 0xE8, SigAny, SigAny, SigAny,
                                    SigAny, 0x8B, 0xF0, 0x89, 0x77, 0x10, 0x8B, 0xC6, 0xB2, 0x01, 0xE8,
                                    SigAny, SigAny, SigAny, SigAny, 0x8B, 0x47, 0x10, 0xC6, 0x40, SigAny};
static_assert(sizeof UsesListHashSite / 2 == 32);

struct TUsesTargets {
    uint8_t* Site;
    void** ClearSlot; // TUsesList's class-table slot holding TList.Clear
    void* TListClear;
    const void* TListClass;
    void* Notify;
    void* FindFileEntry;
};

// ---- TUsesListModuleHash ------------------------------------------------------------------------

struct TSlot {
    int32_t Next;      // slot index, -1 = end of chain (or of the free list)
    uint32_t Hash;
    wchar_t* Name;     // counted host string
    ic::TUsesEntry* Entry;
};
static_assert(sizeof(TSlot) == 16);

struct TModuleHash {
    const void* ClassRef;
    TSlot* Items;      // host dynamic array
    int32_t* Buckets;  // host dynamic array, -1 = empty
    int32_t BucketCount;
    int32_t Used;
    int32_t FreeList;
    int32_t Count;
};
static_assert(sizeof(TModuleHash) == 28);

TDerivedClass* HashClass = nullptr; // built at installation, kept for the life of the process
void* InheritedDestroy = nullptr;
const void* TListClass = nullptr;
void* TListClear = nullptr;
void* OrgNotify = nullptr;
void* OrgFindFileEntry = nullptr;

int32_t Length(const void* A) { return A ? static_cast<const int32_t*>(A)[-1] : 0; }

template <typename T>
T* NewArray(int32_t N)
{
    auto* Rec = static_cast<int32_t*>(Rtl_GetMem(8 + N * int32_t(sizeof(T))));
    Rec[0] = 1;
    Rec[1] = N;
    return reinterpret_cast<T*>(Rec + 2);
}

void FreeArray(void* A)
{
    if (A) Rtl_FreeMem(static_cast<int32_t*>(A) - 2);
}

int32_t OddCount(int32_t N) { return N % 2 == 0 ? N + 1 : N; }

// The case-insensitive hash of Utils; a name with a non-ASCII character is first lower-cased the
// way SameFileName does, so names it takes for equal hash alike.
uint32_t NameHash(const wchar_t* Name)
{
    const wchar_t* P = Name;
    while (P && *P && *P < 0x80) ++P;
    if (!P || !*P) return StrHashIgnoreCase(Name);
    std::wstring Folded(Name);
    CharLowerBuffW(Folded.data(), static_cast<DWORD>(Folded.size()));
    return StrHashIgnoreCase(Folded.c_str());
}

int32_t& BucketOf(TModuleHash* H, uint32_t Hash)
{
    return H->Buckets[(Hash & 0x7FFFFFFF) % uint32_t(H->BucketCount)];
}

void NewBuckets(TModuleHash* H, int32_t Count)
{
    FreeArray(H->Buckets);
    H->BucketCount = OddCount(Count);
    H->Buckets = NewArray<int32_t>(H->BucketCount);
    std::memset(H->Buckets, 0xFF, size_t(H->BucketCount) * 4);
}

void Init(TModuleHash* H, int32_t Capacity)
{
    H->FreeList = -1;
    H->Items = NewArray<TSlot>(Capacity);
    std::memset(H->Items, 0, size_t(Capacity) * sizeof(TSlot));
    NewBuckets(H, Capacity);
}

void Clear(TModuleHash* H)
{
    for (int32_t I = 0; I < H->Used; ++I) Rtl_UStrClr(&H->Items[I].Name);
    FreeArray(H->Items);
    FreeArray(H->Buckets);
    H->Items = nullptr;
    H->Buckets = nullptr;
    H->BucketCount = H->Used = H->Count = 0;
    H->FreeList = -1;
}

void Grow(TModuleHash* H)
{
    const int32_t N = Length(H->Items);
    const int32_t NewLength = N <= 16 ? N + 16 : N <= 128 ? N + 32 : N + N / 4;
    TSlot* Items = NewArray<TSlot>(NewLength);
    if (N) std::memcpy(Items, H->Items, size_t(N) * sizeof(TSlot)); // names move with their slots
    std::memset(Items + N, 0, size_t(NewLength - N) * sizeof(TSlot));
    FreeArray(H->Items);
    H->Items = Items;
    NewBuckets(H, NewLength);
    for (int32_t I = 0; I < H->Used; ++I) {
        int32_t& Head = BucketOf(H, Items[I].Hash);
        Items[I].Next = Head;
        Head = I;
    }
}

TSlot* Find(TModuleHash* H, const wchar_t* Name)
{
    if (H->Count < 1) return nullptr;
    const uint32_t Hash = NameHash(Name);
    for (int32_t I = BucketOf(H, Hash); I != -1; I = H->Items[I].Next)
        if (H->Items[I].Hash == Hash && Rtl_SameFileName(H->Items[I].Name, Name)) return &H->Items[I];
    return nullptr;
}

TSlot* FindNext(TModuleHash* H, const TSlot* S)
{
    for (int32_t I = S->Next; I != -1; I = H->Items[I].Next)
        if (H->Items[I].Hash == S->Hash && Rtl_SameFileName(H->Items[I].Name, S->Name)) return &H->Items[I];
    return nullptr;
}

void Add(TModuleHash* H, ic::TUsesEntry* Entry)
{
    int32_t I = H->FreeList;
    if (I != -1) {
        H->FreeList = H->Items[I].Next;
    } else {
        if (H->Used == Length(H->Items)) Grow(H);
        I = H->Used++;
    }
    TSlot& S = H->Items[I];
    Rtl_UStrAsg(&S.Name, Entry->UnitName);
    S.Hash = NameHash(S.Name);
    S.Entry = Entry;
    int32_t& Head = BucketOf(H, S.Hash);
    S.Next = Head;
    Head = I;
    ++H->Count;
}

void Remove(TModuleHash* H, const ic::TUsesEntry* Entry)
{
    if (H->Count == 0) return;
    int32_t I = H->Used - 1;
    while (I >= 0 && H->Items[I].Entry != Entry) --I;
    if (I < 0) return;
    TSlot& S = H->Items[I];
    int32_t* Link = &BucketOf(H, S.Hash);
    while (*Link != -1 && *Link != I) Link = &H->Items[*Link].Next;
    if (*Link != I) return; // not on its chain: leave everything as it is
    *Link = S.Next;
    Rtl_UStrClr(&S.Name);
    S.Entry = nullptr;
    S.Next = H->FreeList;
    H->FreeList = I;
    --H->Count;
}

void HashDestroy(TModuleHash* Self, uint32_t Outermost)
{
    Clear(Self);
    HostCall<void(void*, uint32_t)>(InheritedDestroy, Self, Outermost);
}

// ---- The uses list's routines -----------------------------------------------------------------------

TModuleHash* OurIndex(void* List)
{
    auto* H = *reinterpret_cast<TModuleHash**>(static_cast<uint8_t*>(List) + ic::UsesListIndex);
    return H && H->ClassRef == HashClass->Ref() ? H : nullptr;
}

// The constructor's call of TStringList.Create lands here: EAX the class (ignored), DL 1.
void* CreateModuleHash(const void* /*Class*/, uint32_t /*Alloc*/)
{
    auto* H = static_cast<TModuleHash*>(Rtl_TObject_Create(HashClass->Ref(), 1));
    Init(H, 16);
    return H;
}

void FastUsesListNotify(void* Self, ic::TUsesEntry* Item, uint32_t Action)
{
    TModuleHash* H = OurIndex(Self);
    if (!H) return HostCall<void(void*, void*, uint32_t)>(OrgNotify, Self, Item, Action);
    HostBoundary([&] { // a folded name is a C++ string
        if (Action == uint32_t(TListNotification::Added)) Add(H, Item);
        else if (Action == uint32_t(TListNotification::Extracted) || Action == uint32_t(TListNotification::Deleted))
            Remove(H, Item);
    });
}

void FastUsesListClear(void* Self)
{
    TModuleHash* H = OurIndex(Self);
    if (!H) return HostCall<void(void*)>(TListClear, Self);
    if (static_cast<TListRec*>(Self)->Count <= 0) return;
    Clear(H);
    // As a plain TList the removals notify TList's empty Notify, not the index.
    const void* Own = static_cast<TListRec*>(Self)->ClassRef;
    static_cast<TListRec*>(Self)->ClassRef = TListClass;
    HostTryFinally([&] { HostCall<void(void*)>(TListClear, Self); },
                   [&] { static_cast<TListRec*>(Self)->ClassRef = Own; });
}

int Len(const wchar_t* S) { return S ? static_cast<const int32_t*>(static_cast<const void*>(S))[-1] : 0; }

bool IsNetworkName(const wchar_t* S) { return S[0] == L'\\' && S[1] == L'\\'; }

bool FileNamesMatch(const wchar_t* A, const wchar_t* B)
{
    if (Len(A) >= 3 && Len(B) >= 3 && (IsNetworkName(A) || IsNetworkName(B))) {
        wchar_t *Ea = nullptr, *Eb = nullptr;
        bool Same = false;
        HostTryFinally(
            [&] {
                Rtl_ExpandUNCFileName(A, &Ea);
                Rtl_ExpandUNCFileName(B, &Eb);
                Same = Rtl_SameFileName(Ea, Eb);
            },
            [&] {
                Rtl_UStrClr(&Ea);
                Rtl_UStrClr(&Eb);
            });
        return Same;
    }
    return Len(A) == Len(B) && Rtl_SameFileName(A, B);
}

ic::TUsesEntry* FastFindFileEntry(void* Self, const wchar_t* UnitName, const wchar_t* FileName, bool NameSuffices)
{
    TModuleHash* H = OurIndex(Self);
    if (!H)
        return HostCall<ic::TUsesEntry*(void*, const wchar_t*, const wchar_t*, bool)>(OrgFindFileEntry, Self, UnitName,
                                                                                      FileName, NameSuffices);
    return HostBoundary([&]() -> ic::TUsesEntry* {
        TSlot* S = Find(H, UnitName);
        ic::TUsesEntry* E = S ? S->Entry : nullptr;
        while (E) {
            if (FileNamesMatch(FileName, E->File.FileName)) return E;
            if (NameSuffices && Rtl_SameText(UnitName, E->UnitName)) return E;
            E = nullptr;
            S = FindNext(H, S);
            if (S && Rtl_AnsiSameText(S->Entry->UnitName, UnitName)) E = S->Entry;
        }
        return nullptr;
    });
}

// ---- Find and install ------------------------------------------------------------------------------

void** FindClearSlot(const void* Class, void* Clear)
{
    ClassView V(Class);
    const int N = V.VirtualMethodCount();
    for (int I = 0; I < N; ++I)
        if (GetActualAddr(V.VirtualMethod(I)) == Clear) return V.SlotAddr(4 * I);
    return nullptr;
}

bool FindTargets(TFindContext& Ctx, TUsesTargets& T)
{
    void* Ctor = Ctx.Need(Ctx.Export(kDelphiIde, ic::kUsesListCreate), L"TUsesList.Create");
    if (Ctor)
        T.Site = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(Ctor, UsesListHashSite, 50)), L"uses list index site");
    const void* Entry = Ctx.Need(Ctx.Data(kCoreIde, ic::kUsesEntryClass), L"TUsesEntry");
    if (Entry)
        Ctx.Need(ClassView(Entry).InstanceSize() == int32_t(sizeof(ic::TUsesEntry)), L"TUsesEntry instance size");
    const void* List = Ctx.Need(Ctx.Data(kDelphiIde, ic::kUsesListClass), L"TUsesList");
    T.TListClear = Ctx.Need(Ctx.Export(kRtl, kTListClear), L"TList.Clear");
    T.TListClass = Ctx.Need(Ctx.Data(kRtl, kTListClass), L"TList");
    if (List && T.TListClear) T.ClearSlot = Ctx.Need(FindClearSlot(List, T.TListClear), L"TUsesList Clear slot");
    T.Notify = Ctx.Need(Ctx.Export(kDelphiIde, ic::kUsesListNotify), L"TUsesList.Notify");
    T.FindFileEntry = Ctx.Need(Ctx.Export(kDelphiIde, ic::kUsesListFindFileEntry), L"TUsesList.InternalFindFileEntry");
    return Ctx.Complete();
}

void FindPatch(TFindContext& Ctx)
{
    TUsesTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &FindPatch}};

} // namespace

namespace IDEUsesListClearOptimization {

bool IndexShape(void* UsesList, TIndexShape& Shape)
{
    TModuleHash* H = HashClass ? OurIndex(UsesList) : nullptr;
    if (!H) return false;
    Shape = {Length(H->Items), H->BucketCount, H->Used, H->FreeList, H->Count, H->Buckets != nullptr};
    return true;
}

void Install()
{
    if (!RegisterPatch(kPatchId, L"Faster TUsesList.Clear")) return;
    TProcessModules Ctx;
    TUsesTargets T{};
    if (!FindTargets(Ctx, T)) return;

    if (!HashClass) {
        HashClass = new TDerivedClass(RtlClass::TObject(), "TUsesListModuleHash", sizeof(TModuleHash) - 4);
        InheritedDestroy = HashClass->OverrideRoot(vmt::Destroy, RegisterEntry<&HashDestroy>());
    }
    TListClass = T.TListClass;
    TListClear = T.TListClear;
    static const uint8_t SkipSetUp[] = {0xEB, 0x0E}; // jmp +14: past SetSorted and the byte store
    TPatchWrites W;
    W.Pointer(T.ClearSlot, RegisterEntry<&FastUsesListClear>(), TWriteKind::ClassSlot);
    W.CallOperand(T.Site + 8, RegisterEntry<&CreateModuleHash>());
    W.Bytes(T.Site + 17, SkipSetUp, sizeof SkipSetUp);
    void* Find = W.Trampoline(T.FindFileEntry, RegisterEntry<&FastFindFileEntry>());
    void* Notify = W.Trampoline(T.Notify, RegisterEntry<&FastUsesListNotify>());
    OrgFindFileEntry = Find;
    OrgNotify = Notify;
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }
void Finalize() {}

} // namespace IDEUsesListClearOptimization
