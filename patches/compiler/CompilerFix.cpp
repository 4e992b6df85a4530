// CompilerFix: fixes of the code-insight compilation (see CompilerFix.h). Each patch finds every
// anchor first and writes in one transaction; the gates are assembler thunks that keep every
// register but their answer.
#include "patches/compiler/CompilerFix.h"

#include "patches/compiler/CompilerOptimization.h"
#include "patches/compiler/DccFind.h"
#include "patches/compiler/KibitzEditTracking.h"

#include "delphi/DccStructs.h"
#include "delphi/HostCall.h"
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


const int16_t SigSkipBody[170] = {
    0x53, 0x56, 0x57, 0x55, 0x83, 0x3D, __,   __,   __,   __,   0x00, 0x74, 0x07, 0x33, 0xC0, 0xE9, // cmp [V],0; jz; 0; exit
    __,   __,   __,   __,   0xE8, __,   __,   __,   __,   0x84, 0xC0, 0x74, 0x07, 0x33, 0xC0, 0xE9, // +20 call F1
    __,   __,   __,   __,   0xE8, __,   __,   __,   __,   0x8B, 0xF0, 0xA1, __,   __,   __,   __,   // +36 call F2; +43 mov eax,[P]
    0x8B, 0xF8, 0x8B, 0xE8, 0x2B, 0x05, __,   __,   __,   __,   0x03, 0x05, __,   __,   __,   __,   // +52 sub eax,[Q]; +58 add eax,[R]
    0x50, 0x33, 0xDB, 0x8B, 0x15, __,   __,   __,   __,   0x8B, 0xC2, 0xE8, __,   __,   __,   __,   // +67 mov edx,[token]
    0x85, 0xC0, 0x0F, 0x85, __,   __,   __,   __,   0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
    0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
    0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xE8, __,   __,   __,   // +124 call F3
    __,   0x8B, 0xC6, 0x8B, 0xCF, 0x5A, 0x52, 0xE8, __,   __,   __,   __,   0xE8, __,   __,   __,   // +135 call F4; +140 NextToken
    __,   0x33, 0xC0, 0x5A, 0x5D, 0x5F, 0x5E, 0x5B, 0xC3, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC,
    0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};

}  // namespace CompilerFix

