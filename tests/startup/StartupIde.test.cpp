// The startup package in the stand-in IDE, with the plug-in beside it as the installer lays them
// out: the package initializes first and brings the plug-in in, the plug-in's load-time patches are
// in place before the IDE starts its editor kernel, and the later expert load finds the module
// already there. The editor-kernel fix depends on the Windows version; a missing plug-in is no error.
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

using testsupport::TBdsResult;

// A folder holding the startup package and, when asked, the plug-in: what installation writes.
std::wstring InstallFolder(const wchar_t* name, bool withPlugin)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring dir = std::wstring(temp) + name;
    CreateDirectoryW(dir.c_str(), nullptr);
    DeleteFileW((dir + L"\\Brevanto.dll").c_str());
    EXPECT_TRUE(CopyFileW((testsupport::OutDir() + L"\\BrevantoStartup.bpl").c_str(),
                          (dir + L"\\BrevantoStartup.bpl").c_str(), FALSE));
    if (withPlugin)
        EXPECT_TRUE(CopyFileW((testsupport::OutDir() + L"\\Brevanto.dll").c_str(),
                              (dir + L"\\Brevanto.dll").c_str(), FALSE));
    return dir;
}

// Wine reports the Windows version set for the program in its registry; "winxp" is 5.1.
void SetBdsWindowsVersion(const wchar_t* version)
{
    const wchar_t* key = L"Software\\Wine\\AppDefaults\\bds.exe";
    if (version)
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"Version", REG_SZ, version,
                                  static_cast<DWORD>((wcslen(version) + 1) * sizeof(wchar_t))), ERROR_SUCCESS);
    else
        RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"Version");
}

// The stand-in IDE with the startup package first among its packages. The line-end font patch is
// disabled so that whether the kernel registers its font shows the startup fix alone.
TBdsResult RunIde(const std::wstring& folder, bool registerExpert)
{
    testsupport::TIdeKey key;
    key.KnownPackages = testsupport::DefaultKnownPackages();
    key.KnownPackages.insert(key.KnownPackages.begin(), folder + L"\\BrevantoStartup.bpl");
    if (registerExpert) key.Experts = {{L"Brevanto", folder + L"\\Brevanto.dll"}};
    testsupport::TBdsOptions options;
    options.Env = {{L"Brevanto.DisabledPatches", L"IDE.EditorLineEndFont"}};
    TBdsResult r = testsupport::RunBds(key, options);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0u) << r.Transcript;
    return r;
}

} // namespace

TEST(StartupInIde, LoadsThePluginBeforeTheEditorKernelAndTheExperts)
{
    TBdsResult r = RunIde(InstallFolder(L"brevanto-startup", true), true);
    int package = r.LineIndex("package loaded: BrevantoStartup.bpl");
    int plugin = r.LineIndex("  BrevantoStartup.bpl brought in: Brevanto.dll");
    int kernel = r.LineIndex("editor kernel initialized (line-end font not registered)");
    int expert = r.LineIndex("expert loaded: Brevanto (Brevanto.dll, already in the process)");
    ASSERT_GE(package, 0) << r.Transcript;
    EXPECT_GT(plugin, package) << r.Transcript;
    EXPECT_GT(kernel, plugin) << r.Transcript;
    EXPECT_GT(expert, kernel) << r.Transcript;
    // Before any of the IDE's own packages.
    std::vector<std::string> lines = r.Lines();
    for (int i = 0; i < static_cast<int>(lines.size()); ++i)
        if (i != package && lines[i].rfind("package loaded: ", 0) == 0) {
            EXPECT_GT(i, plugin) << r.Transcript;
            break;
        }

    // The plug-in's load-time patches were in place when the kernel started, and the wizard entry ran.
    auto about = r.Blocks("about: Brevanto 2010 5.71");
    ASSERT_EQ(about.size(), 1u) << r.Transcript;
    bool undoSpeed = false;
    for (const std::string& line : about[0])
        if (line == "applied: Improves the speed of a large undo operation [IDE.Editor.UndoSpeed]") undoSpeed = true;
    EXPECT_TRUE(undoSpeed) << r.Transcript;
    EXPECT_EQ(r.CountContaining("--- message:"), 0) << r.Transcript;
}

TEST(StartupInIde, OnWindows5TheFixIsLeftOutAndThePluginStillLoads)
{
    SetBdsWindowsVersion(L"winxp");
    TBdsResult r = RunIde(InstallFolder(L"brevanto-startup-xp", true), true);
    SetBdsWindowsVersion(nullptr);
    EXPECT_GE(r.LineIndex("editor kernel initialized (line-end font registered)"), 0) << r.Transcript;
    EXPECT_GE(r.LineIndex("  BrevantoStartup.bpl brought in: Brevanto.dll"), 0) << r.Transcript;
    EXPECT_EQ(r.Blocks("about: Brevanto 2010 5.71").size(), 1u) << r.Transcript;
}

TEST(StartupInIde, WithoutThePluginThePackageAloneLoads)
{
    TBdsResult r = RunIde(InstallFolder(L"brevanto-startup-alone", false), false);
    EXPECT_GE(r.LineIndex("package loaded: BrevantoStartup.bpl"), 0) << r.Transcript;
    EXPECT_EQ(r.CountContaining("Brevanto.dll"), 0) << r.Transcript;
    EXPECT_EQ(r.CountContaining("--- about:"), 0) << r.Transcript;
    EXPECT_EQ(r.CountContaining("failed"), 0) << r.Transcript;
    // The fix does not depend on the plug-in.
    EXPECT_GE(r.LineIndex("editor kernel initialized (line-end font not registered)"), 0) << r.Transcript;
}
