// The stand-in compiler's memory manager around the routines of Memory.S: a pool's growth, the free
// memory, pool creation and release, and the exports tests and benchmarks drive it with.
#include "standin/dcc140/Memory.h"
#include "standin/dcc140/MemoryChunks.h"

#include "standin/kit/StandIn.h"

#include <windows.h>

STANDIN_COUNTER(PoolBlocksMade)  // blocks added to a pool's chain

extern "C" {

DCC_REGISTER void* DccGetMem(uint32_t Size) { return StandInAlloc(Size); }

// Pool.Top up to Limit serves a request that fits; otherwise a new last block from the memory
// manager's allocation routine (MemoryChunks.S).
DCC_REGISTER void* PoolAllocate(uint8_t* Limit, uint32_t Size, TDccPool* Pool)
{
    if (Pool->LastBlock && static_cast<uint32_t>(Limit - Pool->Top) >= Size) {
        uint8_t* p = Pool->Top;
        Pool->Top += Size;
        return p;
    }
    const uint32_t need = Size > DccPoolBlockSize ? (Size + 15) & ~15u : DccPoolBlockSize;
    uint32_t size = 0;
    auto* start = static_cast<uint8_t*>(AllocMemory(need, &size, false));
    if (!start) return nullptr;
    TDccBlock* b = BlockRecordAlloc();
    *b = TDccBlock{nullptr, size, start};
    if (Pool->LastBlock) {
        Pool->BaseOffset += Pool->LastBlock->Size;
        Pool->LastBlock->Next = b;
    } else {
        Pool->FirstBlock = b;
    }
    Pool->LastBlock = b;
    Pool->BlockStart = start;
    Pool->Top = start + Size;
    Pool->Limit = start + size;
    StandInCount(PoolBlocksMade);
    return start;
}

DCC_REGISTER void ReleaseMemory(uint8_t* Start, uint32_t Size)
{
    TDccBlock* f = BlockRecordAlloc();
    *f = TDccBlock{DccFreeBlocks, Size, Start};
    DccFreeBlocks = f;
    DccFreeCursor = &DccFreeBlocks;  // the next search starts at the memory released last
}

TDccPool* NewPool()
{
    auto* p = static_cast<TDccPool*>(StandInAlloc(sizeof(TDccPool)));
    TDccPool** link = &DccPoolList;
    while (*link) link = &(*link)->Next;
    *link = p;
    return p;
}

void ReleasePool(TDccPool* P)
{
    for (TDccPool** link = &DccPoolList; *link; link = &(*link)->Next)
        if (*link == P) {
            *link = P->Next;
            break;
        }
    ChainRelease(P->FirstBlock);
    StandInFree(P);
}

__declspec(dllexport) TDccPool* StandInNewPool() { return NewPool(); }
__declspec(dllexport) void StandInReleasePool(TDccPool* P) { ReleasePool(P); }
__declspec(dllexport) void* StandInPoolAlloc(TDccPool* P, uint32_t Size) { return PoolAlloc(P, Size); }
__declspec(dllexport) TDccPool* StandInPoolOfAddress(const void* A) { return PoolOfAddress(A); }
__declspec(dllexport) void StandInChainRelease(TDccBlock* B) { ChainRelease(B); }
__declspec(dllexport) void StandInBlockRelease(TDccBlock* B) { BlockRelease(B); }
__declspec(dllexport) TDccBlock* StandInBlockRecordAlloc() { return BlockRecordAlloc(); }

// The memory manager's variables: the pool list, the three chains after it, the record free list.
__declspec(dllexport) void** StandInMemoryVariable(int Index)
{
    void** first = reinterpret_cast<void**>(&DccPoolList);
    return Index >= 0 && Index < 5 ? first + Index : nullptr;
}

// A memory-manager routine by name, where a test reads or breaks the bytes a patch searches for.
__declspec(dllexport) void* StandInMemoryRoutine(const char* Name)
{
    struct { const char* Name; void* Address; } const table[] = {
        {"BlockRecordAlloc", reinterpret_cast<void*>(&BlockRecordAlloc)},
        {"RecordRelease", reinterpret_cast<void*>(&RecordRelease)},
        {"BlockRecordChunk", reinterpret_cast<void*>(&BlockRecordChunk)},
        {"PoolAlloc", reinterpret_cast<void*>(&PoolAlloc)},
        {"BlockRelease", reinterpret_cast<void*>(&BlockRelease)},
        {"ChainRelease", reinterpret_cast<void*>(&ChainRelease)},
        {"PoolOfAddress", reinterpret_cast<void*>(&PoolOfAddress)},
        {"MemoryInit", reinterpret_cast<void*>(&MemoryInit)},
        {"AllocMemory", reinterpret_cast<void*>(&AllocMemory)},
        {"ClearCompState", reinterpret_cast<void*>(&ClearCompState)},
        {"ShrinkPool", reinterpret_cast<void*>(&ShrinkPool)},
    };
    for (const auto& e : table)
        if (lstrcmpA(e.Name, Name) == 0) return e.Address;
    return nullptr;
}

}  // extern "C"
