// "Debugger.FullExpandHostApp": a library project's host application given as a relative path was
// started relative to whatever the current directory was. TDebugKernel.CreateProcess is redirected
// (with a trampoline) to a replacement that passes the program file on as a full path when that
// names an existing file, and as given otherwise; every other argument passes unchanged.
#include "patches/debugger/DebuggerPatches.h"

#include "delphi/DebugKernel.h"
#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"
#include "registry/TrampolinePatch.h"

#include <windows.h>

namespace {

const wchar_t kPatchId[] = L"Debugger.FullExpandHostApp";
const wchar_t kIntegration[] = L"dbkdebugide140.bpl";
const char kCreateProcess[] =
    "@Debug@TDebugKernel@CreateProcess$qqrx47System@%DelphiInterface$t19Dbk@IDbkProcClntOps%uix20System@"
    "UnicodeString20System@UnicodeStringt3p15Dbk@DbkEnvBlockt3t4ui";

void* OrgCreateProcess = nullptr;

// The full path of Name when it names an existing file (not a folder), else nullptr. The result
// is a host string the caller releases.
wchar_t* FullPathOfExistingFile(const wchar_t* Name)
{
    if (!Name || !*Name) return nullptr;
    wchar_t Local[MAX_PATH];
    DWORD N = GetFullPathNameW(Name, MAX_PATH, Local, nullptr);
    wchar_t* Full = nullptr;
    if (N > 0 && N < MAX_PATH) {
        Rtl_UStrFromPWCharLen(&Full, Local, static_cast<int>(N));
    } else if (N >= MAX_PATH) {
        Rtl_UStrSetLength(&Full, static_cast<int>(N));
        DWORD M = GetFullPathNameW(Name, N, Full, nullptr);
        if (M == 0 || M >= N) Rtl_UStrClr(&Full);
        else Rtl_UStrSetLength(&Full, static_cast<int>(M));
    }
    if (!Full) return nullptr;
    DWORD Attributes = GetFileAttributesW(Full);
    if (Attributes == INVALID_FILE_ATTRIBUTES || (Attributes & FILE_ATTRIBUTE_DIRECTORY)) Rtl_UStrClr(&Full);
    return Full;
}

int CreateProcessFullPath(void* Self, void* ClntOps, uint32_t Flags, const wchar_t* ExeName, wchar_t* Arguments,
                          const wchar_t* Param5, void* Environment, const wchar_t* Param7, wchar_t* Param8,
                          uint32_t Param9)
{
    wchar_t* Full = nullptr;
    int Result = 0;
    HostTryFinally(
        [&] {
            Full = FullPathOfExistingFile(ExeName);
            Result = HostCall<TDebugKernelCreateProcess>(OrgCreateProcess, Self, ClntOps, Flags, Full ? Full : ExeName,
                                                         Arguments, Param5, Environment, Param7, Param8, Param9);
        },
        [&] { Rtl_UStrClr(&Full); });
    return Result;
}

constexpr TTrampolinePatch kPatch = {kPatchId, L"FullExpand HostApp", kIntegration, kCreateProcess,
                                     L"TDebugKernel.CreateProcess", &RegisterEntry<&CreateProcessFullPath>,
                                     &OrgCreateProcess};

const TPatchFinder kFinders[] = {TrampolineFinder<kPatch>()};

} // namespace

namespace DbkCreateProcessWithRelHostApp {

void Install() { InstallTrampolinePatch(kPatch); }

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() {}

} // namespace DbkCreateProcessWithRelHostApp
