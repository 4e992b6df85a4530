// "Debugger.PageLoop" and "Debugger.StepOutReturnAddress", both installed at load on the debugger
// kernel bordbk140N.dll, which this unit loads itself (by full path) and frees in its finalization.
//
// PageLoop: the kernel's page look-up searches the process's 116-byte page records linearly on
// every call, even when its caller already holds the record in EAX, and reports a miss. The routine
// is rewritten in place (174 bytes): the value arriving in EAX is kept in the first argument's slot;
// when it differs from that argument (the Process) it is the record and the search is skipped; the
// miss report is gone. Execution continues at the unchanged code from +172.
//
// StepOutReturnAddress: the step-out breakpoint was set one byte past the return address; the
// increment is replaced by a NOP.
#include "patches/debugger/DebuggerPatches.h"

#include "engine/Hooking.h"
#include "engine/IDEHooks.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {

const wchar_t kKernel[] = L"bordbk140N.dll";
const wchar_t kPageLoopId[] = L"Debugger.PageLoop";
const wchar_t kStepOutId[] = L"Debugger.StepOutReturnAddress";

constexpr int16_t A = SigAny;
// The page look-up, from its entry to the test of Out at +172 (the miss report at +149).
const int16_t PageLoopRoutine[] = {
    0x55, 0x8B, 0xEC, 0x81, 0xC4, 0xDC, 0xFE, 0xFF, 0xFF, 0x53, 0x56, 0x57, 0x8B, 0x75, 0x10, 0x8B, 0x7D, 0x0C,
    0x8B, 0x5D, 0x08, 0xC6, 0x85, 0xF0, 0xFE, 0xFF, 0xFF, 0x00, 0x80, 0x3D, A, A, A, A, 0x00, 0x74, 0x16, 0x56,
    0x57, 0x68, A, A, A, A, 0x8D, 0x85, 0xEC, 0xFE, 0xFF, 0xFF, 0x50, 0xE8, A, A, A, A, 0x83, 0xC4, 0x10, 0x56,
    0xE8, A, A, A, A, 0x59, 0x8B, 0x73, 0x40, 0x8B, 0x56, 0x10, 0x89, 0x55, 0xFC, 0x8B, 0x9E, A, A, A, A, 0xEB,
    0x08, 0x3B, 0x43, 0x10, 0x74, 0x20, 0x83, 0xC3, 0x74, 0x8B, 0x96, A, A, A, A, 0x8B, 0xCA, 0xC1, 0xE2, 0x03,
    0x2B, 0xD1, 0x8D, 0x14, 0x91, 0xC1, 0xE2, 0x02, 0x03, 0x96, A, A, A, A, 0x3B, 0xDA, 0x72, 0xDB, 0x8B, 0x96,
    A, A, A, A, 0x8B, 0xCA, 0xC1, 0xE2, 0x03, 0x2B, 0xD1, 0x8D, 0x14, 0x91, 0xC1, 0xE2, 0x02, 0x03, 0x96, A, A,
    A, A, 0x3B, 0xDA, 0x72, 0x17, 0x68, A, A, A, A, 0x68, A, A, A, A, 0x68, A, A, A, A, 0xE8, A, A, A, A, 0x83,
    0xC4, 0x0C, 0x85, 0xFF};
static_assert(sizeof PageLoopRoutine / sizeof PageLoopRoutine[0] == 174);

// mov eax,[ebp-18]; inc eax; mov esi,eax; xor eax,eax; lea edx,[ebp-8]; mov [ebp-24],eax
const int16_t StepOutSite[] = {0x8B, 0x45, 0xE8, 0x40, 0x8B, 0xF0, 0x33, 0xC0, 0x8D, 0x55, 0xF8, 0x89, 0x45, 0xDC};

constexpr size_t kPageLoopSize = 174;

