// MapFilefprintfPatch: "Compiler.MapFile.fprintf". Both print calls of the map-file site go through
// stubs: the header's sets a flag and prints as before; a line's, with the flag set, clears it and
// prints with the plug-in's format, which takes exactly the three values that call passes (number,
// segment, offset), so nothing else on the stack is read.
#include "patches/compiler/MapFilefprintfPatch.h"

#include "patches/compiler/DccFind.h"

#include "engine/IDEHooks.h"
#include "engine/RelativeCode.h"
#include "engine/Signatures.h"
#include "registry/PatchRegistry.h"

namespace MapFilefprintfPatch {

constexpr int16_t __ = SigAny;

const int16_t SigPrint[34] = {0x55, 0x8B, 0xEC, 0x8D, 0x45, 0x10, 0x50, 0x6A, 0x00, 0x6A, 0x00, 0x8B,
                              0x55, 0x0C, 0x52, 0x8B, 0x4D, 0x08, 0x51, 0x68, __,   __,   __,   __,
                              0xE8, __,   __,   __,   __,   0x83, 0xC4, 0x18, 0x5D, 0xC3};
const int16_t SigMapSite[60] = {
    0xF6, 0x05, __, __, __, __, 0x03, 0x75, 0x0E, 0x68, __, __, __, __, 0x53, 0xE8, __, __, __, __,  // header
    0x83, 0xC4, 0x08, 0x85, 0xFF, 0x7E, 0x1E, 0xFF, 0x76, 0x08, 0x0F, 0xB7, 0x46, 0x04, 0x50,       // +20 values
    0xFF, 0x36, 0x68, __, __, __, __, 0x53, 0xE8, __, __, __, __,                                   // +35 a line
    0x83, 0xC4, 0x14, 0x83, 0xC6, 0x0C, 0x4F, 0xEB, 0xDE, 0x5F, 0x5E, 0x5B};                        // +48 next

extern const char kLineFormat[] = "\n %5ld %04X:%08lX";

}  // namespace MapFilefprintfPatch

extern "C" {
uint8_t MapFile_HeaderPrinted = 0;
void* MapFile_Print = nullptr;  // the linker's print routine
const char* MapFile_Format = MapFilefprintfPatch::kLineFormat;
void MapFile_HeaderStub();
void MapFile_LineStub();
}

// Both stubs leave the call's arguments where the caller pushed them (cdecl: the caller removes
// them) and jump to the print routine; the line stub exchanges only the format argument.
asm(R"(
    .intel_syntax noprefix
    .text
    .balign 16
_MapFile_HeaderStub:
    mov byte ptr [_MapFile_HeaderPrinted], 1
    jmp dword ptr [_MapFile_Print]

    .balign 16
_MapFile_LineStub:
    cmp byte ptr [_MapFile_HeaderPrinted], 0
    je 1f
    mov byte ptr [_MapFile_HeaderPrinted], 0
    push eax
    mov eax, dword ptr [_MapFile_Format]
    mov dword ptr [esp+12], eax
    pop eax
1:  jmp dword ptr [_MapFile_Print]
    .att_syntax prefix
)");

namespace {

constexpr wchar_t kId[] = L"Compiler.MapFile.fprintf";
constexpr int kHeaderCall = 15, kLineCall = 43;

struct TMapTargets {
    uint8_t* Print;
    uint8_t* Site;
};

bool FindMapTargets(TFindContext& Ctx, TMapTargets& T)
{
    using namespace MapFilefprintfPatch;
    HMODULE dcc = Ctx.Need(Ctx.Module(kDccModule), kDccModule);
    if (!dcc) return false;
    T.Print = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigPrint, 0)), L"linker print");
    T.Site = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigMapSite, 0)), L"map file lines");
    if (!T.Print || !T.Site) return false;
    // Both calls print through that routine: the format exchanged is the one it reads.
    auto target = [&](int At) { return T.Site + At + 5 + ReadInt32(T.Site + At + 1); };
    Ctx.Need(target(kHeaderCall) == T.Print && target(kLineCall) == T.Print, L"map file print calls");
    return Ctx.Complete();
}

const TPatchFinder kFinders[] = {
    {kId, &ReportFind<TMapTargets, &FindMapTargets>},
};

void InstallMapFile(HMODULE Dcc)
{
    if (!RegisterPatch(kId, L"Linker MapFile fprintf")) return;
    TDccModules Ctx(Dcc);
    TMapTargets T{};
    if (!FindMapTargets(Ctx, T)) return;
    MapFile_Print = T.Print;
    MapFile_HeaderPrinted = 0;
    TPatchWrites W;
    W.CallTarget(T.Site + kHeaderCall, reinterpret_cast<const void*>(&MapFile_HeaderStub));
    W.CallTarget(T.Site + kLineCall, reinterpret_cast<const void*>(&MapFile_LineStub));
    CommitPatch(kId, W);
}

}  // namespace

namespace MapFilefprintfPatch {

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Install() { InstallMapFile(GetDccHandle()); }

void Initialize() { AddDeferredInstaller(&Install); }

void Finalize() {}

}  // namespace MapFilefprintfPatch
