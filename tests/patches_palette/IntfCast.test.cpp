// "IDE.IntfCastReduction" and "IDE.IntfCastReduction.MoreSpeed" on the stand-in palette: FindItem
// and FindItemGroup of the palette manager unpatched and patched on one palette holding every kind
// of item (the base class, child to great-grandchild, a delegated component interface, a foreign
// item, a derived group class, a group whose list is no TInterfaceList, a group without list), in
// every mode, with duplicates and misses: the same answers and the same live references. GetItem
// outside the list, MoreSpeed on and off and off the main thread, a broken item-list site.
#include "patches/ide/PalettePatches.h"

#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "delphi/InterfaceList.h"
#include "delphi/Palette.h"
#include "delphi/RtlImports.h"
#include "delphi/ToolsApi.h"
#include "engine/IDEHooks.h"
#include "engine/ImportHooking.h"
#include "standin/coreide140/Palette.h"
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;
namespace sp = standin_palette;

namespace {

const wchar_t kCore[] = L"coreide140.bpl";
const wchar_t kDelphiCore[] = L"delphicoreide140.bpl";
const wchar_t kRtl[] = L"rtl140.bpl";

volatile LONG g_MessageBoxes = 0;
std::wstring g_LastMessage;
int WINAPI CountingMessageBoxW(HWND, LPCWSTR Text, LPCWSTR Caption, UINT Type)
{
    InterlockedIncrement(&g_MessageBoxes);
    g_LastMessage = std::wstring(Caption ? Caption : L"") + L"|" + (Text ? Text : L"") + L"|" + std::to_wstring(Type);
    return IDOK;
}

struct TPalette {
    void* (*New)(int, const wchar_t*, const wchar_t*, const wchar_t*, int) =
        StandIn<void* (*)(int, const wchar_t*, const wchar_t*, const wchar_t*, int)>(kCore, "StandInPaletteItem");
    void (*AddTo)(void*, void*) = StandIn<void (*)(void*, void*)>(kCore, "StandInPaletteAdd");

