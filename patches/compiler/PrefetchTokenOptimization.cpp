// PrefetchTokenOptimization: "Compiler.PrefetchToken" and "Compiler.StrLenCalls".
//
// The compiler saves the current token in a block of its general allocator each time it looks
// ahead, and frees it afterwards. Both calls go to a pool of blocks that are kept and handed out
// again (delphi/DccTokens.h: register convention, size in, block out).
//
// Two routines measure the current token's text with strlen although the token's record holds its
// length at offset 40; that length counts while the record's first byte is 0 (a text rewritten in
// place sets it), so the calls answer it then and otherwise call the compiler's strlen as before.
#include "patches/compiler/PrefetchTokenOptimization.h"

#include "patches/compiler/DccFind.h"

#include "delphi/DccTokens.h"

#include "engine/IDEHooks.h"
#include "engine/Signatures.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstring>

namespace PrefetchTokenOptimization {

constexpr int16_t __ = SigAny;

const int16_t SigPrefetch[39] = {0x53, 0x56, 0x8B, 0xF0, 0xE8, __,   __,   __,   __,   0x8B, 0xD8, 0xEB, 0x05,
                                 0xE8, __,   __,   __,   __,   0x4E, 0x79, 0xF8, 0x8B, 0x35, __,   __,   __,
                                 __,   0x8B, 0xC3, 0xE8, __,   __,   __,   __,   0x8B, 0xC6, 0x5E, 0x5B, 0xC3};
const int16_t SigTokenAlloc[27] = {0x8B, 0xF8, 0x8D, 0x47, 0x35, 0xE8, __,   __,   __,   __,   0x8B, 0xD8, 0x8B, 0xCF,
                                   0x8B, 0xD6, 0xE8, __,   __,   __,   __,   0x8B, 0xC3, 0x5F, 0x5E, 0x5B, 0xC3};
const int16_t SigTokenRelease[22] = {0x53, 0x8B, 0xD8, 0xBA, __,   __,   __,   __,   0xE8, __,   __,
                                     __,   __,   0x8B, 0xC3, 0xE8, __,   __,   __,   __,   0x5B, 0xC3};
const int16_t SigStrLenSave[22] = {0x53, 0x56, 0x57, 0xBE, __,   __,   __,   __,   0xFF, 0x76, 0x08,
                                   0xE8, __,   __,   __,   __,   0x59, 0x8B, 0xF8, 0x8D, 0x47, 0x35};
const int16_t SigStrLenCopy[28] = {0x53, 0x56, 0x57, 0x8B, 0xF8, 0x8B, 0xDA, 0xBE, __,   __,   __,   __,   0xFF, 0x76,
                                   0x08, 0xE8, __,   __,   __,   __,   0x59, 0x4B, 0x3B, 0xC3, 0x7E, 0x02, 0x8B, 0xC3};

void* TTokenPool::Alloc(uint32_t Size)
{
    TTokenBlock** Link = &Free_;
    for (TTokenBlock* B = Free_; B; Link = &B->Next, B = B->Next) {
        ++Compares_;
        if (B->Size >= Size) {
            *Link = B->Next;
            B->Next = nullptr;
            return B + 1;
        }
    }
    const uint32_t Room = Size > kTokenBlockMin ? Size : kTokenBlockMin;
    if (Room > UINT32_MAX - sizeof(TTokenBlock)) return nullptr;
    auto* B = static_cast<TTokenBlock*>(HeapAlloc(GetProcessHeap(), 0, Room + sizeof(TTokenBlock)));
    if (!B) return nullptr;
    ++BlocksMade_;
    B->Next = nullptr;
    B->Size = Room;
    return B + 1;
}

void TTokenPool::Release(void* Block)
{
    if (!Block) return;
    TTokenBlock* B = static_cast<TTokenBlock*>(Block) - 1;
    if (B == Free_) return;
    B->Next = Free_;
    Free_ = B;
}

TTokenPool& TokenPool()
{
    static TTokenPool Pool;
    return Pool;
}

}  // namespace PrefetchTokenOptimization

