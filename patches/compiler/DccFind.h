// What the find phases of the compiler patches share: the compiler module handed over by the
// installer, a finder entry for the report, and one site searched by signature.
#pragma once

#include "engine/PatchFind.h"
#include "engine/Signatures.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr wchar_t kDccModule[] = L"dcc140.dll";

// The running process with the compiler module the installer loaded (0: the module is missing).
struct TDccModules : TProcessModules {
    explicit TDccModules(HMODULE Dcc) { Provide(kDccModule, Dcc); }
};

// A report entry's find phase: FindProc on targets nobody keeps.
template <typename TTargets, bool (*FindProc)(TFindContext&, TTargets&)>
void ReportFind(TFindContext& Ctx)
{
    TTargets T{};
    FindProc(Ctx, T);
}

// One place in the compiler found by its signature.
struct TDccSite {
    uint8_t* Site;
};

// Pattern searched from the compiler module's base (MaxSize as FindMethodPtr takes it); Anchor noted
// when it is missing.
template <size_t N>
bool FindDccSite(TFindContext& Ctx, TDccSite& T, const int16_t (&Pattern)[N], int MaxSize, const wchar_t* Anchor)
{
    HMODULE dcc = Ctx.Need(Ctx.Module(kDccModule), kDccModule);
    if (!dcc) return false;
    T.Site = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, Pattern, MaxSize)), Anchor);
    return Ctx.Complete();
}

// The value (an address or a constant) an instruction of the compiler carries at At, unaligned.
template <typename T>
T CodeOperand(const uint8_t* At)
{
    T value;
    std::memcpy(&value, At, sizeof value);
    return value;
}
