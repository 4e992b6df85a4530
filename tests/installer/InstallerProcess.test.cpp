// The real BrevantoReg2010.exe, run as a child process against a seeded registry.
#include "InstallerFixture.h"
#include "delphi/Utf8.h"

#include <sddl.h>

namespace installer_test {
namespace {

// These begin with a backslash because they are appended directly to IdeKey(...).
const std::wstring Experts = L"\\Experts";
const std::wstring Known = L"\\Known IDE Packages";
const std::wstring Disabled = L"\\Disabled Packages";
const std::wstring Globals = L"\\Globals";

// Converts to UTF-8, which lets paths with non-ASCII characters be searched for in the installer's
// output.
std::string Narrow(const std::wstring& s) { return Utf8FromWide(s); }

// A file that cannot be read gives a zero time, which will not match the installer's stamp.
FILETIME LastWrite(const std::wstring& path) {
  FILETIME t = {};
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) t = data.ftLastWriteTime;
  return t;
}

// Adds the checks shared by the tests below. The two paths are functions because InstallDir is
// filled only in SetUp, after construction.
class InstallerRun : public InstallerTest {
protected:
  std::wstring Dll() const { return InstallDir + L"\\Brevanto.dll"; }
  std::wstring Bpl() const { return InstallDir + L"\\BrevantoStartup.bpl"; }

  // Serves both the install folder and the folder that "/extract" writes to, since the same files
  // are expected in each.
  void ExpectInstalledFiles(const std::wstring& dir) {
    for (auto* name : {L"\\Brevanto.dll", L"\\BrevantoStartup.bpl"}) {
      SCOPED_TRACE(Narrow(name));
      std::string expected = ReadFileRaw(BuildOutDir() + name);
      // ReadFileRaw gives an empty string for a missing file, so without this check two missing
      // files would pass as equal.
      ASSERT_FALSE(expected.empty());
      // Compared inside EXPECT_TRUE so that a difference does not print two whole binaries.
      EXPECT_TRUE(ReadFileRaw(dir + name) == expected) << "written file differs from the build's";
      FILETIME a = LastWrite(dir + name), b = LastWrite(InstallerExe);
      EXPECT_EQ(CompareFileTime(&a, &b), 0) << "the file should carry the installer's time stamp";
    }
    EXPECT_FALSE(FileExistsW(dir + L"\\BrevantoClr.dll"));  // this build carries no such resource
  }

  // The two entries are built the opposite way round: under "Experts" the plugin path is the data,
  // under "Known IDE Packages" the package path is the value's name.
  void ExpectRegistered(const std::wstring& key) {
    SCOPED_TRACE(Narrow(key));
    EXPECT_EQ(GetString(IdeKey(key) + Experts, L"Brevanto"), Dll());
    EXPECT_EQ(GetString(IdeKey(key) + Known, Bpl()), L"Brevanto Startup");
  }

