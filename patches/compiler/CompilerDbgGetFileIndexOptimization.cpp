// CompilerDbgGetFileIndexOptimization: "Compiler.DbkGetFileIndex". The debug-information writer maps
// a source file name to its index in a file table by comparing it with every entry. The replacement
// keeps a hash index per table by base name (each base name's entries chained in table order) and
// walks only the entries of the requested base name: an equal full name answers at once, else the
// first of the longest common suffix. A base name the table does not hold goes to the compiler's own
// routine, which appends the file; new entries are indexed at the next look-up.
#include "patches/compiler/CompilerDbgGetFileIndexOptimization.h"

#include "patches/compiler/DccFind.h"

#include "delphi/DccStructs.h"
#include "delphi/HostCall.h"
#include "delphi/SehFrames.h"
#include "engine/IDEHooks.h"
#include "engine/Utils.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace CompilerDbgGetFileIndexOptimization {

constexpr int16_t __ = SigAny;

const int16_t SigGetFileIndex[30] = {
    0x53, 0x56, 0x8B, 0xD8, 0x8B, 0xF2,     // push ebx; push esi; ebx := table; esi := name
    0x8B, 0x4B, 0x04, 0x85, 0xC9, 0x74, 0x0C, // ecx := Count; jz empty
    0x8B, 0xC3, 0x8B, 0xD6, 0xE8, __, __, __, __, // the search
    0x5E, 0x5B, 0xC3,                       // +22
    0x33, 0xC0, 0x5E, 0x5B, 0xC3};          // +25 empty: 0

}  // namespace CompilerDbgGetFileIndexOptimization

namespace {

using TGetFileIndexProc = int(HOST_REGISTER*)(TDebugFileTable* Table, const char* Name);

TGetFileIndexProc OrgGetFileIndex = nullptr;  // the compiler's routine (trampoline)
CRITICAL_SECTION IndexLock;
bool IndexLockMade = false;
TFileIndexStats Stats{};

// Hash of a base name, equal for names CompareAnsiText calls equal: ASCII letters folded, bytes
// >= $80 (which the Unicode comparison may call equal in other case) left out.
uint32_t BaseNameHash(const char* Base)
{
    uint32_t h = 2166136261u;
    for (const auto* p = reinterpret_cast<const uint8_t*>(Base); *p; ++p)
        if (*p < 0x80) h = (h ^ UpperMap[*p]) * 16777619u;
    return h;
}

size_t CommonSuffix(const char* A, const char* B)
{
    size_t la = std::strlen(A), lb = std::strlen(B), n = 0;
    while (n < la && n < lb && UpperMap[static_cast<uint8_t>(A[la - 1 - n])] == UpperMap[static_cast<uint8_t>(B[lb - 1 - n])])
        ++n;
    return n;
}

// The index of one file table.
class TFileTabHash {
public:
    struct TItem {
        int32_t Next;           // next base name of the bucket, -1 at the end (base-name heads only)
        uint32_t Hash;          // of the base name
        TDebugFileEntry* Entry;
        const char* Name;       // the entry's name when indexed
        int32_t Index;          // the entry's position from 1
        int32_t NextSame;       // next entry of the same base name in table order, -1 at the end
    };

    // Whether the index still describes Table's first Count entries (the entry array is the one it
    // was built from and has not shrunk).
    bool Fits(const TDebugFileTable* T) const { return T->Entries == Entries_ && T->Count >= Count_; }

    void Build(const TDebugFileTable* T)
    {
        ++Stats.IndexesBuilt;
        Items_.clear();
        Heads_.clear();
        Buckets_.assign(static_cast<size_t>(T->Count) | 1, -1);
        Entries_ = T->Entries;
        Count_ = 0;
        Items_.reserve(static_cast<size_t>(T->Count));
        Update(T);  // every item comes from the live table: cannot meet a stale one
    }

