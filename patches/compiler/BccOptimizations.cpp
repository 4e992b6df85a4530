// BccOptimizations: three patches of the C++ personality. The C++ installers may run more than
// once (the personality can be loaded again); the two reinstallable patches then find their own
// change in place, mark themselves applied again and write nothing, and the progress callback is
// set only while its patch is not registered yet.
#include "patches/compiler/BccOptimizations.h"

#include "patches/compiler/DccFind.h"

#include "delphi/CppCompilerHost.h"
#include "delphi/SehFrames.h"
#include "engine/RelativeCode.h"
#include "engine/Signatures.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstring>

namespace BccOptimizations {

constexpr int16_t __ = SigAny;

const int16_t SigStricmp[29] = {
    0x55, 0x8B, 0xEC, 0x53, 0x56, 0x57, 0x8B, 0x75, 0x08, 0x8B, 0x7D, 0x0C,  // frame; esi := A; edi := B
    0x0F, 0xB6, 0x06, 0x50, 0xE8, __, __, __, __, 0x59, 0x8B, 0xD8,          // ebx := ltolower(*A)
    0x0F, 0xB6, 0x07, 0x50, 0xE8};                                           // ltolower(*B)
const int16_t SigLtolowerCall[20] = {0x8B, 0xFB, 0x81, 0xE7, 0xFF, 0x00, 0x00, 0x00, 0x57, 0xE8,
                                     __,   __,   __,   __,   0x59, 0x8B, 0xD8, 0x83, 0xFB, 0x6C};
const int16_t SigLtolower[51] = {
    0x55, 0x8B, 0xEC, 0x33, 0xD2, 0x51, 0x89, 0x55, 0xFC, 0xA1, __, __, __, __,  // +9 mov eax,[locale]
    0x83, 0x7D, 0x08, 0xFF, 0x75, 0x06, 0x83, 0xC8, 0xFF, 0x59, 0x5D, 0xC3,      // -1 for -1
    0x83, 0x78, 0x08, 0x00, 0x74, 0x14,                                          // +26 table selected?
    0x8B, 0x55, 0x08, 0x81, 0xE2, 0xFF, 0x00, 0x00, 0x00, 0x33, 0xC0, 0x8A, 0x82, __, __, __, __,  // +43 table
    0x59, 0x5D};

int __cdecl AsciiStricmp(const char* A, const char* B)
{
    const auto* P = reinterpret_cast<const uint8_t*>(A);
    const auto* Q = reinterpret_cast<const uint8_t*>(B);
    for (;; ++P, ++Q) {
        uint32_t X = *P, Y = *Q;
        if (X - 'A' < 26) X += 32;
        if (Y - 'A' < 26) Y += 32;
        if (X != Y) return X < Y ? -1 : 1;
        if (X == 0) return 0;
    }
}

}  // namespace BccOptimizations

namespace {

constexpr wchar_t kCompModule[] = L"comp32x.dll";
constexpr wchar_t kDelphiCoreIde[] = L"delphicoreide140.bpl";
constexpr wchar_t kCoreIde[] = L"coreide140.bpl";
constexpr wchar_t kStricmpId[] = L"bcc.stricmp";
constexpr wchar_t kLtolowerId[] = L"bcc.ltolowerCalls";
constexpr wchar_t kProgressId[] = L"bcc.DoKibitzProgress";
constexpr int kLtolowerCall = 9, kLocaleOperand = 10, kTableOperand = 45, kInlineSize = 15;

// Where the first installation wrote (checked again, never trusted, on a later run).
uint8_t* StricmpSite = nullptr;
uint8_t* LtolowerSite = nullptr;
uint8_t LtolowerInline[kInlineSize];

TKibitzingCanceledProc Canceled = nullptr;

HOST_REGISTER int32_t KibitzProgressWithoutMessages() { return static_cast<uint8_t>(Canceled(nullptr)) ? -1 : 1; }

// ---- bcc.stricmp ----

struct TStricmpTargets {
    uint8_t* Stricmp;
};

bool FindStricmp(TFindContext& Ctx, TStricmpTargets& T)
{
    HMODULE comp = Ctx.Need(Ctx.Module(kCompModule), kCompModule);
    if (!comp) return false;
    T.Stricmp = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(comp, BccOptimizations::SigStricmp, 0)), L"stricmp");
    return Ctx.Complete();
}

bool StricmpRedirectInPlace()
{
    uint8_t Entry[5];
    if (!StricmpSite || !SafeRead(Entry, StricmpSite, sizeof Entry) || Entry[0] != 0xE9) return false;
    return StricmpSite + 5 + ReadInt32(Entry + 1) == reinterpret_cast<const uint8_t*>(&BccOptimizations::AsciiStricmp);
}