    // A new item of Kind added to Group (our reference dropped); the item's interface.
    void* Add(void* Group, int Kind, const wchar_t* Name, const wchar_t* Unit = L"", int TakesPart = 1)
    {
        void* I = New(Kind, Name, Name, Unit, TakesPart);
        if (Group) {
            AddTo(Group, I);
            IntfRelease(I);
        }
        return I;
    }
};

// A palette with every item kind, duplicates found first at several depths, and items that look
// like matches but are not (a base item, a wrong unit).
struct THandMade {
    void* Root = nullptr;
    void* Standard = nullptr;
    void* Sub = nullptr;
    void* ForeignList = nullptr;
    void* NoList = nullptr;
    THandMade()
    {
        TPalette P;
        Root = P.Add(nullptr, sp::Group, L"Root");
        Standard = P.Add(Root, sp::Group, L"Standard");
        P.Add(Standard, sp::Base, L"TBase");
        P.Add(Standard, sp::Component, L"TButton", L"StdCtrls.pas");
        P.Add(Standard, sp::Grandchild, L"TLabel", L"StdCtrls.pas");
        P.Add(Standard, sp::GreatGrandchild, L"TEdit", L"StdCtrls.pas");
        P.Add(Standard, sp::Delegating, L"TMemo", L"StdCtrls.pas");
        P.Add(Standard, sp::Foreign, L"TForeign", L"Foreign.pas");
        void* Nested = P.Add(Standard, sp::Group, L"Std Nested");
        P.Add(Nested, sp::Component, L"TNested", L"Nested.pas");
        P.Add(Nested, sp::Component, L"TButton", L"Dup.pas");
        P.Add(Nested, sp::Foreign, L"TShared", L"Shared.pas");
        P.Add(Standard, sp::Component, L"TShared", L"Shared.pas"); // after the nested group holding one
        Sub = P.Add(Root, sp::SubGroup, L"Sub page");
        P.Add(Sub, sp::Component, L"TSub", L"Sub.pas");
        P.Add(Sub, sp::Component, L"TButton", L"StdCtrls.pas");
        void* SubNested = P.Add(Sub, sp::SubGroup, L"Sub nested");
        P.Add(SubNested, sp::GreatGrandchild, L"TDeepSub", L"Sub.pas");
        P.Add(SubNested, sp::Delegating, L"TDeepMemo", L"Sub.pas");
        ForeignList = P.Add(Root, sp::ForeignListGroup, L"Foreign list");
        P.Add(ForeignList, sp::Component, L"TInForeignList", L"FL.pas");
        void* InForeign = P.Add(ForeignList, sp::Group, L"In foreign list");
        P.Add(InForeign, sp::Foreign, L"TInside", L"FL.pas");
        P.Add(InForeign, sp::Grandchild, L"TInside2", L"FL.pas");
        NoList = P.Add(Root, sp::NoListGroup, L"No list");
        P.Add(Root, sp::Foreign, L"TRootForeign", L"Root.pas");
        P.Add(Root, sp::Component, L"TRootItem", L"Root.pas");
        void* Late = P.Add(Root, sp::Group, L"Late");
        P.Add(Late, sp::Component, L"TButton", L"Dup.pas");
        P.Add(Late, sp::Delegating, L"TLate", L"Late.pas");
        P.Add(Late, sp::Foreign, L"TSub", L"Sub.pas");
    }
    ~THandMade() { IntfRelease(Root); }
    // A group's IOTAPaletteGroup (counted).
    static void* GroupIntf(void* Item)
    {
        void* G = nullptr;
        IntfQuery(Item, IID_IOTAPaletteGroup, &G);
        return G;
    }
};

const struct {
    const wchar_t* A;
    const wchar_t* B;
} kLookups[] = {
    {L"TButton", L"StdCtrls.pas"}, {L"tbutton", L"STDCTRLS.PAS"}, {L"TButton", L"Dup.pas"}, {L"TLabel", L"StdCtrls.pas"},
    {L"TEDIT", L"stdctrls.pas"},   {L"TMemo", L"StdCtrls.pas"},   {L"TForeign", L"Foreign.pas"}, {L"TNested", L"Nested.pas"},
    {L"TShared", L"Shared.pas"},   {L"TSub", L"Sub.pas"},         {L"TDeepSub", L"Sub.pas"},  {L"TDeepMemo", L"Sub.pas"},
    {L"TInForeignList", L"FL.pas"}, {L"TInside", L"FL.pas"},      {L"TInside2", L"FL.pas"},   {L"TRootForeign", L"Root.pas"},
    {L"TRootItem", L"Root.pas"},   {L"TLate", L"Late.pas"},       {L"TBase", L""},            {L"TButton", L"Other.pas"},
    {L"TNone", L"StdCtrls.pas"},   {L"", L""},                    {L"Standard", L""},
};

struct THostString {
    wchar_t* S = nullptr;
    explicit THostString(const wchar_t* T) { Rtl_UStrFromPWCharLen(&S, T, int(wcslen(T))); }
    ~THostString() { Rtl_UStrClr(&S); }
};

void* Export(const wchar_t* Module, const char* Name) { return ModuleExport(Module, Name); }

// FindItem / FindItemGroup called as the IDE calls them; the answer as a plain pointer (released).
void* FindItem(void* Manager, const wchar_t* A, const wchar_t* B, bool Recurse, void* Group)
{
    THostString HA(A), HB(B);
    void* R = nullptr;
    HostCall<palmgr::TFindItemSig>(Export(kDelphiCore, palmgr::kFindItem), Manager, HA.S, HB.S, Recurse, Group, &R);
    if (R) IntfRelease(R);
    return R;
}
void* FindItemGroup(void* Manager, const wchar_t* A, const wchar_t* B)
{
    THostString HA(A), HB(B);
    void* R = nullptr;
    HostCall<palmgr::TFindItemGroupSig>(Export(kDelphiCore, palmgr::kFindItemGroup), Manager, HA.S, HB.S, &R);
    if (R) IntfRelease(R);
    return R;
}

long LiveRefs() { return StandIn<long (*)()>(kCore, "StandInPaletteLiveRefs")(); }

// Every lookup in every mode and start group; the live references unchanged by each.
std::vector<void*> AllAnswers(void* Manager, const THandMade& P)
{
    void* Starts[] = {nullptr, THandMade::GroupIntf(P.Standard), THandMade::GroupIntf(P.Sub),
                      THandMade::GroupIntf(P.ForeignList), THandMade::GroupIntf(P.NoList)};
    std::vector<void*> R;
    const long Refs = LiveRefs();
    for (const auto& L : kLookups) {
        for (void* Start : Starts)
            for (bool Recurse : {false, true}) R.push_back(FindItem(Manager, L.A, L.B, Recurse, Start));
        R.push_back(FindItemGroup(Manager, L.A, L.B));
        EXPECT_EQ(LiveRefs(), Refs) << "after " << std::string(L.A, L.A + wcslen(L.A));
    }
    for (void* S : Starts)
        if (S) IntfRelease(S);
    return R;
}

void* NewManager(void* Root) { return StandIn<void* (*)(void*)>(kDelphiCore, "StandInNewPaletteManager")(Root); }
void FreeManager(void* M) { StandIn<void (*)(void*)>(kDelphiCore, "StandInFreePaletteManager")(M); }

struct TEntries {
    uint8_t* FindItem = static_cast<uint8_t*>(Export(kDelphiCore, palmgr::kFindItem));
    uint8_t* FindItemGroup = static_cast<uint8_t*>(Export(kDelphiCore, palmgr::kFindItemGroup));
    uint8_t* GetItem = static_cast<uint8_t*>(Export(kCore, palmgr::kGroupGetItem));
    TCodeSnapshot A{FindItem, 8}, B{FindItemGroup, 8}, C{GetItem, 8};
    bool Unchanged() const { return A.Unchanged() && B.Unchanged() && C.Unchanged(); }
};

void LoadModules()
{
    ASSERT_NE(LoadStandIn(kRtl), nullptr);
    ASSERT_NE(LoadStandIn(kCore), nullptr);
    ASSERT_NE(LoadStandIn(kDelphiCore), nullptr);
}

void Install(const wchar_t* Disabled = nullptr)
{
    SetEnvironmentVariableW(L"Brevanto.DisabledPatches", Disabled);
    ResetRegistry();
    IDEInterfaceSpeedFix::Install();
    SetEnvironmentVariableW(L"Brevanto.DisabledPatches", nullptr);
}

// GetItem through the group's interface (position 16); the error's class and message, or "".
std::wstring GetItem(void* Group, int Index, void** Result)
{
    void* G = THandMade::GroupIntf(Group);
    THostException E;
    std::wstring Error;
    if (!HostTryExcept([&] { IntfCall<palmgr::TGetItemSig>(G, palette_slot::GroupItem, G, Index, Result); }, &E)) {
        const std::string C = E.ClassName();
        Error = std::wstring(C.begin(), C.end()) + L": " + E.Message();
        E.Release();
    }
    IntfRelease(G);
    return Error;
}

} // namespace