    // Indexes the entries appended since the last look-up; false when an indexed entry is no longer
    // live (the index must be built again).
    bool Update(const TDebugFileTable* T)
    {
        for (; Count_ < T->Count; ++Count_)
            if (!Add(T, Count_ + 1)) return false;
        return true;
    }

    enum class TFind { Found, NoBaseName, Stale };

    TFind Find(const TDebugFileTable* T, const char* Name, int32_t& Answer) const
    {
        const char* base = ExtractFileNamePtr(Name);
        const uint32_t hash = BaseNameHash(base);
        const int32_t head = Head(hash, base, T);
        if (head == kStale) return TFind::Stale;
        if (head < 0) return TFind::NoBaseName;
        int32_t best = -1;
        size_t bestSuffix = 0;
        for (int32_t i = head; i >= 0; i = Items_[i].NextSame) {
            const TItem& item = Items_[i];
            ++Stats.ItemsVisited;
            if (!Live(T, item)) return TFind::Stale;
            if (CompareAnsiText(item.Entry->Name, Name) == 0) {
                best = i;
                break;
            }
            const size_t suffix = CommonSuffix(item.Entry->Name, Name);
            if (best < 0 || suffix > bestSuffix) {
                best = i;
                bestSuffix = suffix;
            }
        }
        const TItem& item = Items_[best];
        Answer = item.Entry->Index > 0 ? item.Entry->Index : item.Index;
        return TFind::Found;
    }

private:
    static constexpr int32_t kStale = -2;

    // Whether the item's entry is still the table's entry at its position, with the name it had
    // (else the table was remade at its address in the same entry array). Reads the entry only
    // once the live array holds it.
    static bool Live(const TDebugFileTable* T, const TItem& I) { return T->Entries[I.Index - 1] == I.Entry && I.Entry->Name == I.Name; }

    // The first item of Base's entries, -1 when none; kStale when an item on the way is not live.
    int32_t Head(uint32_t Hash, const char* Base, const TDebugFileTable* T) const
    {
        for (int32_t i = Buckets_[Hash % Buckets_.size()]; i >= 0; i = Items_[i].Next) {
            ++Stats.ItemsVisited;
            if (!Live(T, Items_[i])) return kStale;
            if (Items_[i].Hash == Hash && CompareAnsiText(ExtractFileNamePtr(Items_[i].Entry->Name), Base) == 0) return i;
        }
        return -1;
    }

    bool Add(const TDebugFileTable* T, int32_t Position)
    {
        TDebugFileEntry* Entry = T->Entries[Position - 1];
        const char* base = ExtractFileNamePtr(Entry->Name);
        const uint32_t hash = BaseNameHash(base);
        const int32_t at = static_cast<int32_t>(Items_.size());
        const int32_t head = Head(hash, base, T);
        if (head == kStale) return false;
        Items_.push_back(TItem{-1, hash, Entry, Entry->Name, Position, -1});
        if (head >= 0) {
            int32_t last = head;
            while (Items_[last].NextSame >= 0) last = Items_[last].NextSame;
            Items_[last].NextSame = at;
            return true;
        }
        if (Heads_.size() >= Buckets_.size()) Rehash(Heads_.size() * 2 + 1);
        int32_t& bucket = Buckets_[hash % Buckets_.size()];
        Items_[at].Next = bucket;
        bucket = at;
        Heads_.push_back(at);
        return true;
    }

    void Rehash(size_t BucketCount)
    {
        Buckets_.assign(BucketCount | 1, -1);
        for (int32_t i : Heads_) {
            TItem& item = Items_[i];
            int32_t& bucket = Buckets_[item.Hash % Buckets_.size()];
            item.Next = bucket;
            bucket = i;
        }
    }

