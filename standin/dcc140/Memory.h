// The stand-in compiler's memory manager (Memory.S, Memory.cpp): pools that grow by blocks, block
// records from a free list refilled by 1200-byte chunks, the free memory kept as blocks. Layouts in
// delphi/DccStructs.h. All routines in the compiler's register convention.
#pragma once

#include "standin/dcc140/Compiler.h"

extern "C" {
// The pool list, then the chunk chain, the free-memory chain and a chain kept empty, contiguous as
// the compiler keeps them; then the block-record free list.
extern TDccPool* DccPoolList;
extern TDccBlock* DccChunkList;
extern TDccBlock* DccFreeBlocks;
extern TDccBlock* DccSpareBlocks;
extern TDccBlock* DccRecordFreeList;

// Memory.S
DCC_REGISTER TDccBlock* BlockRecordAlloc();
DCC_REGISTER void RecordRelease(TDccBlock* B);
DCC_REGISTER TDccBlock* BlockRecordChunk();
DCC_REGISTER void* PoolAlloc(TDccPool* Pool, uint32_t Size);
DCC_REGISTER void BlockRelease(TDccBlock* B);
DCC_REGISTER void ChainRelease(TDccBlock* B);
DCC_REGISTER TDccPool* PoolOfAddress(const void* A);

// Memory.cpp
DCC_REGISTER void* DccGetMem(uint32_t Size);                                    // zeroed, never freed
DCC_REGISTER void* PoolAllocate(uint8_t* Limit, uint32_t Size, TDccPool* Pool);  // PoolAlloc's work
DCC_REGISTER void ReleaseMemory(uint8_t* Start, uint32_t Size);                  // onto the free memory
TDccPool* NewPool();            // appended to the pool list, no block yet
void ReleasePool(TDccPool* P);  // its chain released, unlinked from the pool list
}

// Bytes a pool's new block has at least (a larger request gets a block of its own size).
constexpr uint32_t DccPoolBlockSize = 0x4000;
