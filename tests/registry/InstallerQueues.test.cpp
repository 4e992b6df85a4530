// The installer queues: order, the wizard-initialized flag, installers queued while the queue runs,
// an installer that raises, and the C++ installers' module condition.
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Installers are plain function pointers and carry no state, so they report through this log.
std::vector<std::string> g_log;

class Queues : public ::testing::Test {
protected:
    // The patch list and the queues are global to the process, so each test first drops what an
    // earlier one left. A null value deletes the variable, which keeps a setting of the
    // developer's machine from disabling patches here.
    void SetUp() override
    {
        ReleasePatchList();
        ReleaseInstallerQueues();
        SetEnvironmentVariableW(L"Brevanto.DisabledPatches", nullptr);
        g_log.clear();
    }
};

void Second() { g_log.push_back("second"); }
void Late() { g_log.push_back("late"); }
void First()
{
    // Records the flag as seen from inside the run, which shows that it is set before the first
    // installer is called and not after the last.
    g_log.push_back(IsWizardInitialized() ? "first (wizard initialized)" : "first");
    AddDeferredInstaller(&Late);  // queued while the queue runs: never run
}
void Raises()
{
    g_log.push_back("raises");
    throw std::runtime_error("installer failed");
}
// Marks the patch applied only if the registration was accepted, so the report tells a refused
// registration from a successful one.
void Cpp()
{
    g_log.push_back("cpp");
    if (RegisterPatch(L"bcc.stricmp", L"stricmp", true)) SetPatchApplied(L"bcc.stricmp");
}

TEST_F(Queues, RunsInOrderOnceAndNotWhatIsQueuedMeanwhile)
{
    AddDeferredInstaller(&First);
    AddDeferredInstaller(&Second);
    EXPECT_FALSE(IsWizardInitialized());
    RunDeferredInstallers();
    EXPECT_TRUE(IsWizardInitialized());
    EXPECT_EQ(g_log, (std::vector<std::string>{"first (wizard initialized)", "second"}));
    g_log.clear();
    RunDeferredInstallers();  // the queue was freed after it ran
    EXPECT_TRUE(g_log.empty());
}

TEST_F(Queues, AnInstallerThatRaisesStopsTheRun)
{
    AddDeferredInstaller(&Second);
    AddDeferredInstaller(&Raises);
    AddDeferredInstaller(&Late);
    AddCppInstaller(&Cpp);
    // The exception reaches the caller unchanged. Late and the C++ installer stay out of the log,
    // and the initialized flag remains set although the run was cut short.
    EXPECT_THROW(RunDeferredInstallers(), std::runtime_error);
    EXPECT_EQ(g_log, (std::vector<std::string>{"second", "raises"}));
    EXPECT_TRUE(IsWizardInitialized());
}

TEST_F(Queues, CppInstallersReRegisterReinstallablePatches)
{
    // The third argument lets the same id be registered again: Cpp registers bcc.stricmp a second
    // time and marks it applied. IDE.Kept has no installer here, so it is reported as failed. The
    // direct call to RunCppInstallers needs no bccide.dll.
    ASSERT_TRUE(RegisterPatch(L"bcc.stricmp", L"stricmp", true));
    ASSERT_TRUE(RegisterPatch(L"IDE.Kept", L"kept"));
    AddCppInstaller(&Cpp);
    RunCppInstallers();
    EXPECT_EQ(g_log, (std::vector<std::string>{"cpp"}));
    EXPECT_EQ(GetPatchReport(false), L"applied: stricmp [bcc.stricmp]\r\nfailed : kept [IDE.Kept]");
}

