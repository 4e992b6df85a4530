// CompilerLinkerGenericsMatchOptimization: the linker's generics match table gets $20000 chains
// instead of 256: the table's size and both loops' bounds are rewritten, and the chain selection's
// first call goes through a stub that leaves the symbol's 17-bit chain index in ESI, where the
// selection's (then removed) NameHashByte load put it. The allocator is redirected to LinkerAlloc,
// which takes the fast path only when it is sound. All changes are permanent.
#include "patches/compiler/CompilerLinkerGenericsMatchOptimization.h"

#include "patches/compiler/DccFind.h"

#include "delphi/DccStructs.h"
#include "delphi/HostCall.h"
#include "engine/Hooking.h"
#include "engine/IDEHooks.h"
#include "engine/PatchWrites.h"
#include "engine/Signatures.h"
#include "engine/Utils.h"
#include "registry/PatchRegistry.h"

namespace {

constexpr int16_t __ = SigAny;

// The allocator: Size asserted a multiple of 4; top - Size below the limit goes to the slow
// routine (+57), else it is the new top and the result. +32 the top, +40 the limit variable.
const int16_t SigAllocator[] = {
    0x53, 0x8B, 0xD8, 0xF6, 0xC3, 0x03, 0x74, 0x17, 0x68, __,   __,   __,   __,   0x68, __,   __,
    __,   __,   0x68, __,   __,   __,   __,   0xE8, __,   __,   __,   __,   0x83, 0xC4, 0x0C, 0xA1,
    __,   __,   __,   __,   0x2B, 0xC3, 0x3B, 0x05, __,   __,   __,   __,   0x72, 0x09, 0xA3, __,
    __,   __,   __,   0x5B, 0xC3, 0x5B, 0xC3, 0x8B, 0xC3, 0xE8, __,   __,   __,   __,   0x5B, 0xC3};
static_assert(sizeof SigAllocator / sizeof(int16_t) == 64);

// mov eax,$400; call <allocate zeroed>; mov [table],eax; ret
const int16_t SigTableAlloc[] = {0xB8, 0x00, 0x04, 0x00, 0x00, 0xE8, __, __, __, __, 0xA3, __, __, __, __, 0xC3};

// push ebx/esi/edi/ebp; mov edi,eax; mov eax,edi; +8 call; call; +18 movzx esi,byte [edi+2];
// shl esi,2; mov ebp,eax; add esi,[table]; jmp the chain walk
const int16_t SigChainSelect[] = {0x53, 0x56, 0x57, 0x55, 0x8B, 0xF8, 0x8B, 0xC7, 0xE8, __,   __,   __,
                                  __,   0xE8, __,   __,   __,   __,   0x0F, 0xB6, 0x77, 0x02, 0xC1, 0xE6,
                                  0x02, 0x8B, 0xE8, 0x03, 0x35, __,   __,   __,   __,   0xEB, 0x1A};
static_assert(sizeof SigChainSelect / sizeof(int16_t) == 35);

// The end of the first pass over all chains: ... inc edx; cmp edx,$100 (+15); jl
const int16_t SigLoop1[] = {0x8B, 0x49, 0x04, 0x89, 0x48, 0x0C, 0x8B, 0x00, 0x85, 0xC0, 0x75,
                            0xEB, 0x42, 0x81, 0xFA, 0x00, 0x01, 0x00, 0x00, 0x7C, 0xD6};
// The end of the second: ... inc edi; cmp edi,$100 (+21); jl
const int16_t SigLoop2[] = {0x8B, 0x4A, 0x10, 0x89, 0x48, 0x10, 0x8B, 0x1B, 0x85, 0xDB, 0x75, 0xD1, 0x8B, 0x36,
                            0x85, 0xF6, 0x75, 0xC4, 0x47, 0x81, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x7C, 0xAF};
static_assert(sizeof SigLoop1 / sizeof(int16_t) == 21 && sizeof SigLoop2 / sizeof(int16_t) == 27);

constexpr uint32_t kChains = 0x20000;

struct TGenericsTargets {
    uint8_t* Alloc;
    uint8_t* Table;
    uint8_t* Select;
    uint8_t* Loop1;
    uint8_t* Loop2;
};

bool FindGenericsMatch(TFindContext& Ctx, TGenericsTargets& T)
{
    HMODULE dcc = Ctx.Need(Ctx.Module(kDccModule), kDccModule);
    if (!dcc) return false;
    T.Alloc = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigAllocator, 0)), L"linker allocator");
    T.Table = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigTableAlloc, 0)), L"generics table allocation");
    if (T.Table)
        T.Select = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(T.Table, SigChainSelect, 4096)), L"generics chain selection");
    if (T.Select) T.Loop1 = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(T.Select, SigLoop1, 0x10000)), L"generics loop 1");
    if (T.Loop1) T.Loop2 = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(T.Loop1 + 1, SigLoop2, 4096)), L"generics loop 2");
    return Ctx.Complete();
}