void InstallStricmp()
{
    if (!RegisterPatch(kStricmpId, L"Faster ASCII case insensitive string compare function", true)) return;
    if (StricmpRedirectInPlace()) {
        SetPatchApplied(kStricmpId);
        return;
    }
    TProcessModules Ctx;
    TStricmpTargets T{};
    if (!FindStricmp(Ctx, T)) return;
    TPatchWrites W;
    W.EntryJump(T.Stricmp, reinterpret_cast<const void*>(&BccOptimizations::AsciiStricmp));
    if (CommitPatch(kStricmpId, W)) StricmpSite = T.Stricmp;
}

// ---- bcc.ltolowerCalls ----

struct TLtolowerTargets {
    uint8_t* Site;
    uint32_t Table;
};

bool FindLtolower(TFindContext& Ctx, TLtolowerTargets& T)
{
    using namespace BccOptimizations;
    HMODULE comp = Ctx.Need(Ctx.Module(kCompModule), kCompModule);
    if (!comp) return false;
    T.Site = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(comp, SigLtolowerCall, 0)), L"ltolower call site");
    if (!T.Site) return false;
    const uint8_t* lower = T.Site + kLtolowerCall + 5 + ReadInt32(T.Site + kLtolowerCall + 1);
    if (!Ctx.Need(SignatureMatchesAt(lower, SigLtolower), L"ltolower")) return false;
    // The table is ltolower's answer only while the locale selects it.
    const uint8_t* const* localeVar;
    std::memcpy(&localeVar, lower + kLocaleOperand, 4);
    const uint8_t* locale = nullptr;
    uint32_t select = 0;
    const bool selected = SafeRead(&locale, localeVar, 4) && locale &&
                          SafeRead(&select, locale + kCppLocaleTableSelect, 4) && select != 0;
    Ctx.Need(selected, L"ltolower locale table");
    std::memcpy(&T.Table, lower + kTableOperand, 4);
    return Ctx.Complete();
}

// xor eax,eax; mov al,bl; mov edi,eax; movzx eax,byte [eax+table]; mov edi,edi
void MakeInline(uint8_t (&Code)[kInlineSize], uint32_t Table)
{
    static const uint8_t kHead[] = {0x31, 0xC0, 0x88, 0xD8, 0x89, 0xC7, 0x0F, 0xB6, 0x80};
    std::memcpy(Code, kHead, sizeof kHead);
    std::memcpy(Code + sizeof kHead, &Table, 4);
    Code[13] = 0x8B;
    Code[14] = 0xFF;
}

void InstallLtolower()
{
    if (!RegisterPatch(kLtolowerId, L"Inline ltolower calls", true)) return;
    uint8_t now[kInlineSize];
    if (LtolowerSite && SafeRead(now, LtolowerSite, kInlineSize) && std::memcmp(now, LtolowerInline, kInlineSize) == 0) {
        SetPatchApplied(kLtolowerId);
        return;
    }
    TProcessModules Ctx;
    TLtolowerTargets T{};
    if (!FindLtolower(Ctx, T)) return;
    uint8_t code[kInlineSize];
    MakeInline(code, T.Table);
    TPatchWrites W;
    W.Bytes(T.Site, code, kInlineSize);
    if (!CommitPatch(kLtolowerId, W)) return;
    std::memcpy(LtolowerInline, code, kInlineSize);
    LtolowerSite = T.Site;
}

// ---- bcc.DoKibitzProgress ----

struct TProgressTargets {
    void** Variable;
    void* Canceled;
};

bool FindProgress(TFindContext& Ctx, TProgressTargets& T)
{
    T.Variable = Ctx.Need(static_cast<void**>(Ctx.Data(kDelphiCoreIde, kDoKibitzProgress)), L"DoKibitzProgress");
    T.Canceled = Ctx.Need(Ctx.Export(kCoreIde, kKibitzingCanceled), L"TKibitzingMonitor.Canceled");
    return Ctx.Complete();
}

void InstallProgress()
{
    if (IsPatchRegistered(kProgressId)) return;
    TProcessModules Ctx;
    TProgressTargets T{};
    void* held = nullptr;
    const bool found = FindProgress(Ctx, T);
    if (T.Variable && (!SafeRead(&held, T.Variable, 4) || !held)) return;  // nothing to replace yet
    if (!RegisterPatch(kProgressId, L"Remove unnecessary PeekMessage calls from DoKibitzProgress")) return;
    if (!found) return;
    Canceled = reinterpret_cast<TKibitzingCanceledProc>(T.Canceled);
    TPatchWrites W;
    W.Pointer(T.Variable, reinterpret_cast<const void*>(&KibitzProgressWithoutMessages), TWriteKind::RawBytes);
    CommitPatch(kProgressId, W);
}

const TPatchFinder kFinders[] = {
    {kStricmpId, &ReportFind<TStricmpTargets, &FindStricmp>},
    {kLtolowerId, &ReportFind<TLtolowerTargets, &FindLtolower>},
    {kProgressId, &ReportFind<TProgressTargets, &FindProgress>},
};

}  // namespace

namespace BccOptimizations {

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Install()
{
    InstallStricmp();
    InstallLtolower();
    InstallProgress();
}

void Initialize() { AddCppInstaller(&Install); }

void Finalize() {}

}  // namespace BccOptimizations
