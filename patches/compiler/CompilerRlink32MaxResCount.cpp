// CompilerRlink32MaxResCount: "Compiler.rlink32.MaxResCount". The resource linker allocates its
// resource table by trying $FF00 bytes and stepping down, handing the size back in a 16-bit
// variable, and its caller derives the entry count as size / 18. The first size becomes $0011FFDC
// (65534 entries), and the size is stored and read back as 32 bits. Those 32-bit stores are only
// safe because the caller's variable sits in a 4-byte stack slot of its own (it passes [esp]): that
// is checked before anything is written.
#include "patches/compiler/CompilerRlink32MaxResCount.h"

#include "patches/compiler/DccFind.h"

#include "engine/IDEHooks.h"
#include "engine/Signatures.h"
#include "engine/RelativeCode.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstring>

namespace CompilerRlink32MaxResCount {

constexpr int16_t __ = SigAny;

const int16_t SigAllocTable[60] = {
    0x53, 0x56, 0x8B, 0xF0, 0xBB, 0x00, 0xFF, 0x00, 0x00,             // push ebx; push esi; mov esi,eax; mov ebx,$FF00
    0x53, 0xE8, __, __, __, __, 0x59, 0x85, 0xC0, 0x74, 0x06,         // +9 push ebx; call alloc; pop ecx; test; je
    0x66, 0x89, 0x1E, 0x5E, 0x5B, 0xC3,                               // +20 mov [esi],bx; pop; pop; ret
    0x81, 0xEB, 0x00, 0x04, 0x00, 0x00, 0x81, 0xFB, 0x00, 0x04, 0x00, 0x00, 0x7D, 0xE1,  // +26 sub/cmp $400; jge
    0xB8, 0x8E, 0x1D, 0x00, 0x00, 0xE8, __, __, __, __,               // +40 mov eax,7566; call error
    0x66, 0xC7, 0x06, 0x00, 0x00, 0x33, 0xC0, 0x5E, 0x5B, 0xC3};      // +50 mov word [esi],0; xor eax,eax
const int16_t SigEntryCount[22] = {
    0x0F, 0xB7, 0x04, 0x24, 0xB9, 0x12, 0x00, 0x00, 0x00, 0x33, 0xD2, // movzx eax,word [esp]; mov ecx,18; xor edx,edx
    0xF7, 0xF1, 0x8B, 0xC8, 0x66, 0x89, 0x0D, __, __, __, __};        // div ecx; mov ecx,eax; mov [limit],cx
const int16_t SigSlotCall[9] = {0x8B, 0xC4, 0xE8, __, __, __, __, 0x8B, 0xD8};

}  // namespace CompilerRlink32MaxResCount

namespace {

constexpr wchar_t kRlinkModule[] = L"rlink32.dll";
constexpr wchar_t kId[] = L"Compiler.rlink32.MaxResCount";
constexpr uint32_t kFirstSize = 0x0011FFDC;  // 65534 entries of 18 bytes
constexpr int kSizeOperand = 5, kStoreSize = 20, kStoreZero = 50;

HMODULE Rlink = nullptr;  // loaded by the installer, freed at finalization

struct TRlinkTargets {
    uint8_t* Alloc;
    uint8_t* Count;
};

bool FindRlinkTargets(TFindContext& Ctx, TRlinkTargets& T)
{
    using namespace CompilerRlink32MaxResCount;
    HMODULE rlink = Ctx.Need(Ctx.Module(kRlinkModule), kRlinkModule);
    if (!rlink) return false;
    T.Alloc = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(rlink, SigAllocTable, 0)), L"resource table allocation");
    T.Count = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(rlink, SigEntryCount, 0)), L"resource entry count");
    if (!T.Alloc || !T.Count) return false;
    // The caller hands the allocation its own stack slot: mov eax,esp; call <the allocation>.
    constexpr size_t N = sizeof SigSlotCall / sizeof SigSlotCall[0];
    const uint8_t* call = T.Count - N;
    const bool slot = SignatureMatchesAt(call, SigSlotCall) && call + 7 + ReadInt32(call + 3) == T.Alloc;
    Ctx.Need(slot, L"resource table slot");
    return Ctx.Complete();
}

const TPatchFinder kFinders[] = {
    {kId, &ReportFind<TRlinkTargets, &FindRlinkTargets>},
};

void InstallMaxResCount()
{
    if (!RegisterPatch(kId, L"Increase max. resource count")) return;
    if (!Rlink) Rlink = LoadIdeModule(kRlinkModule);
    TProcessModules Ctx;
    Ctx.Provide(kRlinkModule, Rlink);
    TRlinkTargets T{};
    if (!FindRlinkTargets(Ctx, T)) return;

    static const uint8_t kStoreSize32[] = {0x89, 0x1E, 0x90};              // mov [esi],ebx; nop
    static const uint8_t kStoreZero32[] = {0x31, 0xDB, 0x89, 0x1E, 0x90};  // xor ebx,ebx; mov [esi],ebx; nop
    static const uint8_t kReadSize32[] = {0x8B, 0x04, 0x24, 0x90};         // mov eax,[esp]; nop
    TPatchWrites W;
    W.Bytes(T.Alloc + kSizeOperand, &kFirstSize, 4);
    W.Bytes(T.Alloc + kStoreSize, kStoreSize32, sizeof kStoreSize32);
    W.Bytes(T.Alloc + kStoreZero, kStoreZero32, sizeof kStoreZero32);
    W.Bytes(T.Count, kReadSize32, sizeof kReadSize32);
    CommitPatch(kId, W);
}

}  // namespace

namespace CompilerRlink32MaxResCount {

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Install() { InstallMaxResCount(); }

void Initialize() { AddDeferredInstaller(&Install); }

void Finalize()
{
    if (Rlink) FreeLibrary(Rlink);
    Rlink = nullptr;
}

}  // namespace CompilerRlink32MaxResCount
