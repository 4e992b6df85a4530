// "IDE.CompToolbarSpeed" on the stand-in comptoolbar140.bpl: the tab of every component after a
// refill, and FindComponentGroupName outside a refill, the same unpatched and patched, on a palette
// with duplicate keys (in other case too), nested groups, items that do not take part and a
// component outside any group; a refill started during a refill; the patch taken out again.
#include "patches/ide/PalettePatches.h"
#include "tests/patches_palette/PaletteFixture.h"

#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace testsupport;
using namespace palettetest;

namespace {

const wchar_t kCore[] = L"coreide140.bpl";
const wchar_t kToolbar[] = L"comptoolbar140.bpl";
const char kFindName[] = "@Comptoolbarframe@TComponentToolbarFrame@FindComponentGroupName$qqrx20System@UnicodeString";
const char kFillTabs[] = "@Comptoolbarframe@TComponentToolbarFrame@FillTabs$qqrv";

struct TPalette {
    void* (*Group)(const wchar_t*) = StandIn<void* (*)(const wchar_t*)>(kCore, "StandInPaletteGroup");
    void* (*Component)(const wchar_t*, const wchar_t*, const wchar_t*, int) =
        StandIn<void* (*)(const wchar_t*, const wchar_t*, const wchar_t*, int)>(kCore, "StandInPaletteComponent");
    void (*AddTo)(void*, void*) = StandIn<void (*)(void*, void*)>(kCore, "StandInPaletteAdd");

    // Adds Item to Group and drops our reference.
    void* Put(void* Group, void* Item)
    {
        AddTo(Group, Item);
        IntfRelease(Item);
        return Item;
    }
    void* Comp(void* Group, const wchar_t* Key, int TakesPart = 1) { return Put(Group, Component(Key, Key, L"U.pas", TakesPart)); }
};

// Duplicates in every shape the walk meets: in a nested group and a later page, in other case,
// behind an item that does not take part, only in a nested group two levels down.
void* HandMadePalette()
{
    TPalette P;
    void* Root = P.Group(L"Root");
    void* Standard = P.Put(Root, P.Group(L"Standard"));
    void* Extras = P.Group(L"Std Extras"); // nested before Standard's own items: they still come first
    P.AddTo(Standard, Extras);
    IntfRelease(Extras);
    P.Comp(Extras, L"TMemo");
    P.Comp(Extras, L"TButton");
    P.Comp(Standard, L"TButton");
    P.Comp(Standard, L"TLabel");
    P.Comp(Standard, L"TEdit", 0);
    void* Additional = P.Put(Root, P.Group(L"Additional"));
    P.Comp(Additional, L"TBitBtn");
    P.Comp(Additional, L"tlabel");
    P.Comp(Additional, L"tedit");
    void* Deep = P.Put(Additional, P.Group(L"Deep"));
    void* Deeper = P.Put(Deep, P.Group(L"Deeper"));
    P.Comp(Deeper, L"TDeep");
    P.Put(Root, P.Group(L"Empty"));
    P.Comp(Root, L"TRoot"); // not in a group: no tab
    void* Late = P.Put(Root, P.Group(L"Late"));
    P.Comp(Late, L"TMemo");
    P.Comp(Late, L"TButton");
    return Root;
}

std::wstring Tabs()
{
    auto Read = StandIn<int (*)(wchar_t*, int)>(kToolbar, "StandInToolbarTabs");
    std::wstring S(size_t(Read(nullptr, 0)), L'\0');
    Read(S.data(), int(S.size()));
    S.pop_back();
    return S;
}

std::wstring FillTabs()
{
    int Frame = 0;
    HostCall<void(void*)>(ModuleExport(kToolbar, kFillTabs), &Frame);
    return Tabs();
}

std::wstring FindName(const wchar_t* Key)
{
    int Frame = 0;
    wchar_t* K = nullptr;
    wchar_t* R = nullptr;
    Rtl_UStrFromPWCharLen(&K, Key, int(wcslen(Key)));
    Rtl_UStrFromPWCharLen(&R, L"old value", 9); // the result variable's old value is released
    HostCall<void(void*, const wchar_t*, wchar_t**)>(ModuleExport(kToolbar, kFindName), &Frame, K, &R);
    std::wstring Out = R ? R : L"";
    Rtl_UStrClr(&K);
    Rtl_UStrClr(&R);
    return Out;
}

const wchar_t* const kKeys[] = {L"TButton", L"tbutton", L"TMemo", L"TLabel", L"TEdit", L"TDeep",
                                L"TRoot", L"TNone", L"TCOMP3_4", L"TNested10_2", L"TComp7_16"};

std::vector<std::wstring> Answers()
{
    std::vector<std::wstring> R;
    for (const wchar_t* K : kKeys) R.push_back(FindName(K));
    return R;
}

long HostCalls() { return Counter(kToolbar, "FindComponentGroupNameCalls"); }

} // namespace

