// The unit table of BrevantoTest.dll, a test build of the plug-in: the registry and one synthetic
// patch unit whose installers register patches with known outcomes, so the wizard entry's about-box
// entry and warning can be checked exactly in the stand-in IDE. Never part of Brevanto.dll.
//
// "BrevantoTest.Scenario" (read at load) picks the installers:
//   (unset)  one patch at load and two deferred ones applied, one ignored, one left failed; an
//            installer queued while the queue runs; a C++ installer
//   clean    as above, but nothing fails
//   raise    an installer raises (marks a patch it never registered); a later one must not run
// "BrevantoTest.FinalizeLog", when set, names a file the unit's finalization appends one line to:
// "finalized, process ending" or "finalized, unloaded".
#include "registry/PatchRegistry.h"
#include "registry/UnitTable.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace {

std::wstring g_scenario;

void InstallLate()
{
    // Queued while the deferred queue runs: must never run.
    MessageBoxW(nullptr, L"late installer ran", L"BrevantoTest", MB_OK);
}

void InstallDeferred()
{
    if (!RegisterPatch(L"Test.Deferred", L"Test deferred patch")) return;
    AddDeferredInstaller(&InstallLate);
    SetPatchApplied(L"Test.Deferred");
}

void InstallMissingTarget()
{
    if (!RegisterPatch(L"Test.Failed", L"Test patch without its target")) return;
    if (g_scenario == L"clean") SetPatchApplied(L"Test.Failed");
    // otherwise its target "was not found": the patch stays failed
}

void InstallRaising()
{
    SetPatchApplied(L"Test.NeverRegistered");  // a patch's programming error: raises
}

void InstallIgnored()
{
    if (RegisterPatch(L"Test.Ignored", L"Test patch the host does not need")) SetPatchIgnored(L"Test.Ignored");
}

void InstallCpp()
{
    if (RegisterPatch(L"bcc.TestCpp", L"Test C++ compiler patch", true)) SetPatchApplied(L"bcc.TestCpp");
}

}  // namespace

namespace SyntheticPatches {

void Initialize()
{
    wchar_t buf[64] = {};
    DWORD n = GetEnvironmentVariableW(L"BrevantoTest.Scenario", buf, 64);
    g_scenario = n < 64 ? std::wstring(buf, n) : std::wstring();

    if (RegisterPatch(L"Test.AtLoad", L"Test patch installed at load")) SetPatchApplied(L"Test.AtLoad");
    AddDeferredInstaller(&InstallDeferred);
    AddDeferredInstaller(&InstallMissingTarget);
    if (g_scenario == L"raise") AddDeferredInstaller(&InstallRaising);
    AddDeferredInstaller(&InstallIgnored);
    AddCppInstaller(&InstallCpp);
}

void Finalize()
{
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(L"BrevantoTest.FinalizeLog", path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    HANDLE f = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    const char* line = ProcessEnding() ? "finalized, process ending\r\n" : "finalized, unloaded\r\n";
    DWORD written = 0;
    WriteFile(f, line, static_cast<DWORD>(strlen(line)), &written, nullptr);
    CloseHandle(f);
}

}  // namespace SyntheticPatches

namespace {
const TUnitEntry kUnits[] = {
    {L"PatchRegistry", &PatchRegistry::Initialize, &PatchRegistry::Finalize},
    {L"SyntheticPatches", &SyntheticPatches::Initialize, &SyntheticPatches::Finalize},
};
}  // namespace

const TUnitEntry* GetUnitTable(std::size_t& count)
{
    count = sizeof kUnits / sizeof kUnits[0];
    return kUnits;
}
