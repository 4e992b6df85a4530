// WarnLoadResStringPatch: "Compiler.WarnLoadResString". Two compiler routines build a warning's
// text from a resource string before reporting it, even when the warning routine then drops it
// (warnings not shown, an error so far, the warning switched off); the hooks ask those questions
// first. The loader call of the text builder is cached by message number. The loader is given the
// cache's buffer, so the caller's own buffer, which it reads afterwards, is filled from the cache
// on every call, and every call answers the loader's result for that number.
#include "patches/compiler/WarnLoadResStringPatch.h"

#include "patches/compiler/CompilerFix.h"
#include "patches/compiler/DccFind.h"

#include "engine/IDEHooks.h"
#include "engine/RelativeCode.h"
#include "engine/Signatures.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstring>

namespace WarnLoadResStringPatch {

constexpr int16_t __ = SigAny;

const int16_t SigWarning[53] = {
    0x33, 0xC0, 0x55, 0xF6, 0x05, __, __, __, __, 0x40, 0x8B, 0xEC, 0x53, 0x56, 0x0F, 0x84, __, 0x00, 0x00, 0x00,
    0x83, 0x3D, __, __, __, __, 0x00, 0x0F, 0x85, __, 0x00, 0x00, 0x00, 0x0F, 0xBE, 0x55, 0x08, 0x8D, 0x5D, 0x0C,
    0x80, 0xBA, __, __, __, __, 0x00, 0x0F, 0x84, __, 0x00, 0x00, 0x00};
const int16_t SigWarnText47[37] = {0x53, 0x81, 0xC4, 0x00, 0xFF, 0xFF, 0xFF, 0x8B, 0xD8, 0x8B, 0xD4, 0x8B, 0xC3,
                                   0xE8, __,   __,   __,   __,   0x50, 0x6A, 0x2F, 0xE8, __,   __,   __,   __,
                                   0x83, 0xC4, 0x08, 0x81, 0xC4, 0x00, 0x01, 0x00, 0x00, 0x5B, 0xC3};
const int16_t SigWarnText46[58] = {
    0x81, 0xC4, 0x00, 0xFF, 0xFF, 0xFF, 0x83, 0xC0, __, 0x33, 0xD2, 0x8A, 0x10, 0x83, 0xFA, 0x41, 0x7D, 0x0C,
    0x8B, 0xD4, 0xB8, __, __, 0x00, 0x00, 0xE8, __, __, __, __,                      // +18 text of a message
    0x8B, 0xD0, 0x80, 0x38, 0x00, 0x74, 0x0E, 0x50, 0x0F, 0xB6, 0x08, 0x6A, 0x2E,   // +30 non-empty: push 46
    0xE8, __, __, __, __, 0x83, 0xC4, 0x08, 0x81, 0xC4, 0x00, 0x01, 0x00, 0x00, 0xC3};
const int16_t SigLoaderSite[53] = {
    0xB8, 0x00, 0x00, 0x01, 0x00, 0xE8, __, __, __, __, 0x8B, 0xF0, 0xEB, 0x22, 0x8D, 0x54, 0x24, 0x00,
    0x8B, 0xC3, 0x0F, 0xB7, 0xC0, 0xE8, __, __, __, __,                             // +23 the loader
    0x8B, 0xD0, 0x8D, 0x04, 0x24, 0x8B, 0xCF, 0xE8, __, __, __, __, 0xEB, __,       // +28 read back
    0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0x85, 0xF6, 0x75, 0xDA, 0xC6};

}  // namespace WarnLoadResStringPatch

