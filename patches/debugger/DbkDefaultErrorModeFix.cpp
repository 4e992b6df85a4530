// "Debugger.ErrorMode": the debugger starts programs with the IDE's error mode, so a debugged
// program inherits the IDE's suppressed error boxes. The kernel's and the integration's import
// cells of CreateProcessW are pointed at a routine that adds CREATE_DEFAULT_ERROR_MODE.
// Both modules' cells change in one transaction: applied only when every cell changed.
#include "patches/debugger/DebuggerPatches.h"

#include "engine/IDEHooks.h"
#include "engine/ImportHooking.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <vector>

namespace {

const wchar_t kPatchId[] = L"Debugger.ErrorMode";
const wchar_t kKernel[] = L"bordbk140N.dll";
const wchar_t kIntegration[] = L"dbkdebugide140.bpl";

using TCreateProcessW = decltype(&CreateProcessW);
TCreateProcessW OrgCreateProcessW = nullptr;

BOOL WINAPI CreateProcessDefaultErrorMode(LPCWSTR Application, LPWSTR CommandLine, LPSECURITY_ATTRIBUTES Process,
                                          LPSECURITY_ATTRIBUTES Thread, BOOL Inherit, DWORD Flags, LPVOID Environment,
                                          LPCWSTR Directory, LPSTARTUPINFOW Startup, LPPROCESS_INFORMATION Info)
{
    return OrgCreateProcessW(Application, CommandLine, Process, Thread, Inherit, Flags | CREATE_DEFAULT_ERROR_MODE,
                             Environment, Directory, Startup, Info);
}

struct TErrorModeTargets {
    void* CreateProcess;
    std::vector<void**> Cells; // both modules' cells
};

bool FindTargets(TFindContext& Ctx, TErrorModeTargets& T)
{
    HMODULE Kernel = Ctx.Need(Ctx.Module(kKernel), kKernel);
    HMODULE Integration = Ctx.Need(Ctx.Module(kIntegration), kIntegration);
    HMODULE System = Ctx.Need(Ctx.Module(L"kernel32.dll"), L"kernel32.dll");
    if (System) T.CreateProcess = Ctx.Need(reinterpret_cast<void*>(GetProcAddress(System, "CreateProcessW")),
                                           L"CreateProcessW");
    if (!T.CreateProcess) return Ctx.Complete();
    const struct { HMODULE Module; const wchar_t* Anchor; } Importers[] = {
        {Kernel, L"bordbk140N.dll import of CreateProcessW"},
        {Integration, L"dbkdebugide140.bpl import of CreateProcessW"}};
    for (const auto& I : Importers) {
        if (!I.Module) continue;
        std::vector<void**> Cells = FindDllImportCells(I.Module, L"kernel32.dll", T.CreateProcess);
        Ctx.Need(!Cells.empty(), I.Anchor);
        T.Cells.insert(T.Cells.end(), Cells.begin(), Cells.end());
    }
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TErrorModeTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

namespace DbkDefaultErrorModeFix {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Use default error mode for CreateProcess")) return;
    LoadIdeModule(kKernel); // the reference stays: its import table is changed for good
    TProcessModules Ctx;
    TErrorModeTargets T{};
    if (!FindTargets(Ctx, T)) return;
    OrgCreateProcessW = reinterpret_cast<TCreateProcessW>(T.CreateProcess);
    TPatchWrites W;
    for (void** Cell : T.Cells) W.Pointer(Cell, ProcPtr(&CreateProcessDefaultErrorMode), TWriteKind::ImportCell);
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() {}

} // namespace DbkDefaultErrorModeFix
