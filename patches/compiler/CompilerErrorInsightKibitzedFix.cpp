// CompilerErrorInsightKibitzedFix: "ErrorInsight.SetKibitzedSinceCompiled". Error insight looks a
// unit up through CompilerGetUnit and then marks the project kibitzed-since-compiled; the look-up
// now suppresses the next marking on its thread, and a real compilation (which starts with the
// compiler's compilation counter) allows it again. The three hooks are assembler thunks that keep
// every register the host routines keep.
#include "patches/compiler/CompilerErrorInsightKibitzedFix.h"

#include "patches/compiler/DccFind.h"

#include "engine/Hooking.h"
#include "engine/IDEHooks.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstring>

namespace {

thread_local bool SkipKibitzedFlag = false;

constexpr wchar_t kCoreIde[] = L"delphicoreide140.bpl";

}  // namespace

extern "C" {

HOST_REGISTER void SetAllowKibitzedFlag(uint32_t Allow) { SkipKibitzedFlag = static_cast<uint8_t>(Allow) == 0; }

// 1 when the marking is to be suppressed (the flag is cleared then), else 0.
int ErrorInsightKibitzed_TakeSkip()
{
    if (!SkipKibitzedFlag) return 0;
    SkipKibitzedFlag = false;
    return 1;
}

uint32_t* ErrorInsightKibitzed_Counter = nullptr;  // the compiler's compilation counter
void* ErrorInsightKibitzed_GetUnitOrg = nullptr;   // trampolines
void* ErrorInsightKibitzed_MarkOrg = nullptr;

void ErrorInsightKibitzed_CounterStub();
void ErrorInsightKibitzed_GetUnitHook();
void ErrorInsightKibitzed_MarkHook();
}

// Counter stub (in place of the counter routine's first instruction): allows the marking, then
// answers the counter and increments it; ECX and EDX kept.
// GetUnit hook: suppresses the next marking, then the compiler routine with registers and stack
// arguments as passed.
// Mark hook: returns at once when the marking is suppressed (clearing that), else the IDE routine.
asm(R"(
    .intel_syntax noprefix
    .text
    .balign 16
_ErrorInsightKibitzed_CounterStub:
    push ecx
    push edx
    mov eax, 1
    call _SetAllowKibitzedFlag
    mov edx, dword ptr [_ErrorInsightKibitzed_Counter]
    mov eax, dword ptr [edx]
    inc dword ptr [edx]
    pop edx
    pop ecx
    ret

    .balign 16
_ErrorInsightKibitzed_GetUnitHook:
    push eax
    push ecx
    push edx
    xor eax, eax
    call _SetAllowKibitzedFlag
    pop edx
    pop ecx
    pop eax
    jmp dword ptr [_ErrorInsightKibitzed_GetUnitOrg]

    .balign 16
_ErrorInsightKibitzed_MarkHook:
    push eax
    push ecx
    push edx
    call _ErrorInsightKibitzed_TakeSkip
    test eax, eax
    pop edx
    pop ecx
    pop eax
    jnz 1f
    jmp dword ptr [_ErrorInsightKibitzed_MarkOrg]
1:  ret
    .att_syntax prefix
)");

namespace CompilerErrorInsightKibitzedFix {

constexpr int16_t __ = SigAny;
const int16_t SigCompilationCounter[13] = {0xA1, __, __, __, __, 0xFF, 0x05, __, __, __, __, 0xC3, 0xC3};

}  // namespace CompilerErrorInsightKibitzedFix

namespace {

struct TKibitzedTargets {
    uint8_t* GetUnit;
    uint8_t* Counter;
    uint8_t* Mark;
};

bool FindKibitzedTargets(TFindContext& Ctx, TKibitzedTargets& T)
{
    HMODULE dcc = Ctx.Need(Ctx.Module(kDccModule), kDccModule);
    if (!dcc) return false;
    T.GetUnit = Ctx.Need(static_cast<uint8_t*>(Ctx.Export(kDccModule, "CompilerGetUnit")), L"CompilerGetUnit");
    auto* counter = static_cast<uint8_t*>(FindMethodPtr(dcc, CompilerErrorInsightKibitzedFix::SigCompilationCounter, 0));
    if (Ctx.Need(counter, L"compilation counter")) {
        // One counter, read and incremented.
        if (!Ctx.Need(std::memcmp(counter + 1, counter + 7, 4) == 0, L"compilation counter operands")) counter = nullptr;
    }
    T.Counter = counter;
    T.Mark = Ctx.Need(static_cast<uint8_t*>(Ctx.Export(kCoreIde, "SetKibitzedSinceCompiled")), L"SetKibitzedSinceCompiled");
    return Ctx.Complete();
}

const TPatchFinder kFinders[] = {
    {L"ErrorInsight.SetKibitzedSinceCompiled", &ReportFind<TKibitzedTargets, &FindKibitzedTargets>},
};

void InstallKibitzedFix(HMODULE Dcc)
{
    const wchar_t* id = L"ErrorInsight.SetKibitzedSinceCompiled";
    if (!RegisterPatch(id, L"Prevent ErrorInsight from always setting KibitzedSinceCompiled flag")) return;
    TDccModules Ctx(Dcc);
    TKibitzedTargets T{};
    if (!FindKibitzedTargets(Ctx, T)) return;
    std::memcpy(&ErrorInsightKibitzed_Counter, T.Counter + 1, 4);

    // The counter stub first: a look-up's suppression is only ever set once a compilation can lift it.
    TPatchWrites W;
    W.RelJump(T.Counter, reinterpret_cast<const void*>(&ErrorInsightKibitzed_CounterStub));
    ErrorInsightKibitzed_GetUnitOrg = W.Trampoline(T.GetUnit, reinterpret_cast<const void*>(&ErrorInsightKibitzed_GetUnitHook));
    ErrorInsightKibitzed_MarkOrg = W.Trampoline(T.Mark, reinterpret_cast<const void*>(&ErrorInsightKibitzed_MarkHook));
    CommitPatch(id, W);
}

}  // namespace

namespace CompilerErrorInsightKibitzedFix {

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Install() { InstallKibitzedFix(GetDccHandle()); }

void Initialize() { AddDeferredInstaller(&Install); }

void Finalize() {}

}  // namespace CompilerErrorInsightKibitzedFix