  void ExpectNoTrace(const std::wstring& key) {
    SCOPED_TRACE(Narrow(key));
    EXPECT_FALSE(ValueExists(IdeKey(key) + Experts, L"Brevanto"));
    // Searches by data instead of by name, so a registration under some other path is found as
    // well.
    for (auto& [name, data] : Values(IdeKey(key) + Known)) EXPECT_NE(data, L"Brevanto Startup") << Narrow(name);
    EXPECT_FALSE(ValueExists(IdeKey(key) + Disabled, Bpl()));
  }
};

// Covers the whole effect of an install on a registry that already has content: foreign packages
// stay, older traces of our own package go, and a key of another IDE version is not touched.
TEST_F(InstallerRun, InstallWritesFilesAndRegistersEveryKey) {
  SeedDefaultIde();
  SeedIdeKey(L"Second");
  SeedIdeKey(L"Newer", L"15");
  const std::wstring known = IdeKey(L"BDS") + Known;
  SetString(known, L"$(BDS)\\bin\\A.bpl", L"Package A");
  // An expandable string with a percent sign would show it if the value were expanded or changed
  // its type on the way.
  SetString(known, L"$(BDS)\\bin\\B.bpl", L"%BDS%\\B", REG_EXPAND_SZ);
  SetDword(known, L"$(BDS)\\bin\\C.bpl", 3);
  // Both the path and the case of the text differ from what the installer writes, and it must
  // still be recognised as its own.
  SetString(known, L"D:\\old copy\\BrevantoStartup.bpl", L"brevanto startup");  // an older registration
  // An entry here for our package has to go, while the one for X.bpl has to stay.
  SetString(IdeKey(L"BDS") + Disabled, Bpl(), L"Brevanto Startup");
  SetString(IdeKey(L"BDS") + Disabled, L"$(BDS)\\bin\\X.bpl", L"X");
  const auto newerBefore = Snapshot(IdeKey(L"Newer"));
  const auto knownBefore = Snapshot(known);

  TChildRun run = RunInstaller(L"/install");
  ASSERT_EQ(run.ExitCode, 0u) << run.Output;
  ExpectInstalledFiles(InstallDir);
  ExpectRegistered(L"BDS");
  ExpectRegistered(L"Second");
  EXPECT_EQ(Snapshot(IdeKey(L"Newer")), newerBefore);

  // Every other package is back with its data and type; the stale copy is gone.
  auto knownAfter = Snapshot(known);
  // The count is unchanged because one value leaves and one arrives: the core package, A, B, C and
  // the old copy make 5 before, and the new registration takes the old copy's place.
  EXPECT_EQ(knownAfter.size(), knownBefore.size());
  for (auto& [name, value] : knownBefore) {
    if (name.find(L"old copy") != std::wstring::npos) {
      EXPECT_EQ(knownAfter.count(name), 0u) << "stale registration kept";
      continue;
    }
    // The pair holds type and bytes, so both must survive. A name that is gone yields an empty
    // pair here and fails the comparison.
    EXPECT_EQ(knownAfter[name], value) << Narrow(name);
  }
  EXPECT_FALSE(ValueExists(IdeKey(L"BDS") + Disabled, Bpl()));
  EXPECT_TRUE(ValueExists(IdeKey(L"BDS") + Disabled, L"$(BDS)\\bin\\X.bpl"));
}

// The second run spells the action differently and adds a key selection, yet must leave the same
// values as the first.
TEST_F(InstallerRun, InstallingTwiceLeavesOneStartupPackageValue) {
  SeedDefaultIde();
  SetString(IdeKey(L"BDS") + Known, L"$(BDS)\\bin\\A.bpl", L"Package A");
  ASSERT_EQ(RunInstaller(L"/install").ExitCode, 0u);
  auto once = Values(IdeKey(L"BDS") + Known);
  ASSERT_EQ(RunInstaller(L"--INSTALL /defaultregkey").ExitCode, 0u);
  auto twice = Values(IdeKey(L"BDS") + Known);
  EXPECT_EQ(twice, once);
  int ours = 0;
  // Each comparison adds 0 or 1, so the sum counts the values that carry our text.
  for (auto& [name, data] : twice) ours += data == L"Brevanto Startup";
  EXPECT_EQ(ours, 1);
  EXPECT_EQ(twice.size(), 3u);  // the seeded core package, A and ours
}

TEST_F(InstallerRun, SelectedKeyOnlyIsRegistered) {
  SeedDefaultIde();
  SeedIdeKey(L"Second");
  const auto bdsBefore = Snapshot(IdeKey(L"BDS"));
  // The inner quotes make "-r SECOND " one argument. The blanks around the name are trimmed and
  // its case is ignored, so it selects "Second".
  TChildRun run = RunInstaller(L"\"-r SECOND \" /install");
  ASSERT_EQ(run.ExitCode, 0u) << run.Output;
  ExpectRegistered(L"Second");
  // The whole key is compared, so any write to the unselected "BDS" would show.
  EXPECT_EQ(Snapshot(IdeKey(L"BDS")), bdsBefore);
}

// Switching the option on deletes both cache keys and stores the flag; switching it off removes
// the flag and leaves the caches alone.
TEST_F(InstallerRun, PackageCacheOptionBothWays) {
  SeedDefaultIde();
  const std::wstring bds = IdeKey(L"BDS");
  SetString(bds + L"\\Package Cache\\dclide140.bpl", L"Checksum", L"1");
  SetString(bds + L"\\Palette\\Cache\\Sub", L"V", L"1");
  // A neighbour of the palette cache, there to show that only "Cache" is deleted and not all of
  // "Palette".
  SetString(bds + L"\\Palette\\Tabs", L"V", L"kept");

  TChildRun on = RunInstaller(L"/O+DisablePackageCache /install");
  ASSERT_EQ(on.ExitCode, 0u) << on.Output;
  EXPECT_FALSE(KeyExists(bds + L"\\Package Cache"));
  EXPECT_FALSE(KeyExists(bds + L"\\Palette\\Cache"));
  EXPECT_EQ(GetString(bds + L"\\Palette\\Tabs", L"V"), L"kept");
  EXPECT_EQ(GetString(bds + Globals, L"BrevantoDisablePackageCache"), L"1");

  // The flag now read back at start-up turns the option on; switching it off removes the flag.
  SetString(bds + L"\\Package Cache", L"V", L"new");
  TChildRun off = RunInstaller(L"/install -o-disablepackagecache");
  ASSERT_EQ(off.ExitCode, 0u) << off.Output;
  // The value itself must be gone; a stored "0" would not pass.
  EXPECT_FALSE(ValueExists(bds + Globals, L"BrevantoDisablePackageCache"));
  EXPECT_EQ(GetString(bds + L"\\Package Cache", L"V"), L"new");
}

// Seeds traces that a plain install does not leave: a disabled package, a copy under an old path
// and an expert of someone else. The first two have to go and the last has to stay.
TEST_F(InstallerRun, UninstallRemovesFilesAndEveryRegistration) {
  SeedDefaultIde();
  SeedIdeKey(L"Second");
  ASSERT_EQ(RunInstaller(L"/install").ExitCode, 0u);
  SetString(IdeKey(L"Second") + Disabled, Bpl(), L"Brevanto Startup");
  SetString(IdeKey(L"BDS") + Known, L"D:\\old copy\\BrevantoStartup.bpl", L"Brevanto Startup");
  SetString(IdeKey(L"BDS") + Experts, L"Other", L"other.dll");
  // The managed part, as an installer that carries it leaves it; uninstall removes it too.
  const std::wstring clr = InstallDir + L"\\BrevantoClr.dll";
  WriteFileText(clr, "managed part");

  // Only "Second" is selected, yet every key of the list is cleaned.
  TChildRun run = RunInstaller(L"/RSecond /uninstall");
  ASSERT_EQ(run.ExitCode, 0u) << run.Output;
  EXPECT_FALSE(FileExistsW(Dll()));
  EXPECT_FALSE(FileExistsW(clr));
  EXPECT_FALSE(FileExistsW(Bpl()));
  // The folder itself goes too, once its files are deleted.
  EXPECT_FALSE(DirExistsW(InstallDir));
  ExpectNoTrace(L"BDS");
  ExpectNoTrace(L"Second");
  EXPECT_EQ(GetString(IdeKey(L"BDS") + Experts, L"Other"), L"other.dll");
  EXPECT_EQ(GetString(IdeKey(L"BDS") + Known, L"$(BDS)\\bin\\dclide140.bpl"), L"IDE Core Package");
}

// Files that are already gone are no error: the run still ends with 0 and cleans the registry.
TEST_F(InstallerRun, UninstallWithoutTheFolderStillRemovesTheRegistration) {
  SeedDefaultIde();
  ASSERT_EQ(RunInstaller(L"/install").ExitCode, 0u);
  RemoveTree(InstallDir);
  TChildRun run = RunInstaller(L"/uninstall");
  ASSERT_EQ(run.ExitCode, 0u) << run.Output;
  ExpectNoTrace(L"BDS");
}

// Takes away write access to one key so that deleting the value fails, then expects exit code 1, a
// message naming the value, and the value still in place.
TEST_F(InstallerRun, UninstallReportsARegistrationItCannotRemove) {
  SeedDefaultIde();
  ASSERT_EQ(RunInstaller(L"/install").ExitCode, 0u);
  // Only reading is allowed on the "Experts" key now.
  HKEY key;
  // WRITE_DAC is the right needed to replace the key's access list.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (IdeKey(L"BDS") + Experts).c_str(), 0, WRITE_DAC, &key), ERROR_SUCCESS);
  PSECURITY_DESCRIPTOR readOnly = nullptr;
  // The text describes a protected list that inherits nothing and grants everyone read access to
  // the key. The descriptor is allocated by the call and must be released with LocalFree.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KR;;;WD)", SDDL_REVISION_1, &readOnly,
                                                                   nullptr));
  ASSERT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, readOnly), ERROR_SUCCESS);
  RegCloseKey(key);
  LocalFree(readOnly);
  HKEY probe;
  // Where permissions are not enforced the uninstall would succeed, so the test first tries to
  // open the key for writing and skips itself if that works.
  LSTATUS writable = RegOpenKeyExW(HKEY_CURRENT_USER, (IdeKey(L"BDS") + Experts).c_str(), 0, KEY_SET_VALUE, &probe);
  if (writable == ERROR_SUCCESS) {
    RegCloseKey(probe);
    GTEST_SKIP() << "this registry does not enforce key permissions";
  }

  TChildRun run = RunInstaller(L"/uninstall");
  EXPECT_EQ(run.ExitCode, 1u);
  EXPECT_NE(run.Output.find("Cannot delete registry value 'Brevanto'"), std::string::npos) << run.Output;
  EXPECT_TRUE(ValueExists(IdeKey(L"BDS") + Experts, L"Brevanto"));
}

