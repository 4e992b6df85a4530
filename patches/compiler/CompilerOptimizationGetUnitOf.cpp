// CompilerOptimizationGetUnitOf: "Compiler.GetUnitOf" and "Compiler.GetUnitOf.Imports".
//
// The compiler finds the pool (and so the unit) that owns an address by walking every pool and
// every block. The patch makes block records 20 bytes long (the owner pool and, on a pool's first
// block, the unit allocated first in it), keeps the pools' blocks in an index sorted by Start (the
// hooks of the pool growth and of the block and chain releases keep it current) and answers the
// look-ups from it. A unit's record is the first allocation of its new pool: the hook of both
// creation sites' allocation call marks it. A block that leaves with its pool's first unit reports
// that unit as removed (NotifyUnitRemoved), so its symbol table goes too.
//
// The imports patch answers "which unit declares this symbol" with the owner of the symbol's
// record instead of a walk over the units' hash chains: the import-symbol routine is replaced and
// five scans get stubs that yield the unit (or what each scan derives from it).
#include "patches/compiler/CompilerOptimizationGetUnitOf.h"
#include "patches/compiler/CompilerOptimization.h"
#include "patches/compiler/DccFind.h"

#include "delphi/DccStructs.h"
#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "engine/IDEHooks.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace CompilerOptimizationGetUnitOf {

constexpr int16_t __ = SigAny;