TEST(IntfCastReduction, SameAnswersAndReferencesAsTheHost)
{
    LoadModules();
    ASSERT_TRUE(ReplaceDllImport(GetModuleHandleW(nullptr), L"user32.dll", reinterpret_cast<const void*>(&MessageBoxW),
                                 reinterpret_cast<const void*>(&CountingMessageBoxW)));
    const long LiveBefore = StandIn<long (*)()>(kCore, "StandInPaletteLiveObjects")();
    {
        THandMade P;
        void* Manager = NewManager(P.Root);
        const std::vector<void*> Host = AllAnswers(Manager, P);
        // The host's rules, spot-checked: first in depth-first order, the holding group for FindItemGroup.
        // Answers per lookup: start nil, Standard, Sub page, Foreign list, No list (each not recursive,
        // recursive), then FindItemGroup.
        auto Group = [](void* Item) {
            void* G = THandMade::GroupIntf(Item);
            IntfRelease(G);
            return G;
        };
        EXPECT_EQ(Host[0], nullptr);                   // TButton: not among the root's own items
        EXPECT_NE(Host[1], nullptr);                   // but below them
        EXPECT_EQ(Host[2], Host[1]);                   // the same item from Standard
        EXPECT_EQ(Host[10], Group(P.Standard));        // held by Standard, found before Sub page and Late
        EXPECT_NE(Host[2 * 11 + 10], nullptr);         // TButton of Dup.pas: in Std Nested, not Standard
        EXPECT_NE(Host[2 * 11 + 10], Host[10]);
        EXPECT_EQ(Host[8 * 11 + 1], Host[8 * 11 + 3]); // TShared: the nested group's, before Standard's own
        EXPECT_EQ(Host[18 * 11 + 1], nullptr);         // TBase: no component interface
        EXPECT_NE(Host[12 * 11 + 7], nullptr);         // in the foreign list group, from it
        EXPECT_EQ(g_MessageBoxes, 0);

        TEntries Entries;
        Install();
        ASSERT_EQ(PatchState(L"IDE.IntfCastReduction"), "applied");
        ASSERT_EQ(PatchState(L"IDE.IntfCastReduction.MoreSpeed"), "applied");
        EXPECT_EQ(Entries.FindItem[0], 0xE9);
        EXPECT_EQ(Entries.FindItemGroup[0], 0xE9);
        EXPECT_EQ(Entries.GetItem[0], 0xE9);
        ResetCounter(kDelphiCore, "FindItemCalls");

        const std::vector<void*> Patched = AllAnswers(Manager, P);
        EXPECT_EQ(Counter(kDelphiCore, "FindItemCalls"), 0); // the host routines were not run
        ASSERT_EQ(Patched.size(), Host.size());
        for (size_t i = 0; i < Host.size(); ++i) EXPECT_EQ(Patched[i], Host[i]) << "case " << i / 11 << ", call " << i % 11;
        // The group whose list is no TInterfaceList, met by most searches: reported once.
        EXPECT_EQ(g_MessageBoxes, 1);
        EXPECT_EQ(g_LastMessage, L"Brevanto|TBasePaletteGroup.Items isn'a a TInterfaceList anymore.|16");

        IDEInterfaceSpeedFix::Finalize();
        EXPECT_TRUE(Entries.Unchanged());
        ResetCounter(kDelphiCore, "FindItemCalls");
        EXPECT_NE(FindItem(Manager, L"TButton", L"StdCtrls.pas", true, nullptr), nullptr);
        EXPECT_EQ(Counter(kDelphiCore, "FindItemCalls"), 1);
        FreeManager(Manager);
    }
    EXPECT_EQ(StandIn<long (*)()>(kCore, "StandInPaletteLiveObjects")(), LiveBefore);
    ReplaceDllImport(GetModuleHandleW(nullptr), L"user32.dll", reinterpret_cast<const void*>(&CountingMessageBoxW),
                     reinterpret_cast<const void*>(&MessageBoxW));
}

