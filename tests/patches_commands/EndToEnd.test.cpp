// The IDE command patches end to end: bds.exe with the real Brevanto.dll lists them applied. The
// scripted workloads differ from "Brevanto.DisabledPatches" = "*" (where none is listed) exactly in
// the defects fixed: "Größe" is found in a UTF-8 file (ASCII text either way), switching a module
// from text to form leaves no temporary files, and a key press in the Refactor submenu updates only
// the action it triggers. Without refactoride140 the refactoring patch is ignored.
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

const std::vector<std::string> kApplied = {
    "applied: Stop IDE from restoring the main window on WM_SETTINGSCHANGE [IDE.WindowRestoreFix]",
    "applied: Refactor menu item OnUpdate [IDE.RefactoringCmdsUpdate]",
    "applied: FileRemovalSwitchTextToFormFix [IDE.FileRemovalSwitchTextToFormFix]",
    "applied: Search In Files Umlaut bug [IDE.SearchUmlautInFiles]",
    "applied: Sets CompileProgess hwndParent to Application.MainFormHandle [IDE.CompileProgess.PopupMode]",
    "applied: Possible deadlock, background compiler calls ProcessMessages [Compiler.ProcessMessages]",
    "applied: IDE compile responsiveness [IDE.Compile.BProgress]",
    "applied: Larger DFM load error dialogs [IDE.Designer.SmallErrorDlgs]",
    "applied: Use new SelectDirectory dialog [IDE.NewSelectDirectoryDialog]",
};

testsupport::TBdsResult RunIde(const wchar_t* Disabled)
{
    testsupport::TIdeKey Key;
    Key.KnownPackages = testsupport::DefaultKnownPackages();
    Key.Experts = {{L"Brevanto", testsupport::OutDir() + L"\\Brevanto.dll"}};
    testsupport::TBdsOptions Options;
    if (Disabled) Options.Env.push_back({L"Brevanto.DisabledPatches", Disabled});
    Options.Script = L"searchfiles Gr\u00F6\u00DFe\nsearchfiles Size\nswapview text\nswapview form\nrefactorkey B\n";
    testsupport::TBdsResult R = testsupport::RunBds(Key, Options);
    EXPECT_FALSE(R.TimedOut);
    EXPECT_EQ(R.ExitCode, 0u) << R.Transcript;
    return R;
}

} // namespace

TEST(CommandsEndToEnd, AppliedAndUmlautFoundOnlyPatched)
{
    const testsupport::TBdsResult All = RunIde(nullptr);
    for (const std::string& L : kApplied) EXPECT_TRUE(All.HasLine(L)) << L << "\n" << All.Transcript;
    EXPECT_TRUE(All.HasLine("main form created")) << All.Transcript;
    EXPECT_TRUE(All.HasLine("search: Gr\xC3\xB6\xC3\x9F" "e: 1 files")) << All.Transcript;
    EXPECT_TRUE(All.HasLine("search: Size: 1 files")) << All.Transcript;
    EXPECT_EQ(All.CountContaining("swapview: 0 temporary files left"), 2) << All.Transcript;
    // Alt+B: B updated in the menu's update and as it runs, against every action and B again.
    EXPECT_TRUE(All.HasLine("refactorkey: 2 updates")) << All.Transcript;

    const testsupport::TBdsResult None = RunIde(L"*");
    for (const char* Id : {"IDE.WindowRestoreFix", "IDE.SearchUmlautInFiles", "IDE.CompileProgess.PopupMode",
                           "IDE.FileRemovalSwitchTextToFormFix", "IDE.RefactoringCmdsUpdate", "Compiler.ProcessMessages",
                           "IDE.Compile.BProgress", "IDE.Designer.SmallErrorDlgs",
                           "IDE.NewSelectDirectoryDialog"})
        EXPECT_EQ(None.CountContaining(Id), 0) << Id;
    EXPECT_TRUE(None.HasLine("search: Gr\xC3\xB6\xC3\x9F" "e: 0 files")) << None.Transcript;
    EXPECT_TRUE(None.HasLine("search: Size: 1 files")) << None.Transcript;
    EXPECT_TRUE(None.HasLine("refactorkey: 5 updates")) << None.Transcript;
    // Text to form first, then form to text: only the first leaves its files.
    EXPECT_EQ(None.CountContaining("swapview: 3 temporary files left"), 1) << None.Transcript;
    EXPECT_LT(None.LineIndex("swapview: 3 temporary files left"), None.LineIndex("swapview: 0 temporary files left"));
}

// Without refactoride140.bpl the refactoring patch is ignored: not listed, nothing failed.
TEST(CommandsEndToEnd, RefactoringIgnoredWithoutItsPackage)
{
    testsupport::TIdeKey Key;
    for (const std::wstring& P : testsupport::DefaultKnownPackages())
        if (P.find(L"refactoride140") == std::wstring::npos) Key.KnownPackages.push_back(P);
    Key.Experts = {{L"Brevanto", testsupport::OutDir() + L"\\Brevanto.dll"}};
    const testsupport::TBdsResult R = testsupport::RunBds(Key, testsupport::TBdsOptions{});
    EXPECT_EQ(R.ExitCode, 0u) << R.Transcript;
    EXPECT_EQ(R.CountContaining("IDE.RefactoringCmdsUpdate"), 0) << R.Transcript;
    EXPECT_TRUE(R.HasLine(kApplied[0])) << R.Transcript;
}

// With Windows XP set as the version of bds.exe (Wine's per-application setting), the folder
// dialog patch is never registered; the others still apply.
TEST(CommandsEndToEnd, FolderDialogNotRegisteredBeforeVista)
{
    const wchar_t kAppKey[] = L"Software\\Wine\\AppDefaults\\bds.exe";
    HKEY Key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kAppKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &Key, nullptr), ERROR_SUCCESS);
    const wchar_t kXp[] = L"winxp";
    RegSetValueExW(Key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(kXp), sizeof kXp);
    RegCloseKey(Key);
    testsupport::TIdeKey Ide;
    Ide.KnownPackages = testsupport::DefaultKnownPackages();
    Ide.Experts = {{L"Brevanto", testsupport::OutDir() + L"\\Brevanto.dll"}};
    const testsupport::TBdsResult R = testsupport::RunBds(Ide, testsupport::TBdsOptions{});
    RegDeleteTreeW(HKEY_CURRENT_USER, kAppKey);
    EXPECT_EQ(R.ExitCode, 0u) << R.Transcript;
    EXPECT_EQ(R.CountContaining("IDE.NewSelectDirectoryDialog"), 0) << R.Transcript;
    EXPECT_TRUE(R.HasLine(kApplied[0])) << R.Transcript;
}