TEST(CompToolbarSpeed, EveryComponentOnTheHostsTab)
{
    ASSERT_NE(LoadStandIn(kCore), nullptr);
    ASSERT_NE(LoadStandIn(kToolbar), nullptr);
    ASSERT_NE(LoadStandIn(L"designide140.bpl"), nullptr);
    auto Live = StandIn<long (*)()>(kCore, "StandInPaletteLiveObjects");
    auto Generate = StandIn<void* (*)(int, int, int, int)>(kCore, "StandInPaletteGenerate");
    auto Reenter = StandIn<void (*)(int)>(kToolbar, "StandInFillTabsReenter");
    TFakeIde* Ide = new TFakeIde;
    Ide->AddRef();
    SetIdeServices(Ide->Intf());
    const long LiveBefore = Live();
    void* Palettes[] = {HandMadePalette(), Generate(40, 20, 3, 7)};

    // Unpatched: tabs after a refill and answers outside one, for both palettes.
    std::vector<std::wstring> HostTabs;
    std::vector<std::vector<std::wstring>> HostAnswers;
    for (void* P : Palettes) {
        Ide->Root = P;
        HostTabs.push_back(FillTabs());
        HostAnswers.push_back(Answers());
    }
    // A page's own items, then its nested pages, then the next page; the first group holding a key.
    EXPECT_EQ(HostTabs[0], L"TButton=Standard\nTLabel=Standard\nTMemo=Std Extras\nTButton=Standard\nTBitBtn=Additional\n"
                           L"tlabel=Standard\ntedit=Additional\nTDeep=Deeper\nTMemo=Std Extras\nTButton=Standard\n");
    EXPECT_EQ(HostAnswers[0][4], L"Additional"); // TEdit in Standard takes no part
    EXPECT_EQ(HostAnswers[0][6], L"");           // TRoot is in no group

    // One byte of FillTabs broken: the transaction refuses, FindComponentGroupName stays as it was too.
    auto* FillEntry = static_cast<uint8_t*>(ModuleExport(kToolbar, kFillTabs));
    auto* FindEntry = static_cast<uint8_t*>(ModuleExport(kToolbar, kFindName));
    TCodeSnapshot FillBefore(FillEntry, 8), FindBefore(FindEntry, 8);
    ResetRegistry();
    {
        TBrokenByte Break(FillEntry + 1, 0xCC);
        CompToolbarSpeedFix::Install();
    }
    EXPECT_EQ(PatchState(L"IDE.CompToolbarSpeed"), "failed ");
    EXPECT_TRUE(FillBefore.Unchanged());
    EXPECT_TRUE(FindBefore.Unchanged());

    ResetRegistry();
    CompToolbarSpeedFix::Install();
    ASSERT_EQ(PatchState(L"IDE.CompToolbarSpeed"), "applied");
    EXPECT_EQ(FillEntry[0], 0xE9);
    EXPECT_EQ(FindEntry[0], 0xE9);

    for (size_t i = 0; i < std::size(Palettes); ++i) {
        SCOPED_TRACE(i);
        Ide->Root = Palettes[i];
        ResetCounter(kToolbar, "FindComponentGroupNameCalls");
        EXPECT_EQ(FillTabs(), HostTabs[i]);
        EXPECT_EQ(HostCalls(), 0); // every component answered from the dictionary
        EXPECT_EQ(Answers(), HostAnswers[i]); // outside a refill: the host routine answers
        EXPECT_EQ(HostCalls(), long(std::size(kKeys)));

        // A refill started inside a refill: the outer one keeps its dictionary.
        Reenter(1);
        ResetCounter(kToolbar, "FindComponentGroupNameCalls");
        EXPECT_EQ(FillTabs(), HostTabs[i]);
        EXPECT_EQ(HostCalls(), 0);
    }

    // Taken out again: the host's routines, entry bytes and answers.
    CompToolbarSpeedFix::Finalize();
    EXPECT_TRUE(FillBefore.Unchanged());
    EXPECT_TRUE(FindBefore.Unchanged());
    Ide->Root = Palettes[0];
    ResetCounter(kToolbar, "FindComponentGroupNameCalls");
    EXPECT_EQ(FillTabs(), HostTabs[0]);
    EXPECT_EQ(HostCalls(), 10);

    Ide->Root = nullptr;
    for (void* P : Palettes) IntfRelease(P);
    EXPECT_EQ(Live(), LiveBefore); // no palette reference kept by either side
    SetIdeServices(nullptr);
    Ide->Release();
}

// Without comptoolbar140.bpl in the process the patch is not even registered. Runs in a process of
// its own (CTest: patches_palette_toolbar_not_loaded), where no other test has loaded the module.
TEST(CompToolbarSpeedNotLoaded, NotRegistered)
{
    const char* Case = std::getenv("BREVANTO_PALETTE_CASE");
    if (!Case || std::string(Case) != "ToolbarNotLoaded") GTEST_SKIP() << "runs with BREVANTO_PALETTE_CASE=ToolbarNotLoaded";
    ASSERT_EQ(GetModuleHandleW(kToolbar), nullptr);
    ResetRegistry();
    CompToolbarSpeedFix::Install();
    EXPECT_EQ(PatchState(L"IDE.CompToolbarSpeed"), "");
}