namespace {

const uint8_t* CompileMode = nullptr;
const uint8_t* ErrorMode = nullptr;
const int32_t* ErrorCount = nullptr;
int IgnoredErrors = 0;

// Before every unit reset (through BeforeResetUnitsHook, which the pre-compile reset replacement of
// "Compiler.ResetUnits" calls, on the thread that resets): the errors of code insight are counted
// afresh and, with "Compiler.Fixes" applied, the units edited since this thread last reset are marked
// modified, so that the reset rebuilds them. Without that replacement the count is never reset, and
// after 249 errors code insight stops as the compiler does.
void KibitzResetHook()
{
    IgnoredErrors = 0;
    if (!KibitzEditTracking::Active()) return;
    ResetUnitNameDictionary();
    KibitzEditTracking::BeforeUnitReset();
    ResetUnitNameDictionary();
}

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

// ---- SkipBody ------------------------------------------------------------------------------------------

using TSkipTestProc = uint32_t(HOST_REGISTER*)();  // F1: the answer in AL
using TScannerStateProc = int32_t(HOST_REGISTER*)();
using TScannerProc = void(HOST_REGISTER*)();
using TScannerRestoreProc = void(HOST_REGISTER*)(int32_t State, int32_t Position, uint8_t* Buffer);

struct TSkipBodyHost {
    const int32_t* V;
    TSkipTestProc F1;
    TScannerStateProc F2;
    TScannerProc F3;
    TScannerRestoreProc F4;
    TScannerProc NextToken;
    uint8_t* const* P;
    uint8_t* const* Q;
    const int32_t* R;
    TToken* const* Token;
} Skip{};

uint8_t TokenKind() { return (*Skip.Token)->Kind; }

// The body from the current token: 1 when it ended (the token that ended it is current), 0 when the
// compiler keeps it (at an error token the scanner is put back where it was and moved on by one).
HOST_REGISTER uint32_t SkipBodyReplacement()
{
    if (*Skip.V != 0 || static_cast<uint8_t>(Skip.F1()) != 0) return 0;
    const int32_t state = Skip.F2();
    uint8_t* const buffer = *Skip.P;
    const int32_t position = static_cast<int32_t>(*Skip.P - *Skip.Q) + *Skip.R;
    int depth = 0, nest = 0;
    for (;;) {
        uint8_t k = TokenKind();
        if (k == 11 || k == 12 || k == 35 || k == 62) {
            if (nest == 0) ++depth;
        } else if (k == 22) {
            if (nest == 0) --depth;
        } else if (k == 94) {
            depth = -1;
        } else if (k == 81) {
            ++nest;
        } else if (k == 82) {
            if (nest > 0) --nest;
        } else if ((k == 44 || k == 52) && nest == 0) {
            // A nested construct: its own 22 closes it, not the body.
            nest = 1;
            while (nest > 0) {
                Skip.NextToken();
                k = TokenKind();
                if (k == 93 || k == 94) break;
                if (k == 22) --nest;
                else if (k == 44 || k == 52) ++nest;
            }
            nest = 0;
            if (k == 93 || k == 94) continue;
        } else if (k == 10 && nest == 0) {
            int32_t mark = 0;
            for (;;) {
                Skip.NextToken();
                k = TokenKind();
                if (k == 93 || k == 94 || (k == 22 && (*Skip.Token)->Value - 1 != mark)) break;
                if (k == 92) mark = (*Skip.Token)->Value;
            }
            if (k == 93 || k == 94) continue;
        } else if (k == 93) {
            Skip.F3();
            Skip.F4(state, position, buffer);
            Skip.NextToken();
            return 0;
        }
        if (depth < 0) return 1;
        Skip.NextToken();
    }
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

bool FindSkipBody(TFindContext& Ctx, TDccSite& T) { return FindDccSite(Ctx, T, SigSkipBody, 0x10000, L"SkipBody"); }

// The edit tracking needs the compiler and the pre-compile reset loop, whose replacement runs the hook.
bool FindFixes(TFindContext& Ctx)
{
    if (!Ctx.Need(Ctx.Module(kDccModule), kDccModule)) return false;
    return FindResetUnitsLoop(Ctx);
}
void ReportFixes(TFindContext& Ctx) { FindFixes(Ctx); }

const TPatchFinder kFinders[] = {
    {L"Compiler.Fixes", &ReportFixes},
    {L"Compiler.InitEventHandlerAssignFix", &ReportEventHandlerFits},
    {L"Compiler.SkipBody", &ReportFind<TDccSite, &FindSkipBody>},
    {L"Compiler.KibitzIgnoreErrors", &ReportFind<TErrorTargets, &FindErrorTargets>},
    {L"Compiler.MainUnitFinalize", &ReportFind<TFinalizeTargets, &FindMainUnitFinalize>},
};

// ---- Installers ---------------------------------------------------------------------------------------

// Applied only when its lists and the IDE-services notifier exist and the reset hook will run: the
// hook runs only from the pre-compile reset replacement of "Compiler.ResetUnits".
void InstallFixes(HMODULE Dcc)
{
    const wchar_t* id = L"Compiler.Fixes";
    if (!RegisterPatch(id, L"Compiler fixes")) return;
    TDccModules Ctx(Dcc);
    // Once "Compiler.ResetUnits" is in, the loop it rewrote no longer matches: its state stands for it.
    if (!Ctx.Need(Ctx.Module(kDccModule), kDccModule) || !ResetUnitsReplaced()) return;
    if (KibitzEditTracking::Start()) SetPatchApplied(id);
}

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

bool CountGateApplied = false;  // the warning routine's error test goes through CountGate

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
    if (CommitPatch(id, W)) CountGateApplied = true;
}

template <typename F>
F CallAt(uint8_t* Routine, int Offset)
{
    return reinterpret_cast<F>(Routine + Offset + 5 + ReadAt<int32_t>(Routine + Offset + 1));
}

void InstallSkipBody(HMODULE Dcc)
{
    const wchar_t* id = L"Compiler.SkipBody";
    if (!RegisterPatch(id, L"CodeInsight SkipBody bugfix")) return;
    TDccModules Ctx(Dcc);
    TDccSite T{};
    if (!FindSkipBody(Ctx, T)) return;
    uint8_t* r = T.Site;
    Skip = TSkipBodyHost{ReadAt<const int32_t*>(r + 6),        CallAt<TSkipTestProc>(r, 20),
                         CallAt<TScannerStateProc>(r, 36),     CallAt<TScannerProc>(r, 124),
                         CallAt<TScannerRestoreProc>(r, 135),  CallAt<TScannerProc>(r, 140),
                         ReadAt<uint8_t* const*>(r + 44),      ReadAt<uint8_t* const*>(r + 54),
                         ReadAt<const int32_t*>(r + 60),       ReadAt<TToken* const*>(r + 69)};
    TPatchWrites W;
    W.EntryJump(r, reinterpret_cast<const void*>(&SkipBodyReplacement));
    CommitPatch(id, W);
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

bool GatedErrorCount(int32_t& Count)
{
    if (!CountGateApplied) return false;
    Count = CompilerFix_CountGateImpl();
    return true;
}

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Install()
{
    HMODULE dcc = GetDccHandle();
    InstallFixes(dcc);
    if (!BeforeResetUnitsHook) BeforeResetUnitsHook = &KibitzResetHook;
    InstallInitEventHandlerAssignFix(dcc);
    InstallKibitzIgnoreErrors(dcc);
    InstallSkipBody(dcc);
    InstallMainUnitFinalize(dcc);
}

void Initialize() { AddDeferredInstaller(&Install); }

void Finalize()
{
    if (BeforeResetUnitsHook == &KibitzResetHook) BeforeResetUnitsHook = nullptr;
    KibitzEditTracking::Stop();
}

}  // namespace CompilerFix
