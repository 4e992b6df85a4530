// "RTL.AnsiCompareFileName": AnsiCompareFileName and SameFileName compare ordinally, ignoring case,
// instead of lower-casing both names and comparing them by locale (restored at finalization).
// "IDE.Compiler.SameFileName": the compiler's file-name callback in coreide140, which upper-cases
// both names and compares them, goes to the same SameFileName replacement (permanent); it is
// registered only when the first patch installed.
#include "patches/rtl/HostResult.h"
#include "patches/rtl/RtlPatches.h"

#include "delphi/RtlStringExports.h"
#include "engine/Hooking.h"
#include "engine/PatchWrites.h"
#include "engine/Signatures.h"
#include "registry/PatchRegistry.h"

using hostresult::Chars;
using hostresult::Len;

namespace {

const wchar_t kFileNameId[] = L"RTL.AnsiCompareFileName";
const wchar_t kCompilerId[] = L"IDE.Compiler.SameFileName";

// push ebp; mov ebp,esp; add esp,-16; push ebx; xor ecx,ecx; two temporaries cleared; S2, S1 kept;
// try (push handler; fs:[0]); UpperCase(S2); push; UpperCase(S1); pop edx; compare; test; sete bl
const int16_t kCompilerCallback[] = {
    0x55, 0x8B, 0xEC, 0x83, 0xC4, 0xF0, 0x53, 0x33, 0xC9, 0x89, 0x4D, 0xF4, 0x89, 0x4D, 0xF0,
    0x89, 0x55, 0xF8, 0x89, 0x45, 0xFC, 0x33, 0xC0, 0x55, 0x68, SigAny, SigAny, SigAny, SigAny, 0x64,
    0xFF, 0x30, 0x64, 0x89, 0x20, 0x8D, 0x55, 0xF4, 0x8B, 0x45, 0xF8, 0xE8, SigAny, SigAny, SigAny,
    SigAny, 0x8B, 0x45, 0xF4, 0x50, 0x8D, 0x55, 0xF0, 0x8B, 0x45, 0xFC, 0xE8, SigAny, SigAny, SigAny,
    SigAny, 0x8B, 0x45, 0xF0, 0x5A, 0xE8, SigAny, SigAny, SigAny, SigAny, 0x85, 0xC0, 0x0F, 0x94, 0xC3};
static_assert(sizeof kCompilerCallback / 2 == 75);

TRedirectCode CompareFileNameRedirect{};
TRedirectCode SameFileNameRedirect{};

HOST_REGISTER int CompareFileName(const wchar_t* A, const wchar_t* B)
{
    return OrdinalCompare(Chars(A), Len(A), Chars(B), Len(B), TRUE) - 2;
}

HOST_REGISTER bool SameFileName(const wchar_t* A, const wchar_t* B)
{
    return OrdinalCompare(Chars(A), Len(A), Chars(B), Len(B), TRUE) == CSTR_EQUAL;
}

struct TFileNameTargets {
    void* CompareFileName;
    void* SameFileName;
    TOrdinalCompare Compare;
};

bool FindFileNameTargets(TFindContext& Ctx, TFileNameTargets& T)
{
    T.CompareFileName = Ctx.Need(Ctx.Export(rtlname::kRtl, rtlname::AnsiCompareFileName), L"AnsiCompareFileName");
    T.SameFileName = Ctx.Need(Ctx.Export(rtlname::kRtl, rtlname::SameFileName), L"SameFileName");
    T.Compare = ResolveOrdinalCompare();
    Ctx.Need(T.Compare != nullptr, L"CompareStringOrdinal or RtlCompareUnicodeString");
    return Ctx.Complete();
}

bool FindCompilerTarget(TFindContext& Ctx, void*& Callback)
{
    HMODULE Core = Ctx.Need(Ctx.Module(rtlname::kCoreIde), rtlname::kCoreIde);
    if (Core) Callback = Ctx.Need(FindMethodPtr(Core, kCompilerCallback, 0), L"compiler file-name callback");
    return Ctx.Complete();
}

void FindFileName(TFindContext& Ctx)
{
    TFileNameTargets T{};
    FindFileNameTargets(Ctx, T);
}

void FindCompiler(TFindContext& Ctx)
{
    void* Callback = nullptr;
    FindCompilerTarget(Ctx, Callback);
}

const TPatchFinder kFinders[] = {{kFileNameId, &FindFileName}, {kCompilerId, &FindCompiler}};

// Both redirects in place, recorded for the restore.
bool InstallFileName()
{
    if (!RegisterPatch(kFileNameId, L"AnsiCompareFileName function optimized for the IDE")) return false;
    TProcessModules Ctx;
    TFileNameTargets T{};
    if (!FindFileNameTargets(Ctx, T)) return false;
    OrdinalCompare = T.Compare; // before the first redirected call can need it
    TPatchWrites W;
    W.EntryJump(T.CompareFileName, ProcPtr(&CompareFileName), &CompareFileNameRedirect);
    W.EntryJump(T.SameFileName, ProcPtr(&SameFileName), &SameFileNameRedirect);
    return CommitPatch(kFileNameId, W) && CompareFileNameRedirect.RealProc && SameFileNameRedirect.RealProc;
}

void InstallCompiler()
{
    if (!RegisterPatch(kCompilerId, L"Replace inlined AnsiCompareFileName in compiler callback")) return;
    TProcessModules Ctx;
    void* Callback = nullptr;
    if (!FindCompilerTarget(Ctx, Callback)) return;
    TPatchWrites W;
    W.EntryJump(Callback, ProcPtr(&SameFileName));
    CommitPatch(kCompilerId, W);
}

} // namespace

namespace IDEAnsiCompareFileName {

void Install()
{
    if (InstallFileName()) InstallCompiler();
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }

void Finalize()
{
    if (!GetModuleHandleW(rtlname::kRtl)) return; // unloaded already: nothing left to put back
    if (SameFileNameRedirect.RealProc) CodeRestore(SameFileNameRedirect);
    if (CompareFileNameRedirect.RealProc) CodeRestore(CompareFileNameRedirect);
}

} // namespace IDEAnsiCompareFileName