namespace {

constexpr wchar_t kId[] = L"Compiler.WarnLoadResString";
constexpr int kOptionAddress = 5, kErrorAddress = 22, kSwitchAddress = 42;
constexpr int kNumber47 = 20, kNumber46 = 42, kLoaderCall = 23;
constexpr size_t kTextSize = 256;

using TLoaderProc = int32_t(HOST_REGISTER*)(uint32_t Id, char* Buffer);
using TTextProc = void(HOST_REGISTER*)(void* Arg);

// The warning routine with its error test (+20..+26) as the code-insight fixes leave it: searched
// only when the compiler module was not loaded at initialization and that gate is in place, which
// then answers for the error variable.
const int16_t SigWarningGated[53] = {
    0x33, 0xC0, 0x55, 0xF6, 0x05, SigAny, SigAny, SigAny, SigAny, 0x40, 0x8B, 0xEC, 0x53, 0x56, 0x0F, 0x84, SigAny, 0x00,
    0x00, 0x00, SigAny, SigAny, SigAny, SigAny, SigAny, SigAny, SigAny, 0x0F, 0x85, SigAny, 0x00, 0x00, 0x00, 0x0F, 0xBE,
    0x55, 0x08, 0x8D, 0x5D, 0x0C, 0x80, 0xBA, SigAny, SigAny, SigAny, SigAny, 0x00, 0x0F, 0x84, SigAny, 0x00, 0x00, 0x00};

// The warning routine's variables, taken at unit initialization (Errors nil when the gate answers).
struct TWarningVars {
    const uint8_t* Options;
    const int32_t* Errors;
    const uint8_t* Switches;
};
TWarningVars Vars{};

// The cache: whether an Id is held, which, its text and the loader's answer.
bool HaveLast = false;
uint32_t LastId = 0;
int32_t LastResult = 0;
char LastText[kTextSize];
TLoaderProc Loader = nullptr;
TTextProc Text47Org = nullptr, Text46Org = nullptr;

bool WarningShows(uint8_t Number)
{
    if ((*Vars.Options & 0x40) == 0 || Vars.Switches[Number] == 0) return false;
    int32_t errors;
    if (!CompilerFix::GatedErrorCount(errors)) errors = Vars.Errors ? *Vars.Errors : 1;  // as the warning routine tests now
    return errors == 0;
}

HOST_REGISTER void Text47Hook(void* Arg)
{
    if (WarningShows(47)) Text47Org(Arg);
}

HOST_REGISTER void Text46Hook(void* Arg)
{
    if (WarningShows(46)) Text46Org(Arg);
}

bool FindWarningVars(TFindContext& Ctx, TWarningVars& V, bool Gated = false)
{
    TDccSite site{};
    if (!FindDccSite(Ctx, site, Gated ? SigWarningGated : WarnLoadResStringPatch::SigWarning, 0, L"warning routine")) return false;
    std::memcpy(&V.Options, site.Site + kOptionAddress, 4);
    if (!Gated) std::memcpy(&V.Errors, site.Site + kErrorAddress, 4);
    std::memcpy(&V.Switches, site.Site + kSwitchAddress, 4);
    return true;
}

struct TWarnTargets {
    uint8_t* Text47;
    uint8_t* Text46;
    uint8_t* LoaderSite;
};

bool FindWarnTargets(TFindContext& Ctx, TWarnTargets& T)
{
    using namespace WarnLoadResStringPatch;
    HMODULE dcc = Ctx.Need(Ctx.Module(kDccModule), kDccModule);
    if (!dcc) return false;
    T.Text47 = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigWarnText47, 0)), L"warning 47 text");
    T.Text46 = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigWarnText46, 0)), L"warning 46 text");
    T.LoaderSite = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigLoaderSite, 0)), L"resource string loader call");
    if (T.Text47) Ctx.Need(T.Text47[kNumber47] == 47, L"warning 47 number");
    if (T.Text46) Ctx.Need(T.Text46[kNumber46] == 46, L"warning 46 number");
    return Ctx.Complete();
}

// The report's view: the warning routine (found at initialization in the IDE) and the targets.
bool FindAll(TFindContext& Ctx, TWarnTargets& T)
{
    TWarningVars V{};
    FindWarningVars(Ctx, V);
    FindWarnTargets(Ctx, T);
    return Ctx.Complete();
}

const TPatchFinder kFinders[] = {
    {kId, &ReportFind<TWarnTargets, &FindAll>},
};

void InstallWarnLoadResString(HMODULE Dcc)
{
    TDccModules Ctx(Dcc);
    int32_t gated;
    if (!Vars.Options && Dcc) {
        // The compiler module came later than this unit's initialization: the warning routine as
        // it is, or, once the code-insight fixes have put their gate into its error test, in that
        // form (then only the gate's answer counts).
        TWarningVars V{};
        if (FindWarningVars(Ctx, V) || (CompilerFix::GatedErrorCount(gated) && (Ctx.Reset(), FindWarningVars(Ctx, V, true))))
            Vars = V;
        Ctx.Reset();
    }
    if (!Vars.Options) return;  // the warning routine was not found
    if (!RegisterPatch(kId, L"Compiler loads ResString for warnings it doesn't show")) return;
    TWarnTargets T{};
    if (!FindWarnTargets(Ctx, T)) return;
    TPatchWrites W;
    auto text47 = reinterpret_cast<TTextProc>(W.Trampoline(T.Text47, reinterpret_cast<const void*>(&Text47Hook)));
    auto text46 = reinterpret_cast<TTextProc>(W.Trampoline(T.Text46, reinterpret_cast<const void*>(&Text46Hook)));
    auto loader = reinterpret_cast<TLoaderProc>(
        W.CallTarget(T.LoaderSite + kLoaderCall, reinterpret_cast<const void*>(&WarnLoadResStringPatch::LoadResStringCached)));
    Text47Org = text47;
    Text46Org = text46;
    Loader = loader;
    HaveLast = false;
    CommitPatch(kId, W);
}

}  // namespace

namespace WarnLoadResStringPatch {

HOST_REGISTER int32_t LoadResStringCached(uint32_t Id, char* Buffer)
{
    if (!HaveLast || Id != LastId) {
        HaveLast = false;  // a loader that raises leaves no half-kept entry
        LastResult = Loader(Id, LastText);
        LastId = Id;
        HaveLast = true;
    }
    std::memcpy(Buffer, LastText, kTextSize);
    return LastResult;
}

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Install() { InstallWarnLoadResString(GetDccHandle()); }

// The compiler module is not loaded here (no loading under the loader lock): the warning routine is
// looked for only when the module is already in the process.
void Initialize()
{
    TProcessModules Ctx;
    Ctx.Provide(kDccModule, GetModuleHandleW(kDccModule));
    TWarningVars V{};
    if (FindWarningVars(Ctx, V)) Vars = V;
    AddDeferredInstaller(&Install);
}

void Finalize()
{
    Vars = {};
    HaveLast = false;
}

}  // namespace WarnLoadResStringPatch