// Where the palette holds host objects whose interfaces are in place, a search asks no item anything:
// two queries for the one item class (the per-search class cache), names read from the objects.
TEST(IntfCastReduction, HostObjectsAreSearchedWithoutQueries)
{
    LoadModules();
    auto Generate = StandIn<void* (*)(int, int, int, int)>(kCore, "StandInPaletteGenerate");
    void* Root = Generate(30, 20, 4, 0);
    void* Manager = NewManager(Root);
    Install();
    ASSERT_EQ(PatchState(L"IDE.IntfCastReduction"), "applied");
    const struct {
        const wchar_t* A;
        const wchar_t* B;
        bool Found;
        long Queries, Calls; // Calls: the found item's unit
    } kCases[] = {{L"TNone", L"Unit1.pas", false, 2, 0}, {L"TComp29_19", L"unit29.PAS", true, 2, 1},
                  {L"TNested28_4", L"Unit28.pas", true, 2, 1}, {L"TComp3_3", L"Unit4.pas", false, 2, 1}};
    for (const auto& C : kCases) {
        SCOPED_TRACE(std::string(C.A, C.A + wcslen(C.A)));
        ResetCounter(kCore, "PaletteQueries");
        ResetCounter(kCore, "PaletteCalls");
        EXPECT_EQ(FindItem(Manager, C.A, C.B, true, nullptr) != nullptr, C.Found);
        EXPECT_EQ(Counter(kCore, "PaletteQueries"), C.Queries);
        EXPECT_EQ(Counter(kCore, "PaletteCalls"), C.Calls);
    }
    // One group per item kind, four items each, searched alone: what the cache and the name field
    // spare. A child or grandchild of TBasePaletteItem is named by its field, a deeper class through
    // its interface; a delegated component interface is queried per match; a foreign item is cast.
    const struct {
        int Kind;
        const wchar_t* A;
        long Queries, Calls;
    } kKinds[] = {{sp::Component, L"TMiss", 2, 0},       {sp::Grandchild, L"TMiss", 2, 0},
                  {sp::GreatGrandchild, L"TMiss", 2, 4}, {sp::Delegating, L"TMiss", 2, 0},
                  {sp::Base, L"TMiss", 2, 0},            {sp::Foreign, L"TMiss", 4, 4},
                  {sp::Delegating, L"TK", 3, 1},         {sp::GreatGrandchild, L"TK", 2, 5}};
    TPalette P;
    for (const auto& K : kKinds) {
        SCOPED_TRACE(K.Kind);
        void* Item = P.Add(nullptr, sp::Group, L"Kind");
        for (const wchar_t* Name : {L"TA", L"TB", L"TC", L"TK"}) P.Add(Item, K.Kind, Name, L"K.pas");
        void* G = THandMade::GroupIntf(Item);
        ResetCounter(kCore, "PaletteQueries");
        ResetCounter(kCore, "PaletteCalls");
        EXPECT_EQ(FindItem(Manager, K.A, L"K.pas", false, G) != nullptr, K.A[1] == L'K');
        EXPECT_EQ(Counter(kCore, "PaletteQueries"), K.Queries);
        EXPECT_EQ(Counter(kCore, "PaletteCalls"), K.Calls);
        IntfRelease(G);
        IntfRelease(Item);
    }
    // The result variable's old value released, the answer stored counted.
    {
        void* Old = P.Add(nullptr, sp::Base, L"old result");
        void* R = Old;
        IntfAddRef(Old); // the result variable's own reference
        const long Refs = LiveRefs();
        THostString A(L"TComp5_5"), B(L"Unit5.pas");
        HostCall<palmgr::TFindItemSig>(Export(kDelphiCore, palmgr::kFindItem), Manager, A.S, B.S, true, nullptr, &R);
        ASSERT_NE(R, nullptr);
        EXPECT_NE(R, Old);
        EXPECT_EQ(LiveRefs(), Refs); // one on the answer, one fewer on the old value
        IntfRelease(R);
        IntfRelease(Old);
    }
    IDEInterfaceSpeedFix::Finalize();
    ResetCounter(kCore, "PaletteQueries");
    EXPECT_EQ(FindItem(Manager, L"TNone", L"Unit1.pas", true, nullptr), nullptr);
    EXPECT_GT(Counter(kCore, "PaletteQueries"), 600); // the host asks every item
    FreeManager(Manager);
    IntfRelease(Root);
}

