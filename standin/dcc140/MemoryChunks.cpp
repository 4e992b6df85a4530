// The work of the allocation routine of MemoryChunks.S, the tidying of the free-block list at the
// end of a compilation, and the exports tests and benchmarks observe the chunks with.
#include "standin/dcc140/MemoryChunks.h"

#include "standin/kit/StandIn.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

STANDIN_COUNTER(ChunksReserved)  // chunks taken from the system

extern "C" {

extern volatile LONG CompState;

TDccBlock** DccFreeCursor = nullptr;
uint32_t DccReservedBytes = 0;
uint32_t DccSplitMinimum = 0;
uint32_t DccChunkBytes = 0;
uint8_t* DccChunkHint = nullptr;

}  // extern "C"

namespace {

const int g_init = (MemoryInit(), 0);

// Takes Need bytes from the first free block large enough from Link on, stopping at Stop (or the
// end of the list). The cursor is left at the link of the block taken from.
uint8_t* TakeFrom(TDccBlock** Link, TDccBlock** Stop, uint32_t Need, uint32_t& Taken)
{
    for (; *Link && Link != Stop; Link = &(*Link)->Next) {
        TDccBlock* f = *Link;
        if (f->Size < Need) continue;
        uint8_t* p = f->Start;
        if (f->Size - Need < DccSplitMinimum) {
            Taken = f->Size;
            *Link = f->Next;
            RecordRelease(f);
        } else {
            Taken = Need;
            f->Start += Need;
            f->Size -= Need;
        }
        DccFreeCursor = Link;
        return p;
    }
    return nullptr;
}

// A chunk of address space right after the chunk reserved last when that is free, else right
// before it, else wherever the system puts it.
uint8_t* Reserve(uint32_t Size)
{
    const DWORD kind = MEM_RESERVE | MEM_COMMIT;
    void* p = nullptr;
    if (const TDccBlock* newest = DccChunkList) {
        p = VirtualAlloc(DccChunkHint, Size, kind, PAGE_READWRITE);
        if (!p && reinterpret_cast<uintptr_t>(newest->Start) > Size) p = VirtualAlloc(newest->Start - Size, Size, kind, PAGE_READWRITE);
    }
    if (!p) p = VirtualAlloc(nullptr, Size, kind, PAGE_READWRITE);
    if (p) DccChunkHint = static_cast<uint8_t*>(p) + Size;
    return static_cast<uint8_t*>(p);
}

uint8_t* FromNewChunk(uint32_t Need, uint32_t& Taken)
{
    const uint32_t size = std::max(DccChunkBytes, (Need + 0xFFFF) & ~0xFFFFu);
    if (size < Need) return nullptr;
    uint8_t* start = Reserve(size);
    if (!start) return nullptr;
    TDccBlock* chunk = BlockRecordAlloc();
    *chunk = TDccBlock{DccChunkList, size, start};
    DccChunkList = chunk;
    DccReservedBytes += size;
    StandInCount(ChunksReserved);
    Taken = size;
    if (size - Need >= DccSplitMinimum) {
        Taken = Need;
        ReleaseMemory(start + Need, size - Need);
    }
    return start;
}

// The free-block list in address order with neighbours joined; true when any were. The cursor
// goes back to the head.
bool MergeFreeBlocks()
{
    std::vector<TDccBlock*> blocks;
    for (TDccBlock* f = DccFreeBlocks; f; f = f->Next) blocks.push_back(f);
    std::sort(blocks.begin(), blocks.end(), [](const TDccBlock* a, const TDccBlock* b) { return a->Start < b->Start; });
    bool merged = false;
    TDccBlock** link = &DccFreeBlocks;
    TDccBlock* last = nullptr;
    for (TDccBlock* f : blocks) {
        if (last && last->Start + last->Size == f->Start) {
            last->Size += f->Size;
            RecordRelease(f);
            merged = true;
            continue;
        }
        *link = f;
        link = &f->Next;
        last = f;
    }
    *link = nullptr;
    DccFreeCursor = &DccFreeBlocks;
    return merged;
}

}  // namespace

extern "C" {

DCC_REGISTER __attribute__((stdcall)) void* AllocateMemory(uint32_t Size, uint32_t* Taken, TDccBlock** Cursor, uint32_t Zero)
{
    const uint32_t need = Size ? Size : 1;
    uint32_t taken = 0;
    uint8_t* p = nullptr;
    if (Cursor) {
        p = TakeFrom(Cursor, nullptr, need, taken);
        if (!p) p = TakeFrom(&DccFreeBlocks, Cursor, need, taken);
    }
    if (!p && MergeFreeBlocks()) p = TakeFrom(&DccFreeBlocks, nullptr, need, taken);
    if (!p) p = FromNewChunk(need, taken);
    if (p && Zero) std::memset(p, 0, taken);
    if (Taken) *Taken = p ? taken : 0;
    return p;
}

// What ClearCompState does after releasing the units.
void ClearCompStateRest()
{
    CompState = 0;
    MergeFreeBlocks();
}

__declspec(dllexport) void* StandInAllocMemory(uint32_t Size, uint32_t* Taken) { return AllocMemory(Size, Taken, false); }
__declspec(dllexport) void StandInReleaseMemory(uint8_t* Start, uint32_t Size) { ReleaseMemory(Start, Size); }
__declspec(dllexport) void StandInShrinkPool(TDccPool* Pool, int32_t NewSize)
{ ShrinkPool(Pool, NewSize); }
__declspec(dllexport) TDccBlock*** StandInFreeCursor() { return &DccFreeCursor; }

}  // extern "C"
