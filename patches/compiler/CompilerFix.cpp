// CompilerFix: fixes of the code-insight compilation (see CompilerFix.h). Each patch finds every
// anchor first and writes in one transaction; the gates are assembler thunks that keep every
// register but their answer.
#include "patches/compiler/CompilerFix.h"

#include "patches/compiler/CompilerOptimization.h"
#include "patches/compiler/DccFind.h"

#include "engine/Hooking.h"
#include "engine/IDEHooks.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstring>

namespace CompilerFix {

constexpr int16_t __ = SigAny;

const int16_t SigEventHandlerFits[16] = {0x83, 0x3C, 0x24, 0x00, 0x74, 0x0E, 0xF6, 0x43,
                                         0x3C, 0x40, 0x74, 0x08, 0x8B, 0x7F, 0x14, 0xE9};
constexpr int EventHandlerJump = 4;

const int16_t SigCompileModeSite[63] = {
    0x59, 0x89, 0x45, 0xF8, 0x83, 0x7D, 0xF8, 0x00, 0x0F, 0x85, 0xEC, 0x00, 0x00, 0x00, 0xB9, 0x01, // pop ecx; result; jnz
    0x00, 0x00, 0x00, 0x89, 0x4D, 0xFC, 0x8B, 0xC3, 0xE8, __,   __,   __,   __,   0x90, 0x90, 0x90, // +14 mov ecx,1; call
    0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
    0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x80, 0x3D, __,   __,   __,   __,   0x03};       // +56 cmp [CompileMode],3
constexpr int CompileModeAddress = 58;

const int16_t SigErrorRoutine[80] = {
    0x55, 0x8B, 0xEC, 0x33, 0xC0, 0x80, 0x3D, __,   __,   __,   __,   0x02, 0x74, 0x49, 0xA0, __,   // +5 cmp [ErrorMode],2; jz
    __,   __,   __,   0x8B, 0x55, 0x08, 0xE8, __,   __,   __,   __,   0xC6, 0x05, __,   __,   __,   // +14 mov al,[kind]; record
    __,   0x01, 0x5D, 0xC2, 0x04, 0x00, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, // +27 stop
    0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC,
    0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
constexpr int ErrorModeTest = 5;
constexpr int ErrorModeAddress = 7;

const int16_t SigErrorCountTest[27] = {0x8B, 0xEC, 0x53, 0x56, 0x0F, 0x84, 0xA4, 0x00, 0x00, 0x00, 0x83, 0x3D, __, __,
                                       __,   __,   0x00, 0x0F, 0x85, 0x97, 0x00, 0x00, 0x00, 0x0F, 0xBE, 0x55, 0x08};
constexpr int ErrorCountTest = 10;
constexpr int ErrorCountAddress = 12;

const int16_t SigMainUnitFinalize[30] = {0xF6, 0x47, 0x14, 0x01, 0x74, 0x07, 0x8B, 0xC7, 0xE8, __,   __,   __,   __,   0xE8, __,
                                         __,   __,   __,   0x8A, 0x55, 0xFF, 0x8B, 0xC3, 0xE8, __,   __,   __,   __,   0xEB, __};
constexpr int FinalizeCall = 8;

}  // namespace CompilerFix

namespace {

const uint8_t* CompileMode = nullptr;
const uint8_t* ErrorMode = nullptr;
const int32_t* ErrorCount = nullptr;
int IgnoredErrors = 0;

// Before every unit reset (through BeforeResetUnitsHook): the errors of code insight are counted
// afresh.
void ResetIgnoredErrors() { IgnoredErrors = 0; }

}  // namespace

extern "C" {

// (ErrorMode - 2) and $FF: the error routine reloads only AL after its xor eax,eax, so the other 24
// bits of the answer must be 0.
uint32_t CompilerFix_ErrorGateImpl()
{
    const uint32_t own = static_cast<uint8_t>(*ErrorMode - 2);
    if (IgnoredErrors + 1 >= 250) return own;
    ++IgnoredErrors;
    return *CompileMode == 3 || *ErrorCount != 0 ? 0 : own;
}

int32_t CompilerFix_CountGateImpl() { return *CompileMode == 3 ? 0 : *ErrorCount; }

int CompilerFix_FinalizeAllowed() { return *ErrorCount == 0 && *CompileMode != 3; }

void* CompilerFix_FinalizeOrg = nullptr;

void CompilerFix_ErrorGate();
void CompilerFix_CountGate();
void CompilerFix_FinalizeGate();
}

// ErrorGate: the answer in EAX, every other register kept. CountGate: the answer in EDX, EAX and ECX
// kept. FinalizeGate: the compiler's finalization of the unit in EAX, or nothing.
asm(R"(
    .intel_syntax noprefix
    .text
    .balign 16
_CompilerFix_ErrorGate:
    push ecx
    push edx
    call _CompilerFix_ErrorGateImpl
    pop edx
    pop ecx
    ret

    .balign 16
_CompilerFix_CountGate:
    push eax
    push ecx
    call _CompilerFix_CountGateImpl
    mov edx, eax
    pop ecx
    pop eax
    ret

    .balign 16
_CompilerFix_FinalizeGate:
    push eax
    push ecx
    push edx
    call _CompilerFix_FinalizeAllowed
    test eax, eax
    pop edx
    pop ecx
    pop eax
    jz 1f
    jmp dword ptr [_CompilerFix_FinalizeOrg]
1:  ret
    .att_syntax prefix
)");

namespace {

using namespace CompilerFix;

template <typename T>
T ReadAt(const uint8_t* At)
{
    T value;
    std::memcpy(&value, At, sizeof value);
    return value;
}

// ---- Find phases (read only) -------------------------------------------------------------------------

struct TEventTargets {
    uint8_t* Site;
};

bool FindEventHandlerFits(TFindContext& Ctx, TEventTargets& T)
{
    TDccSite site{};
    if (!FindDccSite(Ctx, site, SigEventHandlerFits, 0, L"event handler test")) return false;
    T.Site = site.Site;
    return true;
}

// The fixed form: the jump over the flag test already taken out.
bool HasFixedEventHandlerFits(HMODULE Dcc)
{
    int16_t fixed[16];
    std::memcpy(fixed, SigEventHandlerFits, sizeof fixed);
    fixed[EventHandlerJump] = fixed[EventHandlerJump + 1] = 0x90;
    return Dcc && FindMethodPtr(Dcc, fixed, 0);
}

struct TErrorTargets {
    uint8_t* CompileModeSite;  // A
    uint8_t* ErrorRoutine;     // B
    uint8_t* ErrorCountTest;   // C
};

bool FindErrorTargets(TFindContext& Ctx, TErrorTargets& T)
{
    HMODULE dcc = Ctx.Need(Ctx.Module(kDccModule), kDccModule);
    if (!dcc) return false;
    T.CompileModeSite = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigCompileModeSite, 0x10000)), L"compile mode test");
    T.ErrorRoutine = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigErrorRoutine, 0x10000)), L"error routine");
    if (T.ErrorRoutine)
        T.ErrorCountTest = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(T.ErrorRoutine - 4096, SigErrorCountTest, 0x1000)),
                                    L"error count test");
    return Ctx.Complete();
}