TEST(IntfCastReduction, GetItemOutsideTheListAndWithoutLock)
{
    LoadModules();
    TPalette P;
    void* Group = P.Add(nullptr, sp::Group, L"G");
    void* A = P.Add(Group, sp::Component, L"A");
    P.Add(Group, sp::Component, L"B");
    void* NoList = P.Add(nullptr, sp::NoListGroup, L"No list");
    void* Other = P.Add(nullptr, sp::Base, L"old result");

    // The group's interface reaches GetItem through a compiler-style adjustor (what the engine reads).
    {
        void* G = THandMade::GroupIntf(Group);
        EXPECT_EQ(GetInterfaceMethodCode(G, 4 * palette_slot::GroupItem), Export(kCore, palmgr::kGroupGetItem));
        IntfRelease(G);
    }
    // The host: the list's own error for -1 and for the count.
    void* R = nullptr;
    const std::wstring HostLow = GetItem(Group, -1, &R), HostHigh = GetItem(Group, 2, &R);
    EXPECT_EQ(HostLow, L"EListError: List index out of bounds (-1)");
    EXPECT_EQ(HostHigh, L"EListError: List index out of bounds (2)");

    for (const wchar_t* Disabled : {static_cast<const wchar_t*>(nullptr), L"IDE.IntfCastReduction.MoreSpeed"}) {
        SCOPED_TRACE(Disabled ? "MoreSpeed disabled" : "MoreSpeed");
        Install(Disabled);
        ASSERT_EQ(PatchState(L"IDE.IntfCastReduction"), "applied");
        EXPECT_EQ(PatchState(L"IDE.IntfCastReduction.MoreSpeed") == "applied", Disabled == nullptr);
        EXPECT_EQ(GetItem(Group, -1, &R), HostLow);
        EXPECT_EQ(GetItem(Group, 2, &R), HostHigh);
        EXPECT_EQ(GetItem(NoList, 0, &R), L"EListError: List index out of bounds (0)");
        EXPECT_EQ(GetItem(NoList, -1, &R), L"EListError: List index out of bounds (-1)");

        // A valid index: the element, counted; the result variable's old value released.
        IntfAddRef(Other);
        R = Other;
        const long Refs = LiveRefs();
        ResetCounter(kRtl, "InterfaceListGets");
        ResetCounter(kRtl, "InterfaceListLocks");
        EXPECT_EQ(GetItem(Group, 0, &R), L"");
        EXPECT_EQ(R, A);
        EXPECT_EQ(LiveRefs(), Refs); // one reference to A more, one to the old value less
        EXPECT_EQ(Counter(kRtl, "InterfaceListGets"), Disabled ? 1 : 0);
        EXPECT_EQ(Counter(kRtl, "InterfaceListLocks"), Disabled ? 1 : 0);

        // Off the main thread: the list's locked Get in either case.
        void* R2 = nullptr;
        std::wstring Error2;
        std::thread([&] { Error2 = GetItem(Group, 1, &R2); }).join();
        EXPECT_EQ(Error2, L"");
        EXPECT_NE(R2, nullptr);
        EXPECT_EQ(Counter(kRtl, "InterfaceListGets"), Disabled ? 2 : 1);
        IntfRelease(R2);
        IntfRelease(R);
        R = nullptr;
        IDEInterfaceSpeedFix::Finalize();
    }
    for (void* I : {Group, NoList, Other}) IntfRelease(I);
}