const int16_t SigUnitOfAddress[91] = {
    0x53, 0x56, 0x8B, 0xF0, 0x8B, 0x1D, __, __, __, __, 0xEB, 0x17, 0x8B, 0x53, 0x08, 0xEB,
    0x0C, 0x8B, 0xC6, 0x2B, 0x42, 0x08, 0x3B, 0x42, 0x04, 0x72, 0x0E, 0x8B, 0x12, 0x85, 0xD2, 0x75,
    0xF0, 0x8B, 0x1B, 0x85, 0xDB, 0x75, 0xE5, 0xEB, 0x19, 0x8B, 0x43, 0x08, 0x8B, 0x50, 0x08, 0x8B,
    0x0D, __, __, __, __, 0xEB, 0x07, 0x3B, 0xCA, 0x74, 0x0C, 0x8B, 0x49, 0x04, 0x85, 0xC9,
    0x75, 0xF5, 0x33, 0xC0, 0x5E, 0x5B, 0xC3, 0x8B, 0xC1, 0x5E, 0x5B, 0xC3, 0xCC, 0xCC, 0xCC, 0xCC,
    0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
const int16_t SigUnitOfAddress2[70] = {
    0x53, 0x56, 0x8B, 0xF0, 0x85, 0xF6, 0x74, 0x73, 0x8B, 0x0D, __, __, __, __, 0xEB, 0x22,
    0x8B, 0x99, 0x20, 0x05, 0x00, 0x00, 0x85, 0xDB, 0x74, 0x15, 0x8B, 0x53, 0x08, 0xEB, 0x0C, 0x8B,
    0xC6, 0x2B, 0x42, 0x08, 0x3B, 0x42, 0x04, 0x72, 0x0F, 0x8B, 0x12, 0x85, 0xD2, 0x75, 0xF0, 0x8B,
    0x49, 0x04, 0x85, 0xC9, 0x75, 0xDA, 0xEB, 0x43, 0x8B, 0xC1, 0x5E, 0x5B, 0xC3, 0xCC, 0xCC, 0xCC,
    0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
const int16_t SigUnitCreation[63] = {
    0x53, 0x56, 0x57, 0x55, 0x83, 0xC4, 0xF4, 0x89, 0x54, 0x24, 0x04, 0x89, 0x04, 0x24, 0xBE, __,
    __, __, __, 0xE8, __, __, __, __, 0x8B, 0xD8, 0x89, 0x5C, 0x24, 0x08, 0x33, 0xFF,
    0x89, 0x1D, __, __, __, __, 0xB8, 0x24, 0x05, 0x00, 0x00, 0xE8, __, __, __, __,
    0x8B, 0xF8, 0x8B, 0x14, 0x24, 0x8B, 0x4C, 0x24, 0x04, 0xFF, 0xD6, 0x8B, 0xC7, 0x83, 0xC4};
const int16_t SigUnitCreation2[52] = {
    0x53, 0xE8, __, __, __, __, 0xA3, __, __, __, __, 0xB8, 0x24, 0x05, 0x00, 0x00,
    0xE8, __, __, __, __, 0x8B, 0xD8, 0x8B, 0xC3, 0x33, 0xD2, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF,
    0xE8, __, __, __, __, 0x8B, 0xC3, 0x5B, 0xC3, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC,
    0xCC, 0xCC, 0xCC, 0xCC};
const int16_t SigInlineSearch[46] = {
    0x80, 0x7E, 0x03, 0x00, 0x75, 0x3A, 0x85, 0xED, 0x74, 0x36, 0x8B, 0x1D, __, __, __, __,
    0xEB, 0x09, 0x8B, 0x53, 0x08, 0x85, 0xD2, 0x75, 0x12, 0x8B, 0x1B, 0x85, 0xDB, 0x75, 0xF3, 0xFF,
    0x05, __, __, __, __, 0x8B, 0xC3, 0x5D, 0x5E, 0x5B, 0xC3, 0x8B, 0xC5, 0x2B};
const int16_t SigImportSymbol[96] = {
    0x53, 0x8B, 0xD8, 0x56, 0x33, 0xC0, 0x8A, 0x43, 0x02, 0x8B, 0x15, __, __, __, __, 0x8B,
    0x35, __, __, __, __, 0xEB, 0x17, 0x8B, 0x8C, 0x86, 0x10, 0x01, 0x00, 0x00, 0xEB, 0x07,
    0x3B, 0xCB, 0x74, 0x0E, 0x8B, 0x49, 0x18, 0x85, 0xC9, 0x75, 0xF5, 0x8B, 0x76, 0x04, 0x85, 0xF6,
    0x75, 0xE5, 0x85, 0xF6, 0x74, 0x2A, 0x3B, 0xF2, 0x74, 0x26, 0xFF, 0x05, __, __, __, __,
    0x8B, 0xC6, 0xBA, 0x00, 0x00, 0x00, 0x00, 0xB9, 0x00, 0x00, 0x00, 0x00, 0xE8, __, __, __,
    __, 0x8B, 0xD0, 0x8B, 0xC3, 0x8A, 0x4B, 0x02, 0xE8, __, __, __, __, 0x5E, 0x5B, 0xC3};
const int16_t SigScan1[59] = {
    0x33, 0xC0, 0x8B, 0x0D, __, __, __, __, 0xEB, 0x17, 0x8B, 0x94, 0xB1, 0x10, 0x01, 0x00,
    0x00, 0xEB, 0x07, 0x3B, 0xD3, 0x74, 0x10, 0x8B, 0x52, 0x18, 0x85, 0xD2, 0x75, 0xF5, 0x8B, 0x49,
    0x04, 0x85, 0xC9, 0x75, 0xE5, 0xEB, 0x02, 0x8B, 0xC1, 0x5E, 0x5B, 0xC3, 0xCC, 0xCC, 0xCC, 0xCC,
    0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
const int16_t SigScan2[72] = {
    0x53, 0x8B, 0xD8, 0x56, 0x80, 0x7B, 0x03, 0x00, 0x7D, 0x03, 0x8B, 0x5B, 0x10, 0x0F, 0xB6, 0x43,
    0x02, 0x85, 0xDB, 0x74, 0x59, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
    0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x8B, 0x35, __, __, __, __,
    0x85, 0xF6, 0x74, 0x3A, 0x8B, 0x94, 0x86, 0x10, 0x01, 0x00, 0x00, 0x85, 0xD2, 0x74, 0x34, 0x3B,
    0xD3, 0x74, 0x05, 0x8B, 0x52, 0x18, 0xEB, 0xF3};
const int16_t SigScan3[56] = {
    0x33, 0xD2, 0x8B, 0x40, 0x28, 0xE8, __, __, __, __, 0x85, 0xC0, 0x74, 0x53, 0x8B, 0x58,
    0x0C, 0x0F, 0xB6, 0x73, 0x02, 0x8D, 0x34, 0xB5, 0x10, 0x01, 0x00, 0x00, 0x8B, 0xFB, 0x8B, 0x0D,
    __, __, __, __, 0x85, 0xC9, 0x74, 0x39, 0x8B, 0x14, 0x31, 0x85, 0xD2, 0x74, 0x38, 0x3B,
    0xD3, 0x74, 0x05, 0x8B, 0x52, 0x18, 0xEB, 0xF3};
const int16_t SigScan4[63] = {
    0x8B, 0x47, 0x0C, 0x8B, 0x15, __, __, __, __, 0x85, 0xD2, 0x74, 0x32, 0x85, 0xC0, 0x74,
    0x2E, 0x8B, 0xD8, 0x8B, 0x4A, 0x60, 0x85, 0xC9, 0x74, 0x25, 0x8B, 0x71, 0x10, 0x85, 0xF6, 0x74,
    0x3C, 0xEB, 0x22, 0x8B, 0xC1, 0x5F, 0x5E, 0x5B, 0xC3, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC,
    0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
const int16_t SigScan5[34] = {
    0xA1, __, __, __, __, 0x8B, 0x94, 0xB0, 0x10, 0x01, 0x00, 0x00, 0x85, 0xD2, 0x74, 0x12,
    0x3B, 0xD3, 0x75, 0x13, 0x8B, 0xC2, 0x5E, 0x5B, 0xC3, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC,
    0xCC, 0xCC};

}  // namespace CompilerOptimizationGetUnitOf

namespace {

using namespace CompilerOptimizationGetUnitOf;

// ---- State of the hooks -------------------------------------------------------------------------

using TPoolAllocProc = void*(HOST_REGISTER*)(TDccPool* Pool, uint32_t Size, uint32_t C);
using TAllocProc = void*(HOST_REGISTER*)(uint32_t A, uint32_t D, uint32_t C);
using TBlockProc = void(HOST_REGISTER*)(TDccBlock* B);
using TUnitOfProc = TUnit*(HOST_REGISTER*)(const void* A);
using TUnitImportProc = TUnitUsesEntry*(HOST_REGISTER*)(TUnit* U, int32_t Flags);
using TSymbolImportProc = TSymbol*(HOST_REGISTER*)(TSymbol* S, TUnitUsesEntry* R, uint32_t Hash);

TBlockIndex* Index = nullptr;
TPoolAllocProc PoolAllocOrg = nullptr;   // trampoline of the pool allocation routine
TBlockProc PlainRelease = nullptr;       // trampoline of the block release routine
TAllocProc UnitAllocOrg = nullptr;       // the allocation routine both creation sites call
TDccPool** CurrentPoolVar = nullptr;
TUnitImportProc UnitImportProc = nullptr;
TSymbolImportProc SymbolImportProc = nullptr;

}  // namespace

extern "C" {
TUnit** GetUnitOf_CurrentUnitVar = nullptr;

HOST_REGISTER TDccPool* GetUnitOf_PoolOfAddress(const void* A) { return Index->PoolOf(A); }
HOST_REGISTER TUnit* GetUnitOf_UnitOfAddress(const void* A) { return Index->UnitOf(A); }

// The entry of Holder's uses list whose unit owns S, nil when S has no owner or Holder no such entry.
HOST_REGISTER TUnitUsesEntry* GetUnitOf_UsesEntry(const TSymbol* S, const TUnit* Holder)
{
    TUnit* U = Index->UnitOf(S);
    if (!U || !Holder) return nullptr;
    for (TUnitUsesEntry* E = Holder->FirstUses; E; E = E->Next)
        if (E->UsedUnit == U) return E;
    return nullptr;
}

// The stubs the rewritten sites call: each keeps every register but the one it yields.
void GetUnitOf_PoolStub();
void GetUnitOf_Scan1Stub();
void GetUnitOf_Scan2Stub();
void GetUnitOf_Scan3Stub();
void GetUnitOf_Scan4Stub();
void GetUnitOf_Scan5Stub();
}

asm(R"(
    .intel_syntax noprefix
    .text
// Inline pool search: EAX := the pool of EAX.
    .globl _GetUnitOf_PoolStub
_GetUnitOf_PoolStub:
    push ecx
    push edx
    call _GetUnitOf_PoolOfAddress
    pop edx
    pop ecx
    ret
// Scan 1: ECX := the unit of the symbol in EBX, else the current unit.
    .globl _GetUnitOf_Scan1Stub
_GetUnitOf_Scan1Stub:
    push eax
    push edx
    mov eax, ebx
    call _GetUnitOf_UnitOfAddress
    test eax, eax
    jnz 1f
    mov eax, dword ptr [_GetUnitOf_CurrentUnitVar]
    mov eax, dword ptr [eax]
1:  mov ecx, eax
    pop edx
    pop eax
    ret
// Scan 2: ESI := the unit of the symbol in EBX.
    .globl _GetUnitOf_Scan2Stub
_GetUnitOf_Scan2Stub:
    push eax
    push ecx
    push edx
    mov eax, ebx
    call _GetUnitOf_UnitOfAddress
    mov esi, eax
    pop edx
    pop ecx
    pop eax
    ret
// Scan 3: ECX := the unit of the symbol at offset 12 of the item in EAX.
    .globl _GetUnitOf_Scan3Stub
_GetUnitOf_Scan3Stub:
    push eax
    push edx
    mov eax, dword ptr [eax+12]
    call _GetUnitOf_UnitOfAddress
    mov ecx, eax
    pop edx
    pop eax
    ret
// Scan 4: ECX := the entry of the uses list of the unit in EDX whose unit owns the symbol at
// offset 12 of the item in EDI.
    .globl _GetUnitOf_Scan4Stub
_GetUnitOf_Scan4Stub:
    push eax
    push edx
    mov eax, dword ptr [edi+12]
    call _GetUnitOf_UsesEntry
    mov ecx, eax
    pop edx
    pop eax
    ret
// Scan 5: EDX := the symbol in EBX when the unit in EAX owns it, else nil.
    .globl _GetUnitOf_Scan5Stub
_GetUnitOf_Scan5Stub:
    push eax
    push ecx
    mov eax, ebx
    call _GetUnitOf_UnitOfAddress
    mov ecx, dword ptr [esp+4]
    xor edx, edx
    test eax, eax
    jz 1f
    cmp eax, ecx
    jne 1f
    mov edx, ebx
1:  pop ecx
    pop eax
    ret
    .att_syntax prefix
)");

namespace {

// ---- Replacements and hooks (called by the compiler) -------------------------------------------

HOST_REGISTER TUnit* UnitOfAddress(const void* A) { return Index->UnitOf(A); }
HOST_REGISTER TDccPool* PoolOfAddressNZ(const void* A) { return Index->PoolOf(A); }

// A new last block of Pool is owned by it and enters the index.
HOST_REGISTER void* PoolAllocHook(TDccPool* Pool, uint32_t Size, uint32_t C)
{
    TDccBlock* last = Pool->LastBlock;
    void* result = PoolAllocOrg(Pool, Size, C);
    if (Pool->LastBlock && Pool->LastBlock != last) {
        auto* b = reinterpret_cast<TDccOwnedBlock*>(Pool->LastBlock);
        b->Owner = Pool;
        b->BlockUnit = nullptr;
        HostBoundary([&] { Index->Insert(b); });
    }
    return result;
}

// A unit record is the first allocation of the current pool: its first block owns the unit.
HOST_REGISTER void* UnitRecordAllocHook(uint32_t A, uint32_t D, uint32_t C)
{
    void* result = UnitAllocOrg(A, D, C);
    TDccPool* pool = *CurrentPoolVar;
    if (pool && pool->FirstBlock) reinterpret_cast<TDccOwnedBlock*>(pool->FirstBlock)->BlockUnit = static_cast<TUnit*>(result);
    return result;
}

void ReportRemoved(TUnit* U)
{
    if (U) HostBoundary([&] { NotifyUnitRemoved(U); });
}

HOST_REGISTER void BlockReleaseHook(TDccBlock* B)
{
    if (B) ReportRemoved(Index->Remove(reinterpret_cast<TDccOwnedBlock*>(B)));
    PlainRelease(B);
}

// Releases B and every block after it: every one leaves the index first (each looked up, the
// first may be unindexed while later ones are), then each is released.
HOST_REGISTER void ChainReleaseHook(TDccBlock* B)
{
    if (!B) return;
    ReportRemoved(Index->RemoveChain(reinterpret_cast<TDccOwnedBlock*>(B)));
    while (B) {
        TDccBlock* next = B->Next;
        PlainRelease(B);
        B = next;
    }
}

HOST_REGISTER TSymbol* ImportSymbolReplacement(TSymbol* S)
{
    TUnit* U = Index->UnitOf(S);
    if (!U || U == *GetUnitOf_CurrentUnitVar) return S;
    TUnitUsesEntry* R = UnitImportProc(U, 0);
    return SymbolImportProc(S, R, S->NameHashByte);
}

// ---- Find phases (read only) --------------------------------------------------------------------

struct TGetUnitOfTargets {
    uint8_t* UnitOfAddress;
    uint8_t* PoolAlloc;
    uint8_t* BlockRelease;
    uint8_t* Chunk;
    uint8_t* ChainRelease;
    uint8_t* PoolOfAddress;
    uint8_t* UnitOfAddress2;
    uint8_t* Creation2;
    uint8_t* InlineSearch;
    uint8_t* Creation;
    uint8_t* RecordAlloc;  // these two needed only while the memory manager is in use; nil when missing
    uint8_t* Alloc;        // the allocation routine, for the allocator's position in the free-block list
    TDccPool** PoolList;
    TDccPool** CurrentPool;
    void* UnitAlloc;
};

template <size_t N>
uint8_t* Find(TFindContext& Ctx, HMODULE Dcc, const int16_t (&Sig)[N], const wchar_t* Anchor)
{
    return Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(Dcc, Sig, 0x10000)), Anchor);
}

bool FindGetUnitOf(TFindContext& Ctx, TGetUnitOfTargets& T)
{
    HMODULE dcc = Ctx.Need(Ctx.Module(kDccModule), kDccModule);
    if (!dcc) return false;
    T.UnitOfAddress = Find(Ctx, dcc, SigUnitOfAddress, L"UnitOfAddress");
    T.PoolAlloc = Find(Ctx, dcc, DccMemorySigs::PoolAlloc, L"PoolAlloc");
    T.BlockRelease = Find(Ctx, dcc, DccMemorySigs::BlockRelease, L"BlockRelease");
    T.Chunk = Find(Ctx, dcc, DccMemorySigs::BlockRecordChunk, L"BlockRecordChunk");
    T.ChainRelease = Find(Ctx, dcc, DccMemorySigs::ChainRelease, L"ChainRelease");
    T.PoolOfAddress = Find(Ctx, dcc, DccMemorySigs::PoolOfAddress, L"PoolOfAddress");
    T.UnitOfAddress2 = Find(Ctx, dcc, SigUnitOfAddress2, L"UnitOfAddress2");
    T.Creation2 = Find(Ctx, dcc, SigUnitCreation2, L"UnitCreation2");
    T.InlineSearch = Find(Ctx, dcc, SigInlineSearch, L"InlinePoolSearch");
    T.Creation = Find(Ctx, dcc, SigUnitCreation, L"UnitCreation");
    if (!Ctx.Complete()) return false;
    T.RecordAlloc = static_cast<uint8_t*>(FindMethodPtr(dcc, DccMemorySigs::BlockRecordAlloc, 0x10000));
    T.Alloc = static_cast<uint8_t*>(FindMethodPtr(dcc, DccMemorySigs::AllocMemory, 0x10000));
    T.PoolList = CodeOperand<TDccPool**>(T.UnitOfAddress + DccMemorySigs::PoolListOffset);
    T.CurrentPool = CodeOperand<TDccPool**>(T.Creation + 34);
    // Both creation sites must call the one routine the hook stands in for.
    T.UnitAlloc = RelCallTarget(T.Creation + 43);
    Ctx.Need(RelCallTarget(T.Creation2 + 16) == T.UnitAlloc, L"UnitRecordAlloc");
    return Ctx.Complete();
}

struct TImportTargets {
    uint8_t* ImportSymbol;
    uint8_t* Scan[5];
    TUnit** CurrentUnit;
    void* UnitImport;
    void* SymbolImport;
};

bool FindImports(TFindContext& Ctx, TImportTargets& T)
{
    HMODULE dcc = Ctx.Need(Ctx.Module(kDccModule), kDccModule);
    if (!dcc) return false;
    T.ImportSymbol = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigImportSymbol, 0)), L"ImportSymbol");
    T.Scan[0] = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigScan1, 0)), L"UnitScan1");
    T.Scan[1] = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigScan2, 0)), L"UnitScan2");
    T.Scan[2] = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigScan3, 0)), L"UnitScan3");
    if (T.Scan[2])
        T.Scan[3] = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(T.Scan[2] - 512, SigScan4, 512)), L"UnitScan4");
    else
        Ctx.Note(L"UnitScan4");
    if (T.Scan[3])
        T.Scan[4] = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(T.Scan[3] - 256, SigScan5, 256)), L"UnitScan5");
    else
        Ctx.Note(L"UnitScan5");
    if (!Ctx.Complete()) return false;
    T.CurrentUnit = CodeOperand<TUnit**>(T.ImportSymbol + 11);
    T.UnitImport = RelCallTarget(T.ImportSymbol + 76);
    T.SymbolImport = RelCallTarget(T.ImportSymbol + 88);
    return true;
}

