// The address-owner index: bisection over BlockList by unsigned distance from each block's Start.
#include "patches/compiler/CompilerMemory.h"

#include "engine/Signatures.h"

namespace DccMemorySigs {
namespace {
constexpr int16_t __ = SigAny;
}
const int16_t BlockRecordAlloc[38] = {
    0xA1, __, __, __, __, 0x85, 0xC0, 0x75, 0x06, // eax := free list; jnz take
    0xE8, __, __, __, __, 0xC3,                   // empty: a new chunk's record
    0x8B, 0x10, 0x89, 0x15, __, __, __, __, 0xC3, // free list := eax.Next
    0x8B, 0x15, __, __, __, __, 0x89, 0x10,       // release: eax.Next := free list
    0xA3, __, __, __, __, 0xC3};                  //   free list := eax
const int16_t RecordRelease[14] = {0x8B, 0x15, __, __, __, __, 0x89, 0x10, 0xA3, __, __, __, __, 0xC3};
const int16_t BlockRecordChunk[31] = {
    0xB8, 0xB0, 0x04, 0x00, 0x00, 0xE8, __, __, __, __, // eax := GetMem(1200)
    0xBA, 0x63, 0x00, 0x00, 0x00,                       // edx := 99
    0x89, 0x05, __, __, __, __, 0x33, 0xC9,             // free list := eax
    0x8D, 0x48, 0x0C, 0x4A, 0x74, 0x06, 0x89, 0x08};    // ecx := eax + 12; link
const int16_t PoolAlloc[23] = {0x53, 0x56, 0x57, 0x8B, 0xFA, 0x8B, 0xF0, 0x8B, 0xD7, 0x8B, 0x46, 0x18,
                               0xE8, __, __, __, __, 0x85, 0xC0, 0x5F, 0x5E, 0x5B, 0xC3};
const int16_t BlockRelease[30] = {0x53, 0x56, 0x8B, 0xD8, 0xBE, __, __, __, __, 0x85, 0xDB, 0x74, 0x0F, 0x8B, 0x43,
                                  0x08, 0x8B, 0x53, 0x04, 0xFF, 0xD6, 0x8B, 0xC3, 0xE8, __, __, __, __, 0x5E, 0x5B};
const int16_t ChainRelease[20] = {0x53, 0x85, 0xC0, 0x74, 0x0D, 0x8B, 0x18, 0xE8, __, __,
                                  __, __, 0x8B, 0xC3, 0x85, 0xC0, 0x75, 0xF3, 0x5B, 0xC3};
const int16_t PoolOfAddress[32] = {0x53, 0x56, 0x8B, 0xF0, 0x8B, 0x1D, __, __, __, __, 0xEB, 0x17, 0x8B, 0x53, 0x08, 0xEB,
                                   0x0C, 0x8B, 0xC6, 0x2B, 0x42, 0x08, 0x3B, 0x42, 0x04, 0x72, 0x0C, 0x8B, 0x12, 0x85, 0xD2, 0x75};
const int16_t AllocMemory[39] = {
    0x55, 0x8B, 0xEC, 0x51, 0x53, 0x56, 0x57, 0x88, 0x4D, 0xFF, 0x8B, 0xF2, 0x8B, 0xD8,  // frame; Zero, Taken, Size
    0x83, 0x3D, __, __, __, __, 0x00, 0x74, __,                                          // +14 free-block list empty?
    0x8B, 0x3D, __, __, __, __,                                                          // +23 edi := cursor
    0x8B, 0xC3, 0x8B, 0xD6, 0x8B, 0xCF, 0x0F, 0xB6, 0x7D, 0xFF};                         // +29 the search
}  // namespace DccMemorySigs

namespace {

uintptr_t StartOf(const TDccOwnedBlock* B) { return reinterpret_cast<uintptr_t>(B->Block.Start); }

bool Holds(const TDccOwnedBlock* B, uintptr_t A) { return A - StartOf(B) < B->Block.Size; }

}  // namespace

std::ptrdiff_t TBlockIndex::Search(uintptr_t A, std::size_t& InsertAt)
{
    std::ptrdiff_t lo = 0, hi = static_cast<std::ptrdiff_t>(List.size()) - 1;
    while (lo <= hi) {
        std::ptrdiff_t mid = lo + (hi - lo) / 2;
        if (!List[mid]) {
            std::ptrdiff_t m = mid;
            while (m >= lo && !List[m]) --m;
            if (m < lo) {
                m = mid;
                while (m <= hi && !List[m]) ++m;
                if (m > hi) break;
            }
            mid = m;
        }
        ++Visited;
        const TDccOwnedBlock* b = List[mid];
        if (A < StartOf(b)) {
            hi = mid - 1;
        } else if (Holds(b, A)) {
            InsertAt = static_cast<std::size_t>(mid);
            return mid;
        } else {
            lo = mid + 1;
        }
    }
    InsertAt = static_cast<std::size_t>(lo);
    return -1;
}