// An item's unit method raising inside two locked groups: the exception reaches the caller as from the
// host, both lists are unlocked again and no reference is left behind.
TEST(IntfCastReduction, ExceptionsPassWithLocksAndReferencesReleased)
{
    LoadModules();
    TPalette P;
    void* Root = P.Add(nullptr, sp::Group, L"Root");
    void* Outer = P.Add(Root, sp::Group, L"Outer");
    P.Add(Outer, sp::Foreign, L"TFirst", L"A.pas");
    void* Inner = P.Add(Outer, sp::Group, L"Inner");
    P.Add(Inner, sp::Grandchild, L"TRaise", L"Raise.pas");
    P.Add(Root, sp::Component, L"TRaise", L"Fine.pas");
    void* Manager = NewManager(Root);
    auto SetRaising = StandIn<void (*)(const wchar_t*)>(kCore, "StandInPaletteSetRaisingUnit");
    auto Unlocked = [](void* Group) {
        // The list's lock is free when another thread can take it at once (the stand-in's item-list
        // field at 0x18 holds the IInterfaceList, 16 bytes into the TInterfaceList).
        auto* GroupObj = static_cast<uint8_t*>(StandIn<void* (*)(void*)>(kCore, "StandInPaletteGroupObject")(Group));
        void* Field = *reinterpret_cast<void**>(GroupObj + 0x18);
        auto* Obj = reinterpret_cast<TInterfaceListRec*>(static_cast<uint8_t*>(Field) - 16);
        bool Free = false;
        std::thread([&] {
            Free = TryEnterCriticalSection(&Obj->List->Lock);
            if (Free) LeaveCriticalSection(&Obj->List->Lock);
        }).join();
        return Free;
    };
    auto Raised = [&] {
        THostException E;
        THostString A(L"TRaise"), B(L"Fine.pas");
        void* R = nullptr;
        std::wstring Text = L"(none)";
        if (!HostTryExcept([&] {
                HostCall<palmgr::TFindItemSig>(Export(kDelphiCore, palmgr::kFindItem), Manager, A.S, B.S, true, nullptr, &R);
            }, &E)) {
            const std::string C = E.ClassName();
            Text = std::wstring(C.begin(), C.end()) + L": " + E.Message();
            E.Release();
        }
        if (R) IntfRelease(R);
        return Text;
    };
    SetRaising(L"Raise.pas");
    const std::wstring Host = Raised();
    EXPECT_EQ(Host, L"Exception: unit not available");
    const long Refs = LiveRefs(); // the stand-in's own walk cleans up nothing when an item raises
    Install();
    ASSERT_EQ(PatchState(L"IDE.IntfCastReduction"), "applied");
    EXPECT_EQ(Raised(), Host);
    EXPECT_TRUE(Unlocked(Outer));
    EXPECT_TRUE(Unlocked(Inner));
    EXPECT_EQ(LiveRefs(), Refs);
    SetRaising(nullptr);
    EXPECT_EQ(Raised(), L"(none)"); // the later item of the root, found
    IDEInterfaceSpeedFix::Finalize();
    FreeManager(Manager);
    IntfRelease(Root);
}

