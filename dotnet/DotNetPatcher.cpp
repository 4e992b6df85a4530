// "IDE.DotNetPatches": rewrites method bodies of the IDE's managed assembly Borland.Studio.Delphi.dll
// from the IL patch script carried as the resource "DotNetPatcherIL".
//
// The assembly is loaded by the IDE itself, some time after the plug-in. The patch therefore sits
// in the run-time library's RegisterComponentsProc: at the first component registration at which
// the assembly is loaded, every retained script entry is applied once, each body found by its
// unpatched bytes (and the header in front of them), each rewritten as one transaction.
#include "dotnet/DotNetPatcher.h"

#include "delphi/ComponentRegistration.h"
#include "delphi/Utf8.h"
#include "dotnet/ILMethodPatch.h"
#include "dotnet/ILScriptResource.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"
#include "dotnet/DotNetTesting.h"
#include "registry/UnitTable.h"

#include <windows.h>

#include <new>

namespace {

const wchar_t kPatchId[] = L"IDE.DotNetPatches";
const wchar_t kAssembly[] = L"Borland.Studio.Delphi.dll";

TRegisterComponentsProc* ProcVar = nullptr; // rtl140's RegisterComponentsProc
TRegisterComponentsProc SavedProc = nullptr;
bool Attempted = false;

HOST_REGISTER void RegisterComponentsHook(const wchar_t* Page, void* const* Classes, int High);

struct TDotNetTargets {
    TRegisterComponentsProc* ProcVar;
};

// Reads only: the procedure variable, a data export of rtl140.
bool FindTargets(TFindContext& Ctx, TDotNetTargets& T)
{
    HMODULE Rtl = Ctx.Need(Ctx.Module(kClassesModule), L"rtl140.bpl");
    if (!Rtl) return false;
    T.ProcVar = Ctx.Need(reinterpret_cast<TRegisterComponentsProc*>(GetProcAddress(Rtl, kRegisterComponentsProcName)),
                         L"Classes.RegisterComponentsProc");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TDotNetTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

void DebugLine(const std::wstring& Text) { OutputDebugStringW(Text.c_str()); }

// The readable region that holds P: its base and size.
bool RegionOf(const void* P, const uint8_t*& Base, size_t& Size)
{
    MEMORY_BASIC_INFORMATION Info{};
    if (!VirtualQuery(P, &Info, sizeof Info) || Info.State != MEM_COMMIT) return false;
    Base = static_cast<const uint8_t*>(Info.BaseAddress);
    Size = Info.RegionSize;
    return true;
}

} // namespace

uint8_t* FindMethodBody(HMODULE Module, const TMethodPatch& Entry, size_t& Available)
{
    const std::vector<int16_t> Pattern = BuildSearchPattern(Entry);
    const uint32_t U = UnpatchedSize(Entry);
    const bool HasSection = Entry.HasOriginalClauses();
    auto* X = static_cast<uint8_t*>(FindMethodPtr(Module, Pattern, 0));
    while (X) {
        const uint8_t* Base = nullptr;
        size_t Size = 0;
        if (RegionOf(X, Base, Size) && BodyHeaderFits(Base, Size, size_t(X - Base), U, HasSection)) {
            Available = Size - size_t(X - Base);
            return X;
        }
        X = static_cast<uint8_t*>(FindMethodPtr(X + 1, Pattern, 0));
    }
    return nullptr;
}

bool ApplyPatch(TMethodPatch& Entry, uint8_t* Code, size_t Available)
{
    std::vector<uint8_t> Span;
    if (!ComposePatch(Entry, Code, Available, Span)) return false;
    if (Span.empty()) return true;
    // One copy of the whole span: the engine's write changes the protection and puts it back.
    TPatchWrites W;
    W.Bytes(Code, Span.data(), Span.size());
    return W.Commit();
}

void ApplyScript(HMODULE Module, TMethodPatches& Script)
{
    std::wstring Failed; // "<name>: <message>" of the entry that stopped the run
    std::vector<std::wstring> Unapplied;
    size_t I = 0;
    try {
        for (; I < Script.Items.size(); ++I) {
            TMethodPatch& Entry = *Script.Items[I];
            size_t Available = 0;
            uint8_t* Code = FindMethodBody(Module, Entry, Available);
            if (Code && ApplyPatch(Entry, Code, Available))
                DebugLine(L"Brevanto patch installed: " + Entry.PatchName);
            else
                Unapplied.push_back(Entry.PatchName);
        }
    } catch (const std::exception& E) {
        Failed = Script.Items[I]->PatchName + L": " + WideFromUtf8(E.what());
        for (; I < Script.Items.size(); ++I) Unapplied.push_back(Script.Items[I]->PatchName);
    }
    if (!Failed.empty()) DebugLine(L"Brevanto patch failed: " + Failed);
    for (const std::wstring& Name : Unapplied) DebugLine(L"Brevanto patch not applied: " + Name);
}

void ApplyManagedPatches()
{
    HMODULE Module = GetModuleHandleW(kAssembly);
    if (!Module) return;
    Attempted = true;
    try {
        TMethodPatches Script = LoadMethodPatches(kScriptResourceName);
        ApplyScript(Module, Script);
    } catch (const std::exception& E) {
        DebugLine(L"Brevanto patch failed: " + std::wstring(kScriptResourceName) + L": " + WideFromUtf8(E.what()));
    }
}

namespace {

HOST_REGISTER void RegisterComponentsHook(const wchar_t* Page, void* const* Classes, int High)
{
    if (SavedProc) SavedProc(Page, Classes, High);
    if (!Attempted) {
        // Nothing of ours may fail the registration of the package that called.
        try {
            ApplyManagedPatches();
        } catch (...) {
            Attempted = true;
        }
    }
    if (Attempted && ProcVar && *ProcVar == &RegisterComponentsHook) *ProcVar = SavedProc;
}

} // namespace

namespace DotNetPatcher {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Borland.Studio.Delphi.dll patches")) return;
    TProcessModules Ctx;
    TDotNetTargets T{};
    if (!FindTargets(Ctx, T)) return;

    const TRegisterComponentsProc Previous = *T.ProcVar;
    const TRegisterComponentsProc Hook = &RegisterComponentsHook;
    TPatchWrites W;
    W.Bytes(T.ProcVar, &Hook, sizeof Hook);
    ProcVar = T.ProcVar;
    SavedProc = Previous;
    if (!CommitPatch(kPatchId, W)) ProcVar = nullptr;
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }

void Finalize()
{
    // At process end rtl140 may be gone already; its variable then needs nothing.
    if (ProcessEnding() || !ProcVar) return;
    if (*ProcVar == &RegisterComponentsHook) *ProcVar = SavedProc;
    ProcVar = nullptr;
}

} // namespace DotNetPatcher

namespace DotNetPatcherTesting {

bool Attempted() { return ::Attempted; }
void Reset()
{
    ::Attempted = false;
    ::ProcVar = nullptr;
    ::SavedProc = nullptr;
}

} // namespace DotNetPatcherTesting
