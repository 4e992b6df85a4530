// "Debugger.CRTL": the debugger kernel carries its own slow copies of memcpy, memmove, memset and
// stricmp (the last one calls the locale's toupper for every byte). They are found by their exact
// code in the stretch after the kernel's export SENTHOOKPROC and redirected, with kept records
// restored at finalization: the moves to the processor-chosen move, memset to the run-time
// library's fill, stricmp to an ASCII compare. memchr must be found too (it anchors the scan) but
// stays as it is.
#include "patches/debugger/DebuggerPatches.h"

#include "delphi/RtlImports.h"
#include "engine/Hooking.h"
#include "engine/IDEHooks.h"
#include "patches/rtl/FastMove.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {

const wchar_t kPatchId[] = L"Debugger.CRTL";
const wchar_t kKernel[] = L"bordbk140N.dll";

const uint8_t MemcpyCode[36] = {0x55, 0x8B, 0xEC, 0x56, 0x57, 0x8B, 0x7D, 0x08, 0x8B, 0xC7, 0x8B, 0x75,
                                0x0C, 0x8B, 0x4D, 0x10, 0x8B, 0xD1, 0xD1, 0xE9, 0xD1, 0xE9, 0xFC, 0xF3,
                                0xA5, 0x8B, 0xCA, 0x83, 0xE1, 0x03, 0xF3, 0xA4, 0x5F, 0x5E, 0x5D, 0xC3};
const uint8_t StricmpCode[23] = {0x55, 0x8B, 0xEC, 0x51, 0x53, 0x56, 0x57, 0xEB, 0x06, 0xFF, 0x45, 0x08,
                                 0xFF, 0x45, 0x0C, 0x8B, 0x45, 0x08, 0x0F, 0xBE, 0x30, 0x56, 0xE8};
const uint8_t MemchrCode[30] = {0x55, 0x8B, 0xEC, 0x57, 0x8B, 0x7D, 0x08, 0x8B, 0x4D, 0x10, 0xE3, 0x0E, 0x8A, 0x45, 0x0C,
                                0xFC, 0xF2, 0xAE, 0x75, 0x06, 0x8D, 0x47, 0xFF, 0x5F, 0x5D, 0xC3, 0x33, 0xC0, 0xEB, 0xF9};
const uint8_t MemmoveCode[74] = {
    0x55, 0x8B, 0xEC, 0x56, 0x57, 0x8B, 0x7D, 0x08, 0x8B, 0x75, 0x0C, 0x8B, 0x4D, 0x10, 0x8B, 0xD1, 0x3B, 0xFE, 0x72,
    0x21, 0x74, 0x2D, 0xFD, 0x8D, 0x74, 0x0E, 0xFF, 0x8D, 0x7C, 0x0F, 0xFF, 0x83, 0xE1, 0x03, 0xF3, 0xA4, 0x8B, 0xCA,
    0xD1, 0xE9, 0xD1, 0xE9, 0x83, 0xEE, 0x03, 0x83, 0xEF, 0x03, 0xF3, 0xA5, 0xFC, 0xEB, 0x0E, 0xFC, 0xD1, 0xE9, 0xD1,
    0xE9, 0xF3, 0xA5, 0x8B, 0xCA, 0x83, 0xE1, 0x03, 0xF3, 0xA4, 0x8B, 0x45, 0x08, 0x5F, 0x5E, 0x5D, 0xC3};
const uint8_t MemsetCode[45] = {0x55, 0x8B, 0xEC, 0x57, 0x8A, 0x45, 0x0C, 0x8B, 0x55, 0x10, 0x8B, 0x7D, 0x08, 0x8A, 0xE0,
                                0xF7, 0xC2, 0xFC, 0xFF, 0xFF, 0xFF, 0x74, 0x5D, 0x66, 0x89, 0x07, 0x8D, 0x4C, 0x17, 0xFC,
                                0x66, 0x89, 0x47, 0x02, 0x8B, 0x07, 0xC1, 0xEA, 0x03, 0x74, 0x43, 0x89, 0x07, 0x89, 0x47};

struct TReference {
    const uint8_t* Code;
    size_t Size;
    size_t Length; // how far the scan moves on after a match (the routine's length)
    bool AfterMemcpy;
};
// In the order the scan tests them (the index is TCRtlTargets' slot).
const TReference References[5] = {{MemcpyCode, 36, 36, false},
                                  {StricmpCode, 23, 71, false},
                                  {MemchrCode, 30, 30, false},
                                  {MemmoveCode, 74, 74, true},
                                  {MemsetCode, 45, 138, true}};