const TPatchFinder kFinders[] = {
    {L"Compiler.GetUnitOf", &ReportFind<TGetUnitOfTargets, &FindGetUnitOf>},
    {L"Compiler.GetUnitOf.Imports", &ReportFind<TImportTargets, &FindImports>},
};

// ---- Installation -------------------------------------------------------------------------------

// E8 rel32 to Stub at At, then Tail filled with 90 up to Size bytes in all.
void QueueStubCall(TPatchWrites& W, uint8_t* At, const void* Stub, std::vector<uint8_t> Tail, size_t Size)
{
    W.RelCall(At, Stub);
    Tail.resize(Size - 5, 0x90);
    W.Bytes(At + 5, Tail.data(), Tail.size());
}

// Whether the memory manager holds block records already: a pool, a block on one of the three
// chains after the pool list, or a record on the free list (12-byte records the new 20-byte form
// must not be handed out over).
bool MemoryManagerInUse(const TGetUnitOfTargets& T, TDccBlock** RecordFreeList)
{
    if (T.PoolList[0] || T.PoolList[1] || T.PoolList[2] || T.PoolList[3]) return true;
    return RecordFreeList && *RecordFreeList;
}

// The unit at the start of each existing pool's first block, as the compiler's own look-up answers,
// taken while it is still in place.
struct TPoolUnit {
    const void* Start;
    TUnit* Unit;
};