TEST_F(InstallerRun, UninstallStopsAtALockedPlugin) {
  SeedDefaultIde();
  ASSERT_EQ(RunInstaller(L"/install").ExitCode, 0u);
  // Taken after the install, so the later comparison proves that the failed uninstall removed no
  // registration. The files must therefore be dealt with before the registry.
  const auto before = Snapshot(L"Software\\CodeGear");
  // Sharing for reading only makes any attempt to delete the file fail while this handle is open.
  HANDLE lock = CreateFileW(Dll().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  TChildRun run = RunInstaller(L"/uninstall");
  // Released before the checks, so that TearDown can delete the file whatever they find.
  CloseHandle(lock);
  EXPECT_EQ(run.ExitCode, 1u);
  EXPECT_NE(run.Output.find("Cannot delete file: " + Narrow(Dll())), std::string::npos) << run.Output;
  EXPECT_EQ(Snapshot(L"Software\\CodeGear"), before);
  EXPECT_TRUE(FileExistsW(Bpl()));  // the files after the locked one stay
}

// Held open with delete sharing, the file accepts DeleteFileW and stays until the handle closes:
// that is no success, and the registry stays as it was, as with a locked file.
TEST_F(InstallerRun, UninstallReportsAFileThatStaysAfterItsDeletion) {
  SeedDefaultIde();
  ASSERT_EQ(RunInstaller(L"/install").ExitCode, 0u);
  const auto before = Snapshot(L"Software\\CodeGear");
  // Unlike the lock in the previous test, this handle also shares deletion, so the delete call
  // itself is accepted.
  HANDLE held = CreateFileW(Bpl().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  TChildRun run = RunInstaller(L"/uninstall");
  CloseHandle(held);
  EXPECT_EQ(run.ExitCode, 1u);
  EXPECT_NE(run.Output.find("Cannot delete file: " + Narrow(Bpl())), std::string::npos) << run.Output;
  // The run must not print a success message next to the error.
  EXPECT_EQ(run.Output.find("successfully"), std::string::npos) << run.Output;
  EXPECT_EQ(Snapshot(L"Software\\CodeGear"), before);
}

// Extraction goes to a "Files" folder beside the installer copy, and neither the registry nor the
// install folder may change.
TEST_F(InstallerRun, ExtractWritesFilesBesideTheInstallerOnly) {
  SeedDefaultIde();
  SeedIdeKey(L"Second");
  const auto before = Snapshot(L"Software\\CodeGear");
  TChildRun run = RunInstaller(L"/extract");
  ASSERT_EQ(run.ExitCode, 0u) << run.Output;
  ExpectInstalledFiles(ScenarioDir + L"\\Files");
  EXPECT_EQ(Snapshot(L"Software\\CodeGear"), before);
  EXPECT_FALSE(DirExistsW(InstallDir));
  EXPECT_TRUE(run.Output.empty()) << run.Output;  // no message
}

// Blocks the path near its top, so that none of the folders below "RAD Studio" can be made. The
// message still has to name the full install folder.
TEST_F(InstallerRun, InstallFailsWhenTheFolderCannotBeMade) {
  SeedDefaultIde();
  // A file where the "RAD Studio" folder belongs.
  std::wstring radStudio = InstallDir.substr(0, InstallDir.size() - std::wstring(L"\\7.0\\Experts").size());
  // A folder of that name has to be gone first, or the file could not be created in its place.
  RemoveTree(radStudio);
  WriteFileText(radStudio, "not a folder");
  TChildRun run = RunInstaller(L"/install");
  // Removed before the checks: SetUp clears only folders, so a file left here would make later
  // installs fail.
  DeleteFileW(radStudio.c_str());
  EXPECT_EQ(run.ExitCode, 1u);
  EXPECT_NE(run.Output.find("Cannot create directory: " + Narrow(InstallDir)), std::string::npos) << run.Output;
  EXPECT_FALSE(ValueExists(IdeKey(L"BDS") + Experts, L"Brevanto"));
}

// Here the parent folders exist and only the last part of the path is taken by a file, so the
// installer has to notice that what exists is not a folder.
TEST_F(InstallerRun, InstallFailsWhenAFileStandsWhereTheFolderBelongs) {
  SeedDefaultIde();
  RemoveTree(InstallDir);
  MakeDirs(InstallDir.substr(0, InstallDir.size() - std::wstring(L"\\Experts").size()));
  WriteFileText(InstallDir, "not a folder");
  TChildRun run = RunInstaller(L"/install");
  DeleteFileW(InstallDir.c_str());
  EXPECT_EQ(run.ExitCode, 1u);
  EXPECT_NE(run.Output.find("Cannot create directory: " + Narrow(InstallDir)), std::string::npos) << run.Output;
  // The run must stop at the folder and not go on to fail at the first file inside it.
  EXPECT_EQ(run.Output.find("Cannot create file"), std::string::npos) << run.Output;
  EXPECT_FALSE(ValueExists(IdeKey(L"BDS") + Experts, L"Brevanto"));
}

// A key selection or an option alone asks for the window; without a display that cannot open,
// and the installer says so instead of ending without a word.
TEST_F(InstallerRun, NoDisplaySaysTheWindowCannotOpen) {
  SeedDefaultIde();
  // Neither argument names an action, so both lead to the window.
  for (const wchar_t* args : {L"/RBDS", L"-o-disablepackagecache"}) {
    SCOPED_TRACE(Narrow(args));
    TChildRun run = RunInstaller(args);
    EXPECT_EQ(run.ExitCode, 1u);
    EXPECT_NE(run.Output.find("Cannot open the installer window"), std::string::npos) << run.Output;
  }
}

// Each row holds "/install" or another action next to the mistake, to prove that a valid action is
// not carried out once the command line is wrong. "/Rnosuchkey" is well formed but selects
// nothing, and this must end in an error instead of falling back to all keys.
TEST_F(InstallerRun, CommandLineErrorsAreShownAndNothingIsDone) {
  SeedDefaultIde();
  struct TCase {
    std::wstring Args;
    std::string Message;
    DWORD ExitCode;
  } cases[] = {
      {L"/install /uninstall", "Command line option error:\r\n\r\n/UNINSTALL can't be used with /INSTALL ", 2},
      {L"/uninstall /install", "Command line option error:\r\n\r\n/INSTALL can't be used with /UNINSTALL ", 2},
      {L"/install /extract", "Command line option error:\r\n\r\n/EXTRACT can't be used with /INSTALL /UNINSTALL ", 2},
      {L"/install /O*DisablePackageCache", "Invalid option: \"/O*DisablePackageCache\"", 2},
      {L"/install /O+Unknown", "Unknown option: \"/O+Unknown\"", 2},
      {L"/install /frobnicate", "Unknown command line parameter \"/frobnicate\"", 2},
      {L"/install /Rnosuchkey", "No RAD Studio registry key selected", 2},
  };
  // Taken once for all rows, since none of them may change anything.
  const auto before = Snapshot(L"Software\\CodeGear");
  for (auto& c : cases) {
    SCOPED_TRACE(Narrow(c.Args));
    TChildRun run = RunInstaller(c.Args);
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    EXPECT_NE(run.Output.find(c.Message), std::string::npos) << run.Output;
    EXPECT_EQ(Snapshot(L"Software\\CodeGear"), before);
    EXPECT_FALSE(DirExistsW(InstallDir));
  }
}

// Help wins even after "/install": the text is printed, the exit code is 0 and nothing gets
// installed.
TEST_F(InstallerRun, HelpIsShownAndEndsProcessing) {
  SeedDefaultIde();
  // The output is compared exactly. It ends with a line break after the last option, which the
  // text from HelpText() does not have.
  const std::string help =
      "/INSTALL      \t--install      \tInstall Brevanto\r\n"
      "/UNINSTALL    \t--uninstall    \tUninstall Brevanto\r\n"
      "/EXTRACT      \t--extract      \tExtract the files without installation\r\n"
      "/DEFAULTREGKEY\t--defaultregkey\tAuto select default regkey\r\n"
      "/R<regkey>    \t-r<regkey>     \tAuto select regkey\r\n"
      "/O+<option>   \t-o+<option>    \tSet option\r\n"
      "/O-<option>   \t-o-<option>    \tUnset option\r\n"
      "\r\nOptions:\r\n  DudiroziVizudUrov\r\n  DisablePackageCache\r\n";
  for (auto* args : {L"/?", L"--help", L"/install -h"}) {
    SCOPED_TRACE(Narrow(args));
    TChildRun run = RunInstaller(args);
    EXPECT_EQ(run.ExitCode, 0u);
    EXPECT_EQ(run.Output, help);
    EXPECT_FALSE(ValueExists(IdeKey(L"BDS") + Experts, L"Brevanto"));
    EXPECT_FALSE(DirExistsW(InstallDir));
  }
}

// "BDS" has the right version but neither RootDir nor App, so no IDE root can be found, and the
// run ends although "Second" is listed as well.
TEST_F(InstallerRun, NoValidDefaultKeyEndsBeforeTheCommandLine) {
  SeedIdeKey(L"BDS");  // no RootDir, no App
  SeedIdeKey(L"Second");
  TChildRun run = RunInstaller(L"/install");
  // A code of its own: failed actions end with 1 and command-line errors with 2.
  EXPECT_EQ(run.ExitCode, 3u);
  EXPECT_NE(run.Output.find("HKCU\\Software\\CodeGear\\BDS\\7.0 does not have a valid RootDir entry."),
            std::string::npos)
      << run.Output;
  EXPECT_FALSE(ValueExists(IdeKey(L"Second") + Experts, L"Brevanto"));
  EXPECT_FALSE(DirExistsW(InstallDir));
}

}  // namespace
}  // namespace installer_test
