// The unit CompilerDbkReleaseUnusedMemory: the compiler's memory manager gives chunks of address
// space back once free memory covers them ("Compiler.ReleaseUnusedMemory"), after every
// ClearCompState and, through the release list, after every IDE compilation and every deleted
// debugger process object ("Compiler.ReleaseUnusedMemory.IDE").
#pragma once

#include "delphi/DccStructs.h"
#include "engine/PatchFind.h"

#include <cstddef>
#include <cstdint>

namespace CompilerDbkReleaseUnusedMemory {
// The memory manager's initialisation: offset 11 the address of the chunk-list variable, offset 23
// that of the free-block list.
extern const int16_t SigMemoryInit[72];
constexpr std::size_t kChunkListOffset = 11, kFreeListOffset = 23;

// The memory manager's lists as ReleaseUnusedMemory works on them, and the record routines it uses
// (the compiler's, register convention).
struct TMemoryLists {
    TDccBlock** Chunks;
    TDccBlock** FreeBlocks;
    TDccBlock*** Cursor;
    TDccBlock* (__attribute__((regparm(3))) *RecordAlloc)();
    void(__attribute__((regparm(3))) *RecordRelease)(TDccBlock* Record);
};

// Every chunk that one free block covers whole is cut out of that block (which may leave a part
// before and a part after it) and its address space released; the cursor is pointed at an empty
// list head of the plug-in first, so the allocator's next search starts at the list's head. A chunk
// that is not a reservation of its own, or whose cut would need a record the allocator cannot give,
// stays. The number of chunks released.
int ReleaseUnusedMemory(const TMemoryLists& Lists);
// The empty list head the cursor is pointed at.
TDccBlock* const* EmptyListHead();

// The release list: procedures that run after each compilation and after the debugger deletes a
// process object, newest first. The first one added installs the IDE hooks.
using TReleaseProc = void (*)();
void AddReleaseProc(TReleaseProc Proc);

const TPatchFinder* Finders(std::size_t& Count);
void Initialize();  // queues the installer
void Finalize();    // frees the release list (the hooks stay and then find it empty)
void Install();     // the queued installer
}  // namespace CompilerDbkReleaseUnusedMemory