TUnit* UnitAtStart(const void* A, void* Context)
{
    for (const TPoolUnit& p : *static_cast<std::vector<TPoolUnit>*>(Context))
        if (p.Start == A) return p.Unit;
    return nullptr;
}

bool InstallGetUnitOf(HMODULE Dcc)
{
    const wchar_t* id = L"Compiler.GetUnitOf";
    if (!RegisterPatch(id, L"GetUnitOf optimization")) return false;
    TDccModules Ctx(Dcc);
    TGetUnitOfTargets T{};
    if (!FindGetUnitOf(Ctx, T)) return false;
    TDccBlock** recordFreeList =
        T.RecordAlloc ? CodeOperand<TDccBlock**>(T.RecordAlloc + DccMemorySigs::RecordFreeListOffset) : nullptr;
    // The allocator's position may be the link of a free-block record that the re-creation drops.
    auto** cursor = T.Alloc ? CodeOperand<TDccBlock***>(T.Alloc + DccMemorySigs::AllocCursorOffset) : nullptr;
    const bool inUse = MemoryManagerInUse(T, recordFreeList);
    if (inUse && (!T.RecordAlloc || !cursor)) {
        RegisterPatch(L"Compiler.GetUnitOf.MemoryManagerError", L"GetUnitOf: Compiler memory manager is already initialized");
        return false;
    }
    std::vector<TPoolUnit> poolUnits;
    if (inUse) {
        const auto orgUnitOf = reinterpret_cast<TUnitOfProc>(T.UnitOfAddress);
        for (TDccPool* p = *T.PoolList; p; p = p->Next)
            if (p->FirstBlock) poolUnits.push_back({p->FirstBlock->Start, orgUnitOf(p->FirstBlock->Start)});
    }

    if (!Index) Index = new TBlockIndex;
    TPatchWrites W;
    const uint32_t chunkSize = 2000;
    const uint8_t stride = sizeof(TDccOwnedBlock);
    W.Bytes(T.Chunk + DccMemorySigs::ChunkSizeOffset, &chunkSize, 4);
    W.Bytes(T.Chunk + DccMemorySigs::StrideOffset, &stride, 1);
    PoolAllocOrg = reinterpret_cast<TPoolAllocProc>(W.Trampoline(T.PoolAlloc, reinterpret_cast<const void*>(&PoolAllocHook)));
    PlainRelease = reinterpret_cast<TBlockProc>(W.Trampoline(T.BlockRelease, reinterpret_cast<const void*>(&BlockReleaseHook)));
    W.EntryJump(T.ChainRelease, reinterpret_cast<const void*>(&ChainReleaseHook));
    W.RelJump(T.PoolOfAddress, reinterpret_cast<const void*>(&PoolOfAddressNZ));
    W.EntryJump(T.UnitOfAddress2, reinterpret_cast<const void*>(&UnitOfAddress));
    W.CallOperand(T.Creation2 + 17, reinterpret_cast<const void*>(&UnitRecordAllocHook));
    // mov eax, ebp; call PoolStub; mov ebx, eax; jmp +37 (the loop's join)
    const uint8_t fromEbp[2] = {0x89, 0xE8};
    W.Bytes(T.InlineSearch + 10, fromEbp, sizeof fromEbp);
    QueueStubCall(W, T.InlineSearch + 12, reinterpret_cast<const void*>(&GetUnitOf_PoolStub), {0x89, 0xC3, 0xEB, 0x10}, 9);
    W.CallOperand(T.Creation + 44, reinterpret_cast<const void*>(&UnitRecordAllocHook));
    const uint8_t nops[5] = {0x90, 0x90, 0x90, 0x90, 0x90};
    W.RelJump(T.UnitOfAddress, reinterpret_cast<const void*>(&UnitOfAddress));
    W.Bytes(T.UnitOfAddress + 5, nops, sizeof nops);
    UnitAllocOrg = reinterpret_cast<TAllocProc>(T.UnitAlloc);
    CurrentPoolVar = T.CurrentPool;
    if (!CommitPatch(id, W)) return false;

    // The records the memory manager holds again in the 20-byte form (the allocator hands out
    // those now); the pools' blocks enter the index with their owners.
    if (inUse) {
        std::vector<TDccOwnedBlock*> poolBlocks;
        if (RecreateBlockRecords(T.PoolList, recordFreeList, cursor, reinterpret_cast<TBlockRecordAlloc>(T.RecordAlloc),
                                 &UnitAtStart, &poolUnits, poolBlocks))
            for (TDccOwnedBlock* b : poolBlocks) Index->Insert(b);
    }
    return true;
}

