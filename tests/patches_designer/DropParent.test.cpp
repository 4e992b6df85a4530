// "IDE.Designer.FindItemParent" under a virtual display on the stand-in designide140.bpl and
// vcl140.bpl: a drop on a page control whose hidden tab sheets come first among the items under
// the mouse, and what DeleteSelection selects after deleting a button on a panel, a non-visual
// component, with the root selected, and a panel with its button; item references balance;
// nothing written without an anchor.
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"
#include "tests/support/VclHost.h"
#include "tests/support/WindowTest.h"

#include "delphi/ComponentRoot.h"
#include "delphi/HostSeh.h"
#include "engine/Hooking.h"
#include "patches/ide/DesignerPatches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;
using namespace vclhost;

namespace {

const wchar_t kDesignIde[] = L"designide140.bpl";
const wchar_t kPatchId[] = L"IDE.Designer.FindItemParent";

template <typename F>
F Fn(const char* Name) { return StandIn<F>(kDesignIde, Name); }
void* Item(void* Component, void* Parent, bool Container)
{
    return Fn<void* (*)(void*, void*, bool)>("StandInNewItem")(Component, Parent, Container);
}
long Refs() { return Fn<long (*)()>("StandInItemRefs")(); }
long FreedTouched() { return Fn<long (*)()>("StandInFreedTouched")(); }

// A shown form with a page control (three sheets, only the last visible), a panel holding a button,
// and a non-visual component; one item per component, the form's first (the root's).
struct TDesign {
    void *Root, *Form, *Pages, *Sheets[3], *Panel, *Button, *Plain;
    void *FormItem, *PagesItem, *SheetItems[3], *PanelItem, *ButtonItem, *PlainItem;
    TDesign()
    {
        Root = Fn<void* (*)(const wchar_t*)>("StandInNewRoot")(L"Form1");
        Form = CreateForm();
        SetName(Form, L"Form1");
        SetBounds(Form, 40, 40, 420, 300);
        Pages = Create("@Extctrls@TPanel@", Form);
        SetName(Pages, L"PageControl1");
        SetParent(Pages, Form);
        SetBounds(Pages, 8, 8, 200, 150);
        for (int I = 0; I < 3; ++I) {
            Sheets[I] = Create("@Extctrls@TPanel@", Form);
            SetName(Sheets[I], (L"TabSheet" + std::to_wstring(I + 1)).c_str());
            SetParent(Sheets[I], Pages);
            SetBounds(Sheets[I], 4, 24, 190, 120);
        }
        Panel = Create("@Extctrls@TPanel@", Form);
        SetName(Panel, L"Panel1");
        SetParent(Panel, Form);
        SetBounds(Panel, 220, 8, 180, 120);
        Button = Create("@Stdctrls@TButton@", Form);
        SetName(Button, L"Button1");
        SetParent(Button, Panel);
        SetBounds(Button, 10, 10, 75, 25);
        Plain = Create("@Classes@TComponent@", Form);
        SetName(Plain, L"Timer1");
        Show(Form);
        for (int I = 0; I < 2; ++I) HostCall<void(void*, bool)>(Export("@Controls@TControl@SetVisible$qqro"), Sheets[I], false);
        ProcessMessages();
        Fn<void (*)()>("StandInClearItems")();
        FormItem = Item(Form, nullptr, true);
        PagesItem = Item(Pages, FormItem, true);
        for (int I = 0; I < 3; ++I) SheetItems[I] = Item(Sheets[I], PagesItem, true);
        PanelItem = Item(Panel, FormItem, true);
        ButtonItem = Item(Button, PanelItem, false);
        PlainItem = Item(Plain, FormItem, false);
    }
    ~TDesign()
    {
        Fn<void (*)()>("StandInClearItems")();
        Free(Form);
        Fn<void (*)(void*)>("StandInFreeRoot")(Root);
    }
    std::wstring DropParent()
    {
        void* const Under[] = {SheetItems[0], SheetItems[1], SheetItems[2], PagesItem, FormItem};
        Fn<void (*)(void* const*, int)>("StandInSetDropCandidates")(Under, 5);
        void* C = HostCall<void*(void*)>(ModuleExport(kDesignIde, componentroot::kFindItemParent), Root);
        return C ? GetNameOf(C) : L"(none)";
    }
    static std::wstring GetNameOf(void* C)
    {
        const wchar_t* N = static_cast<vcl::TComponentRec*>(C)->Name;
        return N ? N : L"";
    }
    // Deletes the selection; what the designer selected afterwards.
    std::wstring Delete(std::vector<void*> Items)
    {
        Fn<void (*)(void*, void* const*, int)>("StandInSelectItems")(Root, Items.data(), int(Items.size()));
        HostCall<void(void*, bool)>(ModuleExport(kDesignIde, componentroot::kDeleteSelection), Root, true);
        return Fn<const wchar_t* (*)()>("StandInSelectedAfterDelete")();
    }
};

struct TOutcome {
    std::wstring Drop, ButtonDeleted, PlainDeleted, RootSelected, PanelAndButton, AfterRaise;
    bool operator==(const TOutcome&) const = default;
};
std::ostream& operator<<(std::ostream& O, const TOutcome& X)
{
    auto N = [](const std::wstring& S) { return std::string(S.begin(), S.end()); };
    return O << "{drop " << N(X.Drop) << ", button " << N(X.ButtonDeleted) << ", plain " << N(X.PlainDeleted)
             << ", root " << N(X.RootSelected) << ", panel+button " << N(X.PanelAndButton) << ", after a raise "
             << N(X.AfterRaise) << "}";
}

TOutcome RunScenarios()
{
    TOutcome O;
    {
        TDesign D;
        EXPECT_FALSE(static_cast<vcl::TWinControlRec*>(D.Sheets[0])->Showing);
        EXPECT_TRUE(static_cast<vcl::TWinControlRec*>(D.Sheets[2])->Showing);
        O.Drop = D.DropParent();
        O.ButtonDeleted = D.Delete({D.ButtonItem});
    }
    {
        TDesign D;
        O.PlainDeleted = D.Delete({D.PlainItem});
        O.RootSelected = D.Delete({D.FormItem, D.ButtonItem});
    }
    {
        TDesign D;
        O.PanelAndButton = D.Delete({D.ButtonItem, D.PanelItem}); // the button first: its parent goes too
    }
    {
        TDesign D; // the selection's search raises: the host's choice
        Fn<void (*)(int)>("StandInRaiseInItemParent")(1);
        O.AfterRaise = D.Delete({D.ButtonItem});
        Fn<void (*)(int)>("StandInRaiseInItemParent")(0);
    }
    return O;
}

} // namespace