TDccOwnedBlock* TBlockIndex::Find(const void* A)
{
    const auto a = reinterpret_cast<uintptr_t>(A);
    if (Cached && Holds(Cached, a)) return Cached;
    std::size_t at = 0;
    const std::ptrdiff_t i = Search(a, at);
    if (i < 0) return nullptr;
    Cached = List[i];
    return Cached;
}

TUnit* TBlockIndex::UnitOfPool(const TDccPool* P)
{
    if (!P || !P->FirstBlock) return nullptr;
    return reinterpret_cast<const TDccOwnedBlock*>(P->FirstBlock)->BlockUnit;
}

bool TBlockIndex::Insert(TDccOwnedBlock* B)
{
    std::size_t at = 0;
    if (!B || B->Block.Size == 0 || Search(StartOf(B), at) >= 0) return false;
    List.insert(List.begin() + static_cast<std::ptrdiff_t>(at), B);
    return true;
}

TUnit* TBlockIndex::RemovedUnit(const TDccOwnedBlock* B)
{
    return B->Owner && B->Owner->FirstBlock == &B->Block ? B->BlockUnit : nullptr;
}

TUnit* TBlockIndex::Remove(TDccOwnedBlock* B)
{
    if (!B) return nullptr;
    if (Cached == B) Cached = nullptr;
    std::size_t at = 0;
    const std::ptrdiff_t i = Search(StartOf(B), at);
    if (i >= 0 && List[i] == B) List.erase(List.begin() + i);
    return RemovedUnit(B);
}

TUnit* TBlockIndex::RemoveChain(TDccOwnedBlock* B)
{
    if (!B) return nullptr;
    std::size_t low = List.size(), high = 0;
    for (auto* b = B; b; b = reinterpret_cast<TDccOwnedBlock*>(b->Block.Next)) {
        if (Cached == b) Cached = nullptr;
        std::size_t at = 0;
        const std::ptrdiff_t i = Search(StartOf(b), at);
        if (i < 0 || List[i] != b) continue;
        List[i] = nullptr;
        if (static_cast<std::size_t>(i) < low) low = static_cast<std::size_t>(i);
        if (static_cast<std::size_t>(i) > high) high = static_cast<std::size_t>(i);
    }
    if (low <= high) {
        std::size_t to = low;
        for (std::size_t from = low; from < List.size(); ++from)
            if (List[from]) List[to++] = List[from];
        List.resize(to);
    }
    return RemovedUnit(B);
}

void TBlockIndex::Clear()
{
    List.clear();
    Cached = nullptr;
}

namespace {

// The chain from First again in new records; false when the allocator fails (Link then holds the
// records made so far, ended by the rest of the old chain).
bool RecreateChain(TDccBlock** Link, TDccBlock** Last, TDccBlock*** Cursor, TDccPool* Owner, TBlockRecordAlloc Alloc,
                   std::vector<TDccOwnedBlock*>* Made)
{
    for (TDccBlock* old = *Link; old; old = *Link) {
        TDccOwnedBlock* b = Alloc();
        if (!b) return false;
        *b = TDccOwnedBlock{{old->Next, old->Size, old->Start}, Owner, nullptr};
        *Link = &b->Block;
        if (Last && *Last == old) *Last = &b->Block;
        if (Cursor && *Cursor == &old->Next) *Cursor = &b->Block.Next;
        if (Made) Made->push_back(b);
        Link = &b->Block.Next;
    }
    return true;
}

}  // namespace

bool RecreateBlockRecords(TDccPool** PoolList, TDccBlock** RecordFreeList, TDccBlock*** Cursor, TBlockRecordAlloc Alloc,
                          TUnitAtAddress UnitAt, void* Context, std::vector<TDccOwnedBlock*>& PoolBlocks)
{
    *RecordFreeList = nullptr;
    auto** chains = reinterpret_cast<TDccBlock**>(PoolList + 1);
    for (int i = 0; i < 3; ++i)
        if (!RecreateChain(&chains[i], nullptr, Cursor, nullptr, Alloc, nullptr)) return false;
    for (TDccPool* p = *PoolList; p; p = p->Next) {
        if (!RecreateChain(&p->FirstBlock, &p->LastBlock, Cursor, p, Alloc, &PoolBlocks)) return false;
        if (p->FirstBlock) {
            auto* first = reinterpret_cast<TDccOwnedBlock*>(p->FirstBlock);
            first->BlockUnit = UnitAt ? UnitAt(first->Block.Start, Context) : nullptr;
        }
    }
    return true;
}