struct TFinalizeTargets {
    TErrorTargets Variables;
    uint8_t* Site;
};

bool FindMainUnitFinalize(TFindContext& Ctx, TFinalizeTargets& T)
{
    if (!FindErrorTargets(Ctx, T.Variables)) return false;
    TDccSite site{};
    if (!FindDccSite(Ctx, site, SigMainUnitFinalize, 0x10000, L"main unit finalization")) return false;
    T.Site = site.Site;
    return true;
}

void ReportEventHandlerFits(TFindContext& Ctx)
{
    TEventTargets T{};
    // A compiler that carries the fix already: nothing to do there.
    if (!FindEventHandlerFits(Ctx, T) && HasFixedEventHandlerFits(Ctx.Module(kDccModule))) Ctx.Reset();
}

const TPatchFinder kFinders[] = {
    {L"Compiler.InitEventHandlerAssignFix", &ReportEventHandlerFits},
    {L"Compiler.KibitzIgnoreErrors", &ReportFind<TErrorTargets, &FindErrorTargets>},
    {L"Compiler.MainUnitFinalize", &ReportFind<TFinalizeTargets, &FindMainUnitFinalize>},
};

// ---- Installers ---------------------------------------------------------------------------------------

void InstallInitEventHandlerAssignFix(HMODULE Dcc)
{
    const wchar_t* id = L"Compiler.InitEventHandlerAssignFix";
    if (!RegisterPatch(id, L"CodeInsight Event Handler assignment fix")) return;
    TDccModules Ctx(Dcc);
    TEventTargets T{};
    if (!FindEventHandlerFits(Ctx, T)) {
        // Ignored only for a compiler that has the fix; any other build leaves the patch failed.
        if (HasFixedEventHandlerFits(Dcc)) SetPatchIgnored(id);
        return;
    }
    const uint8_t nops[2] = {0x90, 0x90};  // the flag test is always made
    TPatchWrites W;
    W.Bytes(T.Site + EventHandlerJump, nops, sizeof nops);
    CommitPatch(id, W);
}