TRedirectCode Records[4]; // memmove, memcpy, memset, stricmp
HMODULE LoadedKernel = nullptr; // only when this unit loaded the kernel itself

bool FindTargets(TFindContext& Ctx, TCRtlTargets& T)
{
    Ctx.Need(Ctx.Module(kKernel), kKernel);
    auto* S = static_cast<const uint8_t*>(Ctx.Need(Ctx.Export(kKernel, "SENTHOOKPROC"), L"SENTHOOKPROC"));
    if (!S) return Ctx.Complete();
    MEMORY_BASIC_INFORMATION Info;
    if (!Ctx.Need(VirtualQuery(S, &Info, sizeof Info) != 0, L"SENTHOOKPROC region")) return Ctx.Complete();
    const auto* E = static_cast<const uint8_t*>(Info.BaseAddress) + Info.RegionSize;
    ScanCRtl(S, E, T);
    static const wchar_t* const Names[5] = {L"memcpy", L"stricmp", L"memchr", L"memmove", L"memset"};
    for (int I = 0; I < 5; ++I) Ctx.Need(T.Routine[I], Names[I]);
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TCRtlTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

void ScanCRtl(const uint8_t* S, const uint8_t* E, TCRtlTargets& T)
{
    int Found = 0;
    for (const uint8_t* P = S; Found < 5 && P < E && E - P >= 3;) {
        bool Matched = false;
        if (P[0] == 0x55 && P[1] == 0x8B && P[2] == 0xEC) {
            for (int I = 0; I < 5 && !Matched; ++I) {
                const TReference& R = References[I];
                if (T.Routine[I] || (R.AfterMemcpy && !T.Routine[0])) continue;
                // Only bytes inside the region are compared: a routine cut off by its end is no match.
                if (static_cast<size_t>(E - P) < R.Size || std::memcmp(P, R.Code, R.Size) != 0) continue;
                T.Routine[I] = const_cast<uint8_t*>(P);
                ++Found;
                Matched = true;
                P = static_cast<size_t>(E - P) > R.Length ? P + R.Length : E;
            }
        }
        if (!Matched) ++P;
    }
}

extern "C" {

void* __cdecl CRtlMove(void* Dest, const void* Source, size_t Count)
{
    if (Count) FastMove::MoveProc(Source, Dest, static_cast<int>(Count));
    return Dest;
}

void* __cdecl CRtlFill(void* Dest, int Value, size_t Count)
{
    if (Count) Rtl_FillChar(Dest, static_cast<int>(Count), static_cast<uint8_t>(Value));
    return Dest;
}

// Bytes read signed, as the kernel's compare reads them; only "a".."z" are mapped.
int __cdecl CRtlAsciiCompare(const char* A, const char* B)
{
    for (;; ++A, ++B) {
        int X = static_cast<signed char>(*A), Y = static_cast<signed char>(*B);
        if (X >= 'a' && X <= 'z') X -= 32;
        if (Y >= 'a' && Y <= 'z') Y -= 32;
        if (X != Y) return X - Y;
        if (X == 0) return 0;
    }
}

} // extern "C"

namespace DebuggerCRtl {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Replace slow C-RTL functions in the Debugger")) return;
    if (!GetModuleHandleW(kKernel) && !LoadedKernel) LoadedKernel = LoadIdeModule(kKernel);
    TProcessModules Ctx;
    TCRtlTargets T{};
    if (!FindTargets(Ctx, T)) return;
    TPatchWrites W;
    W.EntryJump(T.Routine[3], ProcPtr(&CRtlMove), &Records[0]);
    W.EntryJump(T.Routine[0], ProcPtr(&CRtlMove), &Records[1]);
    W.EntryJump(T.Routine[4], ProcPtr(&CRtlFill), &Records[2]);
    W.EntryJump(T.Routine[1], ProcPtr(&CRtlAsciiCompare), &Records[3]);
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }

void Finalize()
{
    for (TRedirectCode& R : Records)
        if (R.RealProc) {
            CodeRestore(R);
            R = TRedirectCode{};
        }
    if (LoadedKernel) FreeLibrary(LoadedKernel);
    LoadedKernel = nullptr;
}

} // namespace DebuggerCRtl