// The rewritten look-up; the seven 4-byte fields (zero here) are filled from the host routine.
const uint8_t PageLoopTemplate[kPageLoopSize] = {
    0x55, 0x8B, 0xEC, 0x81, 0xC4, 0xDC, 0xFE, 0xFF, 0xFF, 0x53, 0x56, 0x57, 0x8B, 0x75, 0x10, 0x8B, 0x7D, 0x0C,
    0x8B, 0x5D, 0x08,
    0x89, 0x45, 0x08,                         // mov [ebp+8], eax         keep the incoming EAX
    0xC6, 0x85, 0xF0, 0xFE, 0xFF, 0xFF, 0x00, 0x80, 0x3D, 0, 0, 0, 0, 0x00, 0x74, 0x16, 0x56, 0x57, 0x68, 0, 0,
    0, 0, 0x8D, 0x85, 0xEC, 0xFE, 0xFF, 0xFF, 0x50, 0xE8, 0, 0, 0, 0, 0x83, 0xC4, 0x10, 0x56, 0xE8, 0, 0, 0, 0,
    0x59, 0x8B, 0x73, 0x40, 0x8B, 0x56, 0x10, 0x89, 0x55, 0xFC,
    0x3B, 0x5D, 0x08,                         // cmp ebx, [ebp+8]         EAX was the Process?
    0x74, 0x05,                               // je Search
    0x8B, 0x5D, 0x08,                         // mov ebx, [ebp+8]         no: it is the record
    0xEB, 0x54,                               // jmp +172
    0x8B, 0x9E, 0, 0, 0, 0, 0xEB, 0x08, 0x3B, 0x43, 0x10, 0x74, 0x20, 0x83, 0xC3, 0x74, 0x8B, 0x96, 0, 0, 0, 0,
    0x8B, 0xCA, 0xC1, 0xE2, 0x03, 0x2B, 0xD1, 0x8D, 0x14, 0x91, 0xC1, 0xE2, 0x02, 0x03, 0x96, 0, 0, 0, 0, 0x3B,
    0xDA, 0x72, 0xDB,
    0xEB, 0x25,                               // jmp +172                 found or not: no report
    0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
    0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
    0x90,
    0x85, 0xFF};                              // test edi, edi            (unchanged from here)

// Template field offset, host offset, adjustment (the two call displacements move 3 bytes later).
struct TField {
    uint8_t To, From;
    int8_t Add;
};
const TField PageLoopFields[] = {{33, 30, 0}, {43, 40, 0}, {55, 52, -3}, {64, 61, -3},
                                 {90, 77, 0}, {106, 93, 0}, {125, 112, 0}};

HMODULE Kernel = nullptr;  // loaded by this unit, freed in its finalization

bool FindPageLoop(TFindContext& Ctx, uint8_t*& Routine)
{
    HMODULE M = Ctx.Need(Ctx.Module(kKernel), kKernel);
    if (M) Routine = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(M, PageLoopRoutine, 0x10000)), L"page loop");
    return Ctx.Complete();
}

bool FindStepOut(TFindContext& Ctx, uint8_t*& Site)
{
    HMODULE M = Ctx.Need(Ctx.Module(kKernel), kKernel);
    if (M) Site = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(M, StepOutSite, 0x10000)), L"step-out increment");
    return Ctx.Complete();
}

void FindPageLoopOnly(TFindContext& Ctx)
{
    uint8_t* P = nullptr;
    FindPageLoop(Ctx, P);
}
void FindStepOutOnly(TFindContext& Ctx)
{
    uint8_t* P = nullptr;
    FindStepOut(Ctx, P);
}

const TPatchFinder kFinders[] = {{kPageLoopId, &FindPageLoopOnly}, {kStepOutId, &FindStepOutOnly}};

void InstallPageLoop()
{
    if (!RegisterPatch(kPageLoopId, L"Debugger PageLoop fix")) return;
    TProcessModules Ctx;
    uint8_t* X = nullptr;
    if (!FindPageLoop(Ctx, X)) return;

    uint8_t Code[kPageLoopSize];
    std::memcpy(Code, PageLoopTemplate, sizeof Code);
    for (const TField& F : PageLoopFields) {
        uint32_t V;
        std::memcpy(&V, X + F.From, 4);
        V += static_cast<uint32_t>(static_cast<int32_t>(F.Add));
        std::memcpy(Code + F.To, &V, 4);
    }
    TPatchWrites W;
    W.Bytes(X, Code, sizeof Code);
    // A failed write leaves the patch failed; it must not stop the plug-in from loading.
    CommitPatch(kPageLoopId, W);
}

void InstallStepOut()
{
    if (!RegisterPatch(kStepOutId, L"Debugger Step-Out fix")) return;
    TProcessModules Ctx;
    uint8_t* X = nullptr;
    if (!FindStepOut(Ctx, X)) return;
    static const uint8_t kNop = 0x90; // over inc eax: the breakpoint goes at the return address
    TPatchWrites W;
    W.Bytes(X + 3, &kNop, 1);
    CommitPatch(kStepOutId, W);
}

} // namespace

namespace DebuggerOptimizations {

void Initialize()
{
    if (!Kernel) Kernel = LoadIdeModule(kKernel);
    InstallPageLoop();
    if (Kernel) InstallStepOut();
}

void Finalize()
{
    if (Kernel) FreeLibrary(Kernel);
    Kernel = nullptr;
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

} // namespace DebuggerOptimizations