const TPatchFinder kFinders[] = {
    {L"Compiler.Linker.GenericsMatch", &ReportFind<TGenericsTargets, &FindGenericsMatch>},
};

using TSlowAllocProc = HOST_REGISTER void* (*)(uint32_t Size);

uint32_t* Top = nullptr;
uint32_t* Limit = nullptr;
TSlowAllocProc SlowAlloc = nullptr;

// The allocator: from the top only when Size is a multiple of 4, not above the top, and the new top
// stays at or above the limit (all unsigned); anything else is the linker's slow routine, which
// asserts the size and opens a new chunk.
HOST_REGISTER void* LinkerAlloc(uint32_t Size)
{
    const uint32_t top = *Top;
    if ((Size & 3) == 0 && Size <= top && top - Size >= *Limit) {
        *Top = top - Size;
        return reinterpret_cast<void*>(top - Size);
    }
    return SlowAlloc(Size);
}

}  // namespace

extern "C" {
void* GenericsMatch_SelectOrg = nullptr;  // what the chain selection called first
HOST_REGISTER uint32_t GenericsMatch_ChainIndex(const TSymbol* Symbol)
{
    return CompilerLinkerGenericsMatchOptimization::ChainIndex(Symbol->Name);
}
// In place of the chain selection's first call (EAX = the symbol): ESI := the symbol's chain
// index, then the former target with the registers as found; its result is the answer.
void GenericsMatch_ChainStub();
}

asm(R"(
    .intel_syntax noprefix
    .text
    .balign 16
_GenericsMatch_ChainStub:
    push eax
    push ecx
    push edx
    call _GenericsMatch_ChainIndex
    mov esi, eax
    pop edx
    pop ecx
    pop eax
    jmp dword ptr [_GenericsMatch_SelectOrg]
    .att_syntax prefix
)");

namespace CompilerLinkerGenericsMatchOptimization {

uint32_t ChainIndex(const char* Name)
{
    const uint32_t h = IdentifierHash(Name);
    return ((h & 0x1FFFF) + (h >> 12)) & 0x1FFFF;
}

void InstallGenericsMatch(HMODULE Dcc)
{
    const wchar_t* id = L"Compiler.Linker.GenericsMatch";
    if (!RegisterPatch(id, L"Optimizes the linker's generics match function")) return;
    TDccModules Ctx(Dcc);
    TGenericsTargets T{};
    if (!Dcc || !FindGenericsMatch(Ctx, T)) return;
    // A table of 256 chains that exists now would be walked with 17-bit indexes.
    void* const* tableVariable = *reinterpret_cast<void** const*>(T.Table + 11);
    if (*tableVariable) return;

    Top = *reinterpret_cast<uint32_t**>(T.Alloc + 32);
    Limit = *reinterpret_cast<uint32_t**>(T.Alloc + 40);
    SlowAlloc = reinterpret_cast<TSlowAllocProc>(GetCallTargetAddress(T.Alloc + 57));
    static const uint32_t tableSize = kChains * 4;
    static const uint32_t bound = kChains;
    static const uint8_t nops[4] = {0x90, 0x90, 0x90, 0x90};
    TPatchWrites W;
    W.EntryJump(T.Alloc, ProcPtr(&LinkerAlloc));
    W.Bytes(T.Table + 1, &tableSize, 4);
    W.Bytes(T.Loop1 + 15, &bound, 4);
    W.Bytes(T.Loop2 + 21, &bound, 4);
    GenericsMatch_SelectOrg = W.CallTarget(T.Select + 8, ProcPtr(&GenericsMatch_ChainStub));
    W.Bytes(T.Select + 18, nops, sizeof nops);
    CommitPatch(id, W);
}

void Install() { InstallGenericsMatch(GetDccHandle()); }

void Initialize() { AddDeferredInstaller(&Install); }

void Finalize() {}

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

}  // namespace CompilerLinkerGenericsMatchOptimization
