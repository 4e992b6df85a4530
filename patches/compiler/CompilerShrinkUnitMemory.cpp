// CompilerShrinkUnitMemory: "Compiler.Memory.Shrink". The routine that cuts a pool back to a size is
// redirected to ShrinkPool: a cut inside the pool's last block (the common case: a pool grows and is
// cut back to a mark taken shortly before) takes that block without walking the chain; any other
// cut walks it as the compiler does. The chain after the block kept is released with the
// compiler's own chain release (the target of the routine's call).
#include "patches/compiler/CompilerShrinkUnitMemory.h"

#include "patches/compiler/DccFind.h"

#include "engine/IDEHooks.h"
#include "engine/Signatures.h"
#include "registry/PatchRegistry.h"

namespace CompilerShrinkUnitMemory {

const int16_t SigShrinkPool[38] = {0x53, 0x56, 0x57, 0x8B, 0xF8, 0x55, 0x8B, 0xEA, 0x8B, 0x5F, 0x08, 0x8B, 0xF5,
                                   0x85, 0xDB, 0x74, 0x38, 0x3B, 0x73, 0x04, 0x7F, 0x2A, 0x8B, 0x03, 0xE8, SigAny,
                                   SigAny, SigAny, SigAny, 0x89, 0x5F, 0x0C, 0x33, 0xD2, 0x89, 0x13, 0x2B, 0xEE};

}  // namespace CompilerShrinkUnitMemory

namespace {

constexpr wchar_t kId[] = L"Compiler.Memory.Shrink";
constexpr int kSearchLimit = 0x1000000;

using TChainRelease = void(HOST_REGISTER*)(TDccBlock* First);
TChainRelease ChainRelease = nullptr;

bool FindShrinkPool(TFindContext& Ctx, TDccSite& T)
{
    return FindDccSite(Ctx, T, CompilerShrinkUnitMemory::SigShrinkPool, kSearchLimit, L"ShrinkPool");
}

const TPatchFinder kFinders[] = {
    {kId, &ReportFind<TDccSite, &FindShrinkPool>},
};

}  // namespace

namespace CompilerShrinkUnitMemory {

HOST_REGISTER void ShrinkPool(TDccPool* Pool, int32_t NewSize)
{
    TDccBlock* b = Pool->LastBlock;
    const auto base = static_cast<int32_t>(Pool->BaseOffset);
    int32_t offset = NewSize - base;
    if (!(b && NewSize > base && offset < static_cast<int32_t>(b->Size))) {
        offset = NewSize;
        for (b = Pool->FirstBlock; b && offset > static_cast<int32_t>(b->Size); b = b->Next) offset -= static_cast<int32_t>(b->Size);
    }
    if (!b) {
        Pool->Top = Pool->BlockStart + offset;
        return;
    }
    if (b->Next) ChainRelease(b->Next);
    Pool->LastBlock = b;
    b->Next = nullptr;
    Pool->BaseOffset = static_cast<uint32_t>(NewSize - offset);
    Pool->BlockStart = b->Start;
    Pool->Top = b->Start + offset;
    Pool->Limit = b->Start + b->Size;
}

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Install()
{
    if (!RegisterPatch(kId, L"Optimized memory shrink function")) return;
    TDccModules Ctx(GetDccHandle());
    TDccSite T{};
    if (!FindShrinkPool(Ctx, T)) return;
    ChainRelease = reinterpret_cast<TChainRelease>(RelCallTarget(T.Site + kChainReleaseCall));
    TPatchWrites W;
    W.EntryJump(T.Site, reinterpret_cast<const void*>(&ShrinkPool));
    CommitPatch(kId, W);
}

void Initialize() { AddDeferredInstaller(&Install); }

void Finalize() {}

}  // namespace CompilerShrinkUnitMemory
