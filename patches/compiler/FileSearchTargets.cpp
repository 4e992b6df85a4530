#include "patches/compiler/FileSearchTargets.h"

#include "patches/compiler/DccFind.h"

#include "delphi/HookError.h"
#include "engine/Decoder.h"
#include "engine/Signatures.h"

#include <cstring>
#include <iterator>

namespace {

constexpr int16_t __ = SigAny;

// push ebp; mov ebp,esp; add esp,-$11C; push ebx/esi/edi; mov [ebp-$0C],ecx; mov [ebp-5],dl;
// mov [ebp-4],eax; cmp dword [ebp-4],0; mov esi,[ebp+$0C]; jz +$0C; mov eax,[ebp-4]; push eax; call
const int16_t SigFileSearch[] = {0x55, 0x8B, 0xEC, 0x81, 0xC4, 0xE4, 0xFE, 0xFF, 0xFF, 0x53, 0x56, 0x57, 0x89,
                                 0x4D, 0xF4, 0x88, 0x55, 0xFB, 0x89, 0x45, 0xFC, 0x83, 0x7D, 0xFC, 0x00, 0x8B,
                                 0x75, 0x0C, 0x74, 0x0C, 0x8B, 0x45, 0xFC, 0x50, 0xE8, __,   __,   __,   __};
// push ebx; add esp,-$20C; mov [esp],al; lea eax,[esp+4]; mov ecx,eax; mov eax,edx; mov edx,ecx; call
const int16_t SigAddSearchPath[] = {0x53, 0x81, 0xC4, 0xF4, 0xFD, 0xFF, 0xFF, 0x88, 0x04, 0x24, 0x8D, 0x44, 0x24,
                                    0x04, 0x8B, 0xC8, 0x8B, 0xC2, 0x8B, 0xD1, 0xE8, __,   __,   __,   __};
// push ebx/esi/edi/ebp/ecx; mov edi,esp; mov ebp,<list heads>; mov byte [edi],0; cmp byte [edi],8;
// jge; movsx eax,byte [edi]; mov esi,[ebp+eax*4]; test esi,esi; jz; mov ebx,esi
const int16_t SigClearSearchPaths[] = {0x53, 0x56, 0x57, 0x55, 0x51, 0x8B, 0xFC, 0xBD, __,   __,   __,
                                       __,   0xC6, 0x07, 0x00, 0x80, 0x3F, 0x08, 0x7D, __,   0x0F, 0xBE,
                                       0x07, 0x8B, 0x74, 0x85, 0x00, 0x85, 0xF6, 0x74, __,   0x8B, 0xDE};
constexpr size_t kListHeadsOperand = 8;
// push ebx/esi/edi; mov esi,eax; mov eax,[callbacks]; test eax,eax; jz; push esi; call [eax+4]
const int16_t SigCreateFile1[] = {0x53, 0x56, 0x57, 0x8B, 0xF0, 0xA1, __, __, __, __, 0x85, 0xC0, 0x74, __, 0x56,
                                  0xFF, 0x50, 0x04};
// push ebx/esi; add esp,-$104; mov esi,eax; mov eax,[callbacks]; test eax,eax; jz; push esi; call [eax+8]
const int16_t SigCreateFile2[] = {0x53, 0x56, 0x81, 0xC4, 0xFC, 0xFE, 0xFF, 0xFF, 0x8B, 0xF0, 0xA1, __, __,
                                  __,   __,   0x85, 0xC0, 0x74, __,   0x56, 0xFF, 0x50, 0x08};
constexpr int kCreateFile2Range = 0x1000;

// P when a jump can be put over its first instructions (the decoder takes at least 5 bytes).
template <typename T>
T* Hookable(TFindContext& Ctx, T* P, const wchar_t* Anchor)
{
    if (!P) return Ctx.Need(P, Anchor);
    try {
        if (GetStartCodeSize(P, 5) >= 5) return P;
    } catch (const EHookError&) {
    }
    Ctx.Note(Anchor);
    return nullptr;
}

uint8_t* Site(TFindContext& Ctx, HMODULE Dcc, const int16_t* Pattern, size_t Length, int MaxSize, const wchar_t* Anchor)
{
    auto* p = static_cast<uint8_t*>(FindMethodPtr(Dcc, Pattern, Length, MaxSize));
    return Hookable(Ctx, Ctx.Need(p, Anchor), Anchor);
}

} // namespace

bool FindFileSearchTargets(TFindContext& Ctx, TFileSearchTargets& T)
{
    HMODULE dcc = Ctx.Need(Ctx.Module(kDccModule), kDccModule);
    if (!dcc) return false;
    T.FileSearch = Site(Ctx, dcc, SigFileSearch, std::size(SigFileSearch), 0x10000, L"file search");
    return Ctx.Complete();
}

bool FindKibitzTargets(TFindContext& Ctx, TKibitzTargets& T)
{
    T.KibitzGetValidSymbols = Hookable(Ctx, static_cast<uint8_t*>(Ctx.Export(kDccModule, "KibitzGetValidSymbols")),
                                       L"KibitzGetValidSymbols");
    return Ctx.Complete();
}

bool FindDirectorySearchTargets(TFindContext& Ctx, TDirectorySearchTargets& T)
{
    HMODULE dcc = Ctx.Need(Ctx.Module(kDccModule), kDccModule);
    if (!dcc) return false;
    T.SetCompState = Hookable(Ctx, static_cast<uint8_t*>(Ctx.Export(kDccModule, "SetCompState")), L"SetCompState");
    T.AddSearchPath = Site(Ctx, dcc, SigAddSearchPath, std::size(SigAddSearchPath), 0, L"add-search-path");
    T.ClearSearchPaths = Site(Ctx, dcc, SigClearSearchPaths, std::size(SigClearSearchPaths), 0, L"clear-search-paths");
    if (T.ClearSearchPaths) {
        uint32_t heads;
        std::memcpy(&heads, T.ClearSearchPaths + kListHeadsOperand, sizeof heads);
        T.ListHeads = Ctx.Need(reinterpret_cast<TSearchPathEntry**>(heads), L"search list heads");
    }
    T.CreateFile1 = Site(Ctx, dcc, SigCreateFile1, std::size(SigCreateFile1), 0, L"first file-creation routine");
    if (T.CreateFile1) {
        auto* p = static_cast<uint8_t*>(FindMethodPtr(T.CreateFile1, SigCreateFile2, kCreateFile2Range));
        T.CreateFile2 = Hookable(Ctx, Ctx.Need(p, L"second file-creation routine"), L"second file-creation routine");
    } else {
        Ctx.Note(L"second file-creation routine");
    }
    return Ctx.Complete();
}