namespace {

using PrefetchTokenOptimization::TokenPool;

HOST_REGISTER void* PoolTokenAlloc(uint32_t Size) { return TokenPool().Alloc(Size); }
HOST_REGISTER void PoolTokenRelease(void* Block) { TokenPool().Release(Block); }

// The token records the two strlen sites measure (each site names its own), and the compiler's
// strlen, which measures a rewritten text.
const TDccToken* SaveSiteToken = nullptr;
const TDccToken* CopySiteToken = nullptr;
using TStrLen = uint32_t(__cdecl*)(const char* Text);
TStrLen StrLen = nullptr;

uint32_t TokenTextLength(const TDccToken* Token, const char* Text) { return Token->Rewritten ? StrLen(Text) : Token->Length; }
extern "C" uint32_t __cdecl SaveSiteStrLen(const char* Text) { return TokenTextLength(SaveSiteToken, Text); }
extern "C" uint32_t __cdecl CopySiteStrLen(const char* Text) { return TokenTextLength(CopySiteToken, Text); }

constexpr wchar_t kPrefetchId[] = L"Compiler.PrefetchToken";
constexpr wchar_t kStrLenId[] = L"Compiler.StrLenCalls";
constexpr int kSaveCall = 4, kAllocCall = 5, kReleaseCall = 15;
constexpr int kSaveToken = 4, kSaveStrLen = 11, kCopyToken = 8, kCopyStrLen = 15;
constexpr int kSiteRange = 256;  // the allocation within the state save, the release right after it

struct TPrefetchTargets {
    uint8_t* Alloc;
    uint8_t* Release;
};

bool FindPrefetch(TFindContext& Ctx, TPrefetchTargets& T)
{
    using namespace PrefetchTokenOptimization;
    HMODULE dcc = Ctx.Need(Ctx.Module(kDccModule), kDccModule);
    if (!dcc) return false;
    auto* prefetch = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigPrefetch, 0)), L"PrefetchToken");
    if (!prefetch) return false;
    const void* save = RelCallTarget(prefetch + kSaveCall);
    T.Alloc = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(save, SigTokenAlloc, kSiteRange)), L"token allocation");
    if (!T.Alloc) return false;
    T.Release = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(T.Alloc, SigTokenRelease, kSiteRange)), L"token release");
    return Ctx.Complete();
}

struct TStrLenTargets {
    uint8_t* Save;
    uint8_t* Copy;
};

bool FindStrLen(TFindContext& Ctx, TStrLenTargets& T)
{
    using namespace PrefetchTokenOptimization;
    HMODULE dcc = Ctx.Need(Ctx.Module(kDccModule), kDccModule);
    if (!dcc) return false;
    T.Save = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigStrLenSave, 0)), L"token save strlen");
    T.Copy = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigStrLenCopy, 0)), L"token text strlen");
    if (!T.Save || !T.Copy) return false;
    // Both calls are the compiler's strlen: the replacements answer what it would.
    Ctx.Need(RelCallTarget(T.Save + kSaveStrLen) == RelCallTarget(T.Copy + kCopyStrLen), L"strlen calls");
    return Ctx.Complete();
}

const TPatchFinder kFinders[] = {
    {kPrefetchId, &ReportFind<TPrefetchTargets, &FindPrefetch>},
    {kStrLenId, &ReportFind<TStrLenTargets, &FindStrLen>},
};

void InstallPrefetch(HMODULE Dcc)
{
    if (!RegisterPatch(kPrefetchId, L"Compiler PrefetchToken optimization")) return;
    TDccModules Ctx(Dcc);
    TPrefetchTargets T{};
    if (!FindPrefetch(Ctx, T)) return;
    TPatchWrites W;
    W.CallTarget(T.Alloc + kAllocCall, reinterpret_cast<const void*>(&PoolTokenAlloc));
    W.CallTarget(T.Release + kReleaseCall, reinterpret_cast<const void*>(&PoolTokenRelease));
    CommitPatch(kPrefetchId, W);
}

void InstallStrLen(HMODULE Dcc)
{
    if (!RegisterPatch(kStrLenId, L"Remove unnecessary strlen calls")) return;
    TDccModules Ctx(Dcc);
    TStrLenTargets T{};
    if (!FindStrLen(Ctx, T)) return;
    StrLen = reinterpret_cast<TStrLen>(RelCallTarget(T.Save + kSaveStrLen));
    SaveSiteToken = CodeOperand<const TDccToken*>(T.Save + kSaveToken);
    CopySiteToken = CodeOperand<const TDccToken*>(T.Copy + kCopyToken);
    TPatchWrites W;
    W.CallTarget(T.Save + kSaveStrLen, reinterpret_cast<const void*>(&SaveSiteStrLen));
    W.CallTarget(T.Copy + kCopyStrLen, reinterpret_cast<const void*>(&CopySiteStrLen));
    CommitPatch(kStrLenId, W);
}

}  // namespace

namespace PrefetchTokenOptimization {

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Install()
{
    const HMODULE dcc = GetDccHandle();
    InstallPrefetch(dcc);
    InstallStrLen(dcc);
}

void Initialize() { AddDeferredInstaller(&Install); }

void Finalize() {}

}  // namespace PrefetchTokenOptimization
