// The compiler's memory below the pools (MemoryChunks.S, MemoryChunks.cpp): chunks of address space
// reserved with VirtualAlloc and never given back, the free-block list the pools' blocks come from
// and go back to, and the allocator's cursor in it. Chunk and free-block records are block records
// (delphi/DccStructs.h) from the record allocator. All routines in the compiler's register
// convention.
#pragma once

#include "standin/dcc140/Memory.h"

extern "C" {
// The link of the free-block list (the head variable or a record's Next) where the next search
// starts. A search that reaches the end of the list goes on from the head up to where it began.
extern TDccBlock** DccFreeCursor;
extern uint32_t DccReservedBytes;  // bytes of all chunks reserved so far (the compiler never lowers it)
extern uint32_t DccSplitMinimum;   // a free block is split only when at least this much is left
extern uint32_t DccChunkBytes;     // the size of a new chunk (a larger request gets its own size)
extern uint8_t* DccChunkHint;      // the end of the chunk reserved last: where the next one is tried first

// MemoryChunks.S
DCC_REGISTER void MemoryInit();
// Memory of at least Size bytes: from the first free block in cursor order that is large enough
// (all of it when less than the split minimum would be left), else from a new chunk. Taken (when
// not nil) receives the bytes handed out; Zero clears them. Nil when no address space is left.
DCC_REGISTER void* AllocMemory(uint32_t Size, uint32_t* Taken, bool Zero);
void ClearCompState();
// ShrinkPool.S: Pool cut back to NewSize bytes.
DCC_REGISTER void ShrinkPool(TDccPool* Pool, int32_t NewSize);
}
