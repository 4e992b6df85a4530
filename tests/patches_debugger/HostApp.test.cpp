// "Debugger.FullExpandHostApp" on the stand-in dbkdebugide140.bpl: a relative program file that
// exists reaches TDebugKernel.CreateProcess as a full path; one that does not, as given; every
// other argument and the result unchanged.
#include "tests/support/PatchFixture.h"

#include "delphi/DebugKernel.h"
#include "delphi/HostCall.h"
#include "patches/debugger/DebuggerPatches.h"
#include "tests/support/BdsRunner.h"
#include "tests/support/CodeSites.h"
#include "tests/patches_debugger/ExportName.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

const wchar_t kIntegration[] = L"dbkdebugide140.bpl";
// The exact exported name, used both to find the entry point and to find the bytes of the name
// that the failure case breaks.
const char kCreateProcess[] =
    "@Debug@TDebugKernel@CreateProcess$qqrx47System@%DelphiInterface$t19Dbk@IDbkProcClntOps%uix20System@"
    "UnicodeString20System@UnicodeStringt3p15Dbk@DbkEnvBlockt3t4ui";

struct TCall {
    int Result;
    std::wstring ExeName;
};

// Makes one call through the exported entry, so the same helper serves before and after
// installation. Only ExeName varies; the 40 and the 2 passed here reappear in the expected result.
// The name received is copied into a wstring, so a later call cannot change an earlier record.
TCall Create(const wchar_t* ExeName)
{
    void* Entry = ModuleExport(kIntegration, kCreateProcess);
    std::wstring Args = L"-run";
    TCall R;
    R.Result = HostCall<TDebugKernelCreateProcess>(Entry, nullptr, nullptr, 40u, ExeName, Args.data(), L"p5", nullptr,
                                                   L"p7", nullptr, 2u);
    R.ExeName = StandIn<const wchar_t* (*)()>(kIntegration, "StandInLastExeName")();
    return R;
}

} // namespace

TEST(FullExpandHostApp, RelativeHostAppBecomesFullPath)
{
    HMODULE M = LoadStandIn(kIntegration);
    ASSERT_NE(M, nullptr);
    wchar_t Saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, Saved);
    // Relative names resolve against the current directory, so it has to be the folder holding
    // Debuggee.exe. The old one is put back at the end for the tests that follow.
    ASSERT_TRUE(SetCurrentDirectoryW(IdeBinDir().c_str()));
    const std::wstring Full = IdeModule(L"Debuggee.exe");
    wchar_t Expanded[MAX_PATH];
    GetFullPathNameW(L"Debuggee.exe", MAX_PATH, Expanded, nullptr);

    // Both spellings of the existing file must reach one full path. The directory ".", the empty
    // name and the missing file stay as given, and a path that is already full is unchanged.
    struct { const wchar_t* Given; std::wstring Patched; } Cases[] = {
        {L"Debuggee.exe", Expanded}, {L".\\Debuggee.exe", Expanded}, {L"Missing.exe", L"Missing.exe"},
        {L"", L""}, {L".", L"."}, {Full.c_str(), Full}};
    std::vector<TCall> Host;
    for (const auto& C : Cases) {
        Host.push_back(Create(C.Given));
        EXPECT_EQ(Host.back().ExeName, C.Given);
        EXPECT_EQ(Host.back().Result, 40 + 2 + 4);
    }

    {
        ResetRegistry();
        // The entry is fetched before the break, since a look-up by the damaged name would no
        // longer find it.
        auto* Entry = static_cast<uint8_t*>(ModuleExport(kIntegration, kCreateProcess));
        TCodeSnapshot Before(Entry, 16);
        {
            // One changed byte inside the export's name makes the patch's own look-up fail, while
            // the routine's code stays intact. The inner scope ends the damage before the checks.
            TBrokenByte Break(ExportNameInImage(M, kCreateProcess) + 12);
            DbkCreateProcessWithRelHostApp::Install();
        }
        EXPECT_TRUE(Before.Unchanged());
        EXPECT_EQ(PatchState(L"Debugger.FullExpandHostApp"), "failed ");
    }

    ResetRegistry();
    DbkCreateProcessWithRelHostApp::Install();
    EXPECT_EQ(PatchState(L"Debugger.FullExpandHostApp"), "applied");
    // Results are compared with the host's call of the same index, so the substituted path must
    // not disturb the other arguments.
    for (size_t I = 0; I < sizeof Cases / sizeof Cases[0]; ++I) {
        TCall Ours = Create(Cases[I].Given);
        EXPECT_EQ(Ours.ExeName, Cases[I].Patched) << I;
        EXPECT_EQ(Ours.Result, Host[I].Result) << I;
    }
    SetCurrentDirectoryW(Saved);
}