// The item-list site broken in any way (a signature byte, the two reads naming different fields, a
// negative field): nothing written, the first patch failed, the second not registered.
TEST(IntfCastReduction, BrokenItemsSiteWritesNothing)
{
    LoadModules();
    auto* Clear = static_cast<uint8_t*>(Export(kCore, palmgr::kGroupClear));
    ASSERT_NE(Clear, nullptr);
    ASSERT_EQ(PatternMismatch(Clear, "53 8B D8 83 7B 18 00 74 10 8B 43 18 8B 10 FF 52 24 8B 43 18 E8 ?? ?? ?? ?? 5B C3"), -1);
    const struct {
        const char* Name;
        int Offset;
        uint8_t Value;
        int Offset2;
        uint8_t Value2;
    } kCases[] = {{"first byte", 0, 0x55, -1, 0},         {"je", 7, 0x75, -1, 0},
                  {"pop ebx", 25, 0x5E, -1, 0},           {"second read of another field", 11, 0x1C, -1, 0},
                  {"negative field", 5, 0xF8, 11, 0xF8}};
    for (const auto& C : kCases) {
        SCOPED_TRACE(C.Name);
        TEntries Entries;
        {
            TBrokenByte Break(Clear + C.Offset, C.Value);
            std::unique_ptr<TBrokenByte> Break2(C.Offset2 >= 0 ? new TBrokenByte(Clear + C.Offset2, C.Value2) : nullptr);
            Install();
        }
        EXPECT_EQ(PatchState(L"IDE.IntfCastReduction"), "failed ");
        EXPECT_EQ(PatchState(L"IDE.IntfCastReduction.MoreSpeed"), "");
        EXPECT_TRUE(Entries.Unchanged());
    }
    // The run-time library's TInterfaceList adjustor not the expected add [esp+4], ib: no ListAdjust,
    // both failed (the site was found, so the second is registered).
    {
        const void* ListClass = reinterpret_cast<const void*>(GetProcAddress(GetModuleHandleW(kRtl), "@Classes@TInterfaceList@"));
        const TInterfaceEntry* E = ClassView(ListClass).FindInterface(IID_IInterfaceList);
        ASSERT_NE(E, nullptr);
        auto* Thunk = static_cast<uint8_t*>(static_cast<void**>(E->VTable)[0]);
        ASSERT_EQ(PatternMismatch(Thunk, "83 44 24 04 F0 E9"), -1);
        TEntries Entries;
        {
            TBrokenByte Break(Thunk + 3, 0x08);
            Install();
        }
        EXPECT_EQ(PatchState(L"IDE.IntfCastReduction"), "failed ");
        EXPECT_EQ(PatchState(L"IDE.IntfCastReduction.MoreSpeed"), "failed ");
        EXPECT_TRUE(Entries.Unchanged());
    }
    // Intact again: both applied.
    Install();
    EXPECT_EQ(PatchState(L"IDE.IntfCastReduction.MoreSpeed"), "applied");
    IDEInterfaceSpeedFix::Finalize();
}

// Without delphicoreide140.bpl (the palette manager) the site is found but the targets are not: both
// patches stay failed. Runs in a process of its own (CTest: patches_palette_no_delphicoreide).
TEST(IntfCastReductionNoManager, BothFailed)
{
    const char* Case = std::getenv("BREVANTO_PALETTE_CASE");
    if (!Case || std::string(Case) != "NoManager") GTEST_SKIP() << "runs with BREVANTO_PALETTE_CASE=NoManager";
    ASSERT_NE(LoadStandIn(kCore), nullptr);
    ASSERT_EQ(GetModuleHandleW(kDelphiCore), nullptr);
    auto* GetItemEntry = static_cast<uint8_t*>(Export(kCore, palmgr::kGroupGetItem));
    TCodeSnapshot Before(GetItemEntry, 8);
    Install();
    EXPECT_EQ(PatchState(L"IDE.IntfCastReduction"), "failed ");
    EXPECT_EQ(PatchState(L"IDE.IntfCastReduction.MoreSpeed"), "failed ");
    EXPECT_TRUE(Before.Unchanged());
}
