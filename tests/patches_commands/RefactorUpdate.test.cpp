// "IDE.RefactoringCmdsUpdate": refactoride140's Refactor submenu (real menu handles, GetMenuState)
// unpatched and patched on the same actions: a key press updates every refactoring action
// unpatched and only the one it triggers patched; without a key press all update, but each is
// disabled while the parser is busy or a background compile runs; the action being executed
// updates fully; the kibitzing monitor's Start and Finished balance when U or the import-namespace
// command raises. Without refactoride140 the patch is ignored; a broken byte writes nothing.
#include "tests/patches_parser/ParserStandIn.h"
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"
#include "tests/support/VclHost.h"
#include "tests/support/WindowTest.h"

#include "delphi/HostSeh.h"
#include "delphi/RefactorCommands.h"
#include "delphi/VclControls.h"
#include "patches/ide/BackgroundParserUtils.h"
#include "patches/ide/IdeCommandPatches.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <vector>

using namespace testsupport;
using vclforms::TMessage;

namespace {

const wchar_t* const kRefactor = refactorhost::kRefactorIde;
const wchar_t kCore[] = L"coreide140.bpl";
const wchar_t kPatchId[] = L"IDE.RefactoringCmdsUpdate";
constexpr int kActions = 4;

struct TRefactorMenu {
    void* Menu = nullptr;
    void* Actions[kActions + 1] = {};
    HMENU Sub = nullptr;
    TRefactorMenu()
    {
        Menu = StandIn<void* (*)(int, void**)>(kRefactor, "StandInRefactorMenu")(kActions, Actions);
        Sub = GetSubMenu(HostCall<HMENU(void*)>(vclhost::Export("@Menus@TMenu@GetHandle$qqrv"), Menu), 0);
    }
    ~TRefactorMenu() { vclhost::Free(Menu); }
    void DisableAll()
    {
        for (int I = 0; I < kActions; ++I)
            HostCall<void(void*, bool)>(vclhost::Export("@Actnlist@TCustomAction@SetEnabled$qqro"), Actions[I], false);
    }
    // Enabled states of the refactoring items, as the menu shows them.
    std::vector<bool> Shown() const
    {
        std::vector<bool> R;
        for (int I = 0; I < kActions; ++I) R.push_back(!(GetMenuState(Sub, UINT(I), MF_BYPOSITION) & MF_GRAYED));
        return R;
    }
    // Alt+letter through the menu's IsShortCut.
    bool Press(char Letter)
    {
        TMessage M{WM_SYSKEYDOWN, WPARAM(Letter), LPARAM(0x20000000), 0};
        return HostCall<bool(void*, TMessage*)>(vclhost::Export(refactorhost::kMenuIsShortCut), Menu, &M);
    }
    void UpdateAll()
    {
        for (int I = 0; I < kActions; ++I) HostCall<bool(void*)>(vclhost::Export("@Actnlist@TCustomAction@Update$qqrv"), Actions[I]);
    }
    bool Execute(int I) { return HostCall<bool(void*)>(vclhost::Export(refactorhost::kActionExecute), Actions[I]); }
};

long Updates() { return Counter(kRefactor, "RefactorUpdates"); }
void ResetCounts()
{
    ResetCounter(kRefactor, "RefactorUpdates");
    ResetCounter(kCore, "KibitzStarts");
    ResetCounter(kCore, "KibitzFinishes");
}
void SetBackgroundCompile(bool On) { StandIn<void (*)(int)>(kCore, "StandInSetBackgroundCompile")(On); }

const std::vector<bool> kAll(kActions, true), kNone(kActions, false), kOnlyB = {false, true, false, false};

// Runs Body while the stand-in parser parses.
template <typename B>
void WhileParsing(B&& Body)
{
    void* P = parsertest::NewParser();
    parsertest::SetWork(P, 400, 1000, 0);
    ASSERT_TRUE(parsertest::StartParse(P, nullptr));
    ASSERT_TRUE(BackgroundParserUtils::IsParsing());
    Body();
    parsertest::WaitIdle(P);
    parsertest::FreeParser();
}

TEST(RefactorUpdate, IgnoredWithoutRefactorIde)
{
    ASSERT_EQ(GetModuleHandleW(kRefactor), nullptr);
    ASSERT_TRUE(parsertest::LoadModules());
    ResetRegistry();
    RefactoringActionUpdateFix::Install();
    EXPECT_TRUE(IsPatchRegistered(kPatchId));
    EXPECT_EQ(PatchState(kPatchId), ""); // ignored: never reported
}

TEST(RefactorUpdate, AKeyPressUpdatesOnlyItsActionPatched)
{
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    ASSERT_TRUE(parsertest::LoadModules());
    ASSERT_NE(LoadStandIn(kRefactor), nullptr);
    BackgroundParserUtils::Initialize();
    TRefactorMenu R;
    ASSERT_NE(R.Sub, nullptr);

    // Unpatched: Alt+B updates the whole submenu (and B again when it runs).
    R.DisableAll();
    ResetCounts();
    EXPECT_TRUE(R.Press('B'));
    EXPECT_EQ(R.Shown(), kAll);
    EXPECT_EQ(Updates(), kActions + 1);
    // Unpatched the parser and a background compile change nothing.
    R.DisableAll();
    SetBackgroundCompile(true);
    R.UpdateAll();
    SetBackgroundCompile(false);
    EXPECT_EQ(R.Shown(), kAll);

    auto* Update = static_cast<uint8_t*>(ModuleExport(kRefactor, refactorhost::kMenuItemUpdate));
    {
        TBrokenByte Broken(Update + 20); // xor ecx,ecx
        TCodeSnapshot Code = ModuleCode(LoadStandIn(kRefactor));
        ResetRegistry();
        RefactoringActionUpdateFix::Install();
        EXPECT_EQ(PatchState(kPatchId), "failed ");
        EXPECT_TRUE(Code.Unchanged());
    }
    ResetRegistry();
    RefactoringActionUpdateFix::Install();
    ASSERT_EQ(PatchState(kPatchId), "applied");

    // Alt+B: only B is updated (once in the menu's update, once as it runs).
    R.DisableAll();
    ResetCounts();
    EXPECT_TRUE(R.Press('B'));
    EXPECT_EQ(R.Shown(), kOnlyB);
    EXPECT_EQ(Updates(), 2);
    EXPECT_EQ(Counter(kCore, "KibitzStarts"), 2);
    EXPECT_EQ(Counter(kCore, "KibitzFinishes"), 2);

    // No key press (the shortcut was put back): every action updates.
    R.DisableAll();
    ResetCounts();
    R.UpdateAll();
    EXPECT_EQ(R.Shown(), kAll);
    EXPECT_EQ(Updates(), kActions);

    // A background compile (the flag is false) disables without U.
    ResetCounts();
    SetBackgroundCompile(true);
    R.UpdateAll();
    SetBackgroundCompile(false);
    EXPECT_EQ(R.Shown(), kNone);
    EXPECT_EQ(Updates(), 0);

    // The parser busy: updates disable; the action being executed updates fully, and afterwards
    // (the executed action put back) the others are disabled again.
    WhileParsing([&] {
        ResetCounts();
        R.UpdateAll();
        EXPECT_EQ(R.Shown(), kNone);
        EXPECT_EQ(Updates(), 0);
        R.Execute(1); // no OnExecute: false either way
        EXPECT_EQ(R.Shown(), kOnlyB);
        EXPECT_EQ(Updates(), 1);
        R.UpdateAll();
        EXPECT_EQ(R.Shown(), kNone);
    });

    // U raising, and the import-namespace command raising: Start and Finished balance.
    const struct {
        int InUpdate, InImport, Action;
    } kRaises[] = {{1, 0, 0}, {0, 1, kActions}};
    for (const auto& C : kRaises) {
        SCOPED_TRACE(C.Action);
        ResetCounts();
        StandIn<void (*)(int, int)>(kRefactor, "StandInRaiseInRefactor")(C.InUpdate, C.InImport);
        THostException E;
        EXPECT_FALSE(HostTryExcept([&] { R.Execute(C.Action); }, &E));
        E.Release();
        StandIn<void (*)(int, int)>(kRefactor, "StandInRaiseInRefactor")(0, 0);
        EXPECT_GE(Counter(kCore, "KibitzStarts"), 1);
        EXPECT_EQ(Counter(kCore, "KibitzStarts"), Counter(kCore, "KibitzFinishes"));
    }
    // A key press whose update raises puts the shortcut back: afterwards every action updates.
    auto Raising = [&](auto&& Body) {
        StandIn<void (*)(int, int)>(kRefactor, "StandInRaiseInRefactor")(1, 0);
        THostException E;
        const bool Raised = !HostTryExcept(Body, &E);
        E.Release();
        StandIn<void (*)(int, int)>(kRefactor, "StandInRaiseInRefactor")(0, 0);
        return Raised;
    };
    R.DisableAll();
    EXPECT_TRUE(Raising([&] { R.Press('A'); }));
    R.UpdateAll();
    EXPECT_EQ(R.Shown(), kAll);
    // An executed action whose update raises is let go: with the parser busy it is disabled again.
    WhileParsing([&] {
        EXPECT_TRUE(Raising([&] { R.Execute(0); }));
        R.UpdateAll();
        EXPECT_EQ(R.Shown(), kNone);
    });

    // Nothing left over from the raises: the next key press still updates only its action.
    R.DisableAll();
    EXPECT_TRUE(R.Press('C'));
    EXPECT_EQ(R.Shown(), (std::vector<bool>{false, false, true, false}));
    EXPECT_GE(Counter(kRefactor, "ImportNamespaceRuns"), 1);
}

} // namespace