    std::vector<TItem> Items_;
    std::vector<int32_t> Buckets_;
    std::vector<int32_t> Heads_;  // the first item of each base name, the only ones in the buckets
    TDebugFileEntry** Entries_ = nullptr;
    int32_t Count_ = 0;
};

TPointerHashTable* Indexes = nullptr;  // file table -> its TFileTabHash
const TDebugFileTable* LastTable = nullptr;
TFileTabHash* LastIndex = nullptr;

TFileTabHash* IndexOf(const TDebugFileTable* T)
{
    if (T == LastTable) return LastIndex;
    void* found = nullptr;
    if (!Indexes->TryGetValue(T, found)) {
        found = new TFileTabHash;
        Indexes->AddOrSetValue(T, found);
        static_cast<TFileTabHash*>(found)->Build(T);
    }
    LastTable = T;
    LastIndex = static_cast<TFileTabHash*>(found);
    return LastIndex;
}

// True with Answer set when the index answers; false: the compiler's routine answers.
bool LookUp(TDebugFileTable* T, const char* Name, int32_t& Answer)
{
    if (!Indexes || !Name) return false;  // after finalization, or nothing to hash
    TFileTabHash* index = IndexOf(T);
    if (!index->Fits(T) || !index->Update(T)) index->Build(T);
    TFileTabHash::TFind found = index->Find(T, Name, Answer);
    if (found == TFileTabHash::TFind::Stale) {
        index->Build(T);
        found = index->Find(T, Name, Answer);
    }
    return found == TFileTabHash::TFind::Found;
}

HOST_REGISTER int GetFileIndexReplacement(TDebugFileTable* T, const char* Name)
{
    if (!T || T->Count <= 0) return 0;
    int32_t answer = 0;
    EnterCriticalSection(&IndexLock);
    HostTryFinally(
        [&] {
            bool answered = false;
            try {
                answered = LookUp(T, Name, answer);
            } catch (...) {  // no memory for the index: the compiler's search still answers
                answered = false;
            }
            if (!answered) {
                ++Stats.CompilerCalls;
                answer = OrgGetFileIndex(T, Name);
            }
        },
        [&] { LeaveCriticalSection(&IndexLock); });
    return answer;
}

struct TFileIndexTargets {
    uint8_t* GetFileIndex;
};

bool FindGetFileIndex(TFindContext& Ctx, TFileIndexTargets& T)
{
    TDccSite site{};
    if (!FindDccSite(Ctx, site, CompilerDbgGetFileIndexOptimization::SigGetFileIndex, 0, L"GetFileIndex")) return false;
    T.GetFileIndex = site.Site;
    return true;
}

const TPatchFinder kFinders[] = {
    {L"Compiler.DbkGetFileIndex", &ReportFind<TFileIndexTargets, &FindGetFileIndex>},
};

void InstallGetFileIndex(HMODULE Dcc)
{
    const wchar_t* id = L"Compiler.DbkGetFileIndex";
    if (!RegisterPatch(id, L"Delphi Debugger GetFileIndex optimization")) return;
    TDccModules Ctx(Dcc);
    TFileIndexTargets T{};
    if (!FindGetFileIndex(Ctx, T)) return;

    if (!IndexLockMade) {
        InitializeCriticalSection(&IndexLock);
        IndexLockMade = true;
    }
    if (!Indexes) Indexes = new TPointerHashTable(16);
    TPatchWrites W;
    void* org = W.Trampoline(T.GetFileIndex, reinterpret_cast<const void*>(&GetFileIndexReplacement));
    OrgGetFileIndex = reinterpret_cast<TGetFileIndexProc>(org);
    CommitPatch(id, W);
}

}  // namespace

TFileIndexStats GetFileIndexStats() { return Stats; }

namespace CompilerDbgGetFileIndexOptimization {

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Install() { InstallGetFileIndex(GetDccHandle()); }

void Initialize() { AddDeferredInstaller(&Install); }

void Finalize()
{
    if (!Indexes) return;
    Indexes->ForEach([](void*, uint32_t, uint32_t Value, bool&) { delete reinterpret_cast<TFileTabHash*>(Value); }, nullptr);
    delete Indexes;
    Indexes = nullptr;
    LastTable = nullptr;
    LastIndex = nullptr;
}

}  // namespace CompilerDbgGetFileIndexOptimization