// The variables are kept also when the writes fail: "Compiler.MainUnitFinalize" needs only them.
void InstallKibitzIgnoreErrors(HMODULE Dcc)
{
    const wchar_t* id = L"Compiler.KibitzIgnoreErrors";
    if (!RegisterPatch(id, L"CodeInsight ignore errors")) return;
    TDccModules Ctx(Dcc);
    TErrorTargets T{};
    if (!FindErrorTargets(Ctx, T)) return;
    CompileMode = ReadAt<const uint8_t*>(T.CompileModeSite + CompileModeAddress);
    ErrorMode = ReadAt<const uint8_t*>(T.ErrorRoutine + ErrorModeAddress);
    ErrorCount = ReadAt<const int32_t*>(T.ErrorCountTest + ErrorCountAddress);
    IgnoredErrors = 0;

    auto gate = [](uint8_t* At, const void* Gate, uint8_t TestModrm, TPatchWrites& W) {
        uint8_t code[7] = {0xE8, 0, 0, 0, 0, 0x85, TestModrm};  // call gate; test reg,reg
        const auto disp = static_cast<int32_t>(reinterpret_cast<intptr_t>(Gate) - reinterpret_cast<intptr_t>(At + 5));
        std::memcpy(code + 1, &disp, 4);
        W.Bytes(At, code, sizeof code);
    };
    TPatchWrites W;
    gate(T.ErrorRoutine + ErrorModeTest, reinterpret_cast<const void*>(&CompilerFix_ErrorGate), 0xC0, W);   // test eax,eax
    gate(T.ErrorCountTest + ErrorCountTest, reinterpret_cast<const void*>(&CompilerFix_CountGate), 0xD2, W);  // test edx,edx
    // The count of ignored errors starts again at every unit reset.
    if (CommitPatch(id, W) && !BeforeResetUnitsHook) BeforeResetUnitsHook = &ResetIgnoredErrors;
}

void InstallMainUnitFinalize(HMODULE Dcc)
{
    if (!CompileMode || !ErrorCount) return;  // not registered without the compiler's variables
    const wchar_t* id = L"Compiler.MainUnitFinalize";
    if (!RegisterPatch(id, L"Compiler optimizations (MainUnitFinalize)")) return;
    TDccModules Ctx(Dcc);
    TDccSite site{};
    if (!FindDccSite(Ctx, site, SigMainUnitFinalize, 0x10000, L"main unit finalization")) return;
    TPatchWrites W;
    CompilerFix_FinalizeOrg = W.CallTarget(site.Site + FinalizeCall, reinterpret_cast<const void*>(&CompilerFix_FinalizeGate));
    CommitPatch(id, W);
}

}  // namespace

namespace CompilerFix {

int IgnoredErrorCount() { return IgnoredErrors; }

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Install()
{
    HMODULE dcc = GetDccHandle();
    InstallInitEventHandlerAssignFix(dcc);
    InstallKibitzIgnoreErrors(dcc);
    InstallMainUnitFinalize(dcc);
}

void Initialize() { AddDeferredInstaller(&Install); }

void Finalize()
{
    if (BeforeResetUnitsHook == &ResetIgnoredErrors) BeforeResetUnitsHook = nullptr;
}

}  // namespace CompilerFix