// A folder holding copies of the fixture module under host names; modules loaded from it are
// freed at the end.
class ModuleFolder {
public:
    ModuleFolder()
    {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        static int serial = 0;
        // The serial number keeps two folders apart when one test creates both within the same
        // clock tick. The trailing backslash lets file names be appended directly.
        dir_ = std::wstring(tmp) + L"brevanto-registry-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(++serial) + L"\\";
        CreateDirectoryW(dir_.c_str(), nullptr);
    }
    ~ModuleFolder()
    {
        // Each successful load adds a reference, so modules are freed until the name is no longer
        // found. This comes first because Windows will not delete a loaded DLL, and the folder
        // must be empty before it can be removed.
        for (const wchar_t* name : {L"comp32x.dll", L"bccide.dll"})
            while (HMODULE h = GetModuleHandleW(name)) FreeLibrary(h);
        for (const std::wstring& f : files_) DeleteFileW(f.c_str());
        RemoveDirectoryW(dir_.c_str());
    }
    const std::wstring& Dir() const { return dir_; }
    bool Put(const std::wstring& dir, const wchar_t* name)
    {
        std::wstring to = dir + name;
        // Noted before the copy, so cleanup also covers a copy that failed partway.
        files_.push_back(to);
        return CopyFileW(FixturePath().c_str(), to.c_str(), FALSE) != 0;
    }
    // The fixture is expected beside the test executable: the + 1 keeps the backslash, so
    // C:\t\x.exe gives C:\t\registry_fixture.dll.
    static std::wstring FixturePath()
    {
        wchar_t exe[MAX_PATH];
        DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
        std::wstring path(exe, n);
        return path.substr(0, path.find_last_of(L'\\') + 1) + L"registry_fixture.dll";
    }

private:
    std::wstring dir_;
    std::vector<std::wstring> files_;
};

std::wstring ModulePath(HMODULE h)
{
    wchar_t buf[MAX_PATH];
    DWORD n = GetModuleFileNameW(h, buf, MAX_PATH);
    return std::wstring(buf, n);
}

TEST_F(Queues, CppInstallersRunOnlyWithTheCppPersonality)
{
    // A bccide.dll left loaded by another test would satisfy the condition and defeat the first
    // half of this test.
    ASSERT_EQ(GetModuleHandleW(L"bccide.dll"), nullptr);
    ModuleFolder folder;
    ASSERT_TRUE(folder.Put(folder.Dir(), L"bccide.dll"));
    ASSERT_TRUE(folder.Put(folder.Dir(), L"comp32x.dll"));

    // bccide.dll not loaded: present on disk is not enough, nothing is loaded for it.
    AddCppInstaller(&Cpp);
    RunDeferredInstallers();
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(GetModuleHandleW(L"bccide.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleW(L"comp32x.dll"), nullptr);
    EXPECT_FALSE(IsPatchRegistered(L"bcc.stricmp"));

    // bccide.dll loaded, comp32x.dll loadable from its folder: loaded from there, installers run.
    ReleaseInstallerQueues();
    // Loaded by full path, so the module's own folder is the one that also holds comp32x.dll. The
    // queues were released above to allow a second run.
    ASSERT_NE(LoadLibraryW((folder.Dir() + L"bccide.dll").c_str()), nullptr);
    AddCppInstaller(&Cpp);
    RunDeferredInstallers();
    EXPECT_EQ(g_log, (std::vector<std::string>{"cpp"}));
    HMODULE comp = GetModuleHandleW(L"comp32x.dll");
    ASSERT_NE(comp, nullptr);
    // Compares full paths without regard to case, which shows which copy was loaded and not merely
    // that one was.
    EXPECT_EQ(CompareStringOrdinal(ModulePath(comp).c_str(), -1, (folder.Dir() + L"comp32x.dll").c_str(), -1, TRUE),
              CSTR_EQUAL);
    EXPECT_EQ(GetPatchReport(false), L"applied: stricmp [bcc.stricmp]");
}

TEST_F(Queues, Comp32xIsNotTakenFromTheCurrentDirectory)
{
    ModuleFolder ide, project;
    std::wstring projectDir = project.Dir();
    ASSERT_TRUE(ide.Put(ide.Dir(), L"bccide.dll"));
    ASSERT_TRUE(project.Put(projectDir, L"comp32x.dll"));  // planted next to a project, not in the IDE
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    // The current directory is part of the normal Windows search for a DLL given by bare name, so
    // such a load would find the planted copy.
    ASSERT_TRUE(SetCurrentDirectoryW(projectDir.c_str()));
    ASSERT_NE(LoadLibraryW((ide.Dir() + L"bccide.dll").c_str()), nullptr);

    AddCppInstaller(&Cpp);
    RunDeferredInstallers();
    // Restored before the checks and before the folders are destroyed, because Windows cannot
    // remove a directory that is still the current one.
    SetCurrentDirectoryW(cwd);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(GetModuleHandleW(L"comp32x.dll"), nullptr);
    EXPECT_FALSE(IsPatchRegistered(L"bcc.stricmp"));
}

}  // namespace
