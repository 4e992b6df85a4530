// The unit PrefetchTokenOptimization: the compiler's token prefetch takes its blocks from a pool of
// reused blocks instead of the general allocator ("Compiler.PrefetchToken"), and two strlen calls
// on the current token answer the length its record holds ("Compiler.StrLenCalls").
#pragma once

#include "delphi/HostCall.h"
#include "engine/PatchFind.h"

#include <cstddef>
#include <cstdint>

namespace PrefetchTokenOptimization {
extern const int16_t SigPrefetch[39];     // PrefetchToken: +4 the call of the state save
extern const int16_t SigTokenAlloc[27];   // from the state save: +5 the token allocation
extern const int16_t SigTokenRelease[22]; // from there: +15 the token release
extern const int16_t SigStrLenSave[22];   // +4 the token record, +11 the strlen call
extern const int16_t SigStrLenCopy[28];   // +8 the token record, +15 the strlen call

// A pool block's header, in front of what the compiler gets.
struct TTokenBlock {
    TTokenBlock* Next;
    uint32_t Size;  // the bytes after the header
};
constexpr uint32_t kTokenBlockMin = 2040;

// The free list: the first block in list order large enough is handed out; none, a new block of
// max(Size, kTokenBlockMin) bytes. A released block goes back at the head (unless it is the head
// already). Not locked: the compiler runs on one thread at a time.
class TTokenPool {
public:
    void* Alloc(uint32_t Size);    // nullptr when the memory is not there
    void Release(void* Block);     // nil: nothing
    // For benchmarks: blocks made, free-list blocks looked at.
    uint64_t BlocksMade() const { return BlocksMade_; }
    uint64_t Compares() const { return Compares_; }

private:
    TTokenBlock* Free_ = nullptr;
    uint64_t BlocksMade_ = 0;
    uint64_t Compares_ = 0;
};

// The pool the compiler's two redirected calls use.
TTokenPool& TokenPool();

const TPatchFinder* Finders(std::size_t& Count);
void Initialize();  // queues the installer
void Finalize();    // nothing to free (the redirects and the pool's blocks stay)
void Install();     // the queued installer
}  // namespace PrefetchTokenOptimization