void InstallImports(HMODULE Dcc)
{
    const wchar_t* id = L"Compiler.GetUnitOf.Imports";
    if (!RegisterPatch(id, L"GetUnitOf Import optimization")) return;
    TDccModules Ctx(Dcc);
    TImportTargets T{};
    if (!FindImports(Ctx, T)) return;
    TPatchWrites W;
    W.EntryJump(T.ImportSymbol, reinterpret_cast<const void*>(&ImportSymbolReplacement));
    // Scan 1: the load of the unit-list head becomes the stub's call.
    QueueStubCall(W, T.Scan[0] + 2, reinterpret_cast<const void*>(&GetUnitOf_Scan1Stub), {}, 6);
    // Scan 2: call; test esi, esi; jz +110; jmp +72.
    QueueStubCall(W, T.Scan[1] + 42, reinterpret_cast<const void*>(&GetUnitOf_Scan2Stub), {0x90, 0x85, 0xF6, 0x74, 0x3A, 0xEB, 0x12}, 30);
    // Scan 3: call; test ecx, ecx; jz +97; jmp +56.
    QueueStubCall(W, T.Scan[2] + 30, reinterpret_cast<const void*>(&GetUnitOf_Scan3Stub), {0x90, 0x85, 0xC9, 0x74, 0x39, 0xEB, 0x0E}, 26);
    // Scan 4: call; test ecx, ecx; jz +63; on at +35.
    QueueStubCall(W, T.Scan[3] + 19, reinterpret_cast<const void*>(&GetUnitOf_Scan4Stub), {0x90, 0x90, 0x85, 0xC9, 0x74, 0x21}, 16);
    // Scan 5: call; test edx, edx; jz +34; on at +20.
    QueueStubCall(W, T.Scan[4] + 5, reinterpret_cast<const void*>(&GetUnitOf_Scan5Stub), {0x90, 0x90, 0x85, 0xD2, 0x74, 0x12}, 15);
    GetUnitOf_CurrentUnitVar = T.CurrentUnit;
    UnitImportProc = reinterpret_cast<TUnitImportProc>(T.UnitImport);
    SymbolImportProc = reinterpret_cast<TSymbolImportProc>(T.SymbolImport);
    CommitPatch(id, W);
}

}  // namespace

const TBlockIndex* GetUnitOfBlockIndex() { return Index; }

namespace CompilerOptimizationGetUnitOf {

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Install()
{
    HMODULE dcc = GetDccHandle();
    if (InstallGetUnitOf(dcc)) InstallImports(dcc);
}

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() {}

}  // namespace CompilerOptimizationGetUnitOf