TEST(DropParent, NothingWrittenWithoutAnAnchor)
{
    ASSERT_NE(LoadStandIn(L"vcl140.bpl"), nullptr);
    ASSERT_NE(LoadStandIn(kDesignIde), nullptr);
    struct TSite {
        const char* Export;
        const char* Pattern;
    } Sites[] = {
        {"StandInFindParentSite", "8B CB 8B 55 F0 8B 45 FC 8B 38 FF 57 48 8B 03 8B 10 FF 52 30 84 C0"},
        {"StandInDeleteSelectionSite", "E8 ?? ?? ?? ?? 8B D0 33 C9 8B 45 FC E8 ?? ?? ?? ?? 8B 45 FC E8 ?? ?? ?? ?? 33 C0 5A 59 59 64 89 10"},
        {"StandInRootSelectedSite", "8B 43 ?? E8 ?? ?? ?? ?? 83 7D FC 00 0F 95 C0 8B D8 33 C0"},
    };
    for (const TSite& S : Sites) {
        auto* At = static_cast<uint8_t*>(StandIn<void*>(kDesignIde, S.Export));
        ASSERT_EQ(PatternMismatch(At, S.Pattern), -1) << S.Export;
        const std::vector<int> P = ParsePattern(S.Pattern);
        for (size_t I = 0; I < P.size(); ++I) {
            if (P[I] < 0) continue;
            SCOPED_TRACE(std::string(S.Export) + " +" + std::to_string(I));
            ResetRegistry();
            TBrokenByte Broken(At + I);
            TCodeSnapshot Code = ModuleCode(LoadStandIn(kDesignIde));
            PageControlTabSheetCompDropFix::Install();
            EXPECT_EQ(PatchState(kPatchId), "failed ");
            EXPECT_TRUE(Code.Unchanged());
        }
    }
}

TEST(DropParent, VisibleSheetAndSurvivingParentOnlyPatched)
{
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    ASSERT_NE(LoadStandIn(kDesignIde), nullptr);
    const TOutcome Unpatched = RunScenarios();
    EXPECT_EQ(Unpatched, (TOutcome{L"TabSheet1", L"Form1", L"Form1", L"Form1", L"Form1", L"Form1"}));
    EXPECT_EQ(Refs(), 0);
    const long Touched = FreedTouched();

    ResetRegistry();
    PageControlTabSheetCompDropFix::Install();
    ASSERT_EQ(PatchState(kPatchId), "applied");
    const TOutcome Patched = RunScenarios();
    EXPECT_EQ(Patched, (TOutcome{L"TabSheet3", L"Panel1", L"Form1", L"Form1", L"Form1", L"Form1"}));
    EXPECT_EQ(Refs(), 0) << "an item reference the patch took is not released";
    EXPECT_EQ(FreedTouched(), Touched) << "a freed control reached the host";
}
