// CompilerPackageLookupOptimization: "Compiler.FindPackage". The compiler finds a package by name,
// and the package that contains a unit, by walking its package list and every package's contains
// list. The replacements keep, per list head, a table of the list's packages by name hash and a
// table of the contains entries of the usable packages by unit-name hash:
// - packages appended to the list since the last look-up are indexed at the next one (after the
//   last indexed package); a package that is unusable or has no contains list yet stays pending and
//   its contains are indexed at the first look-up that finds it usable and filled;
// - a contains hit whose package became unusable drops that package's entries (it goes back to
//   pending) and the search goes on; of the usable hits the first package in list order answers,
//   whatever the bucket order, with its first such entry;
// - removing a package removes it, its contains entries and its pending link; removing the head
//   re-keys the index under the next package; clearing the list frees its index.
// The tables take no lock: the compiler runs one compilation at a time.
#include "patches/compiler/CompilerPackageLookupOptimization.h"

#include "patches/compiler/DccFind.h"

#include "delphi/DccStructs.h"
#include "delphi/HostCall.h"
#include "engine/IDEHooks.h"
#include "engine/Signatures.h"
#include "engine/Utils.h"
#include "registry/PatchRegistry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace CompilerPackageLookupOptimization {

constexpr int16_t __ = SigAny;

const int16_t SigFindPackage[59] = {
    0x53, 0x56, 0x85, 0xC0, 0x75, 0x05, 0x33, 0xC0, 0x5E, 0x5B, 0xC3,  // nil: nil
    0x8B, 0xF0, 0x33, 0xC0, 0x8A, 0x06, 0x83, 0xF8, 0x2E, 0x75, 0x01, 0x46,  // +11 skip a leading "."
    0x8B, 0x1D, __, __, __, __, 0x85, 0xDB, 0x74, __,                  // +23 ebx := [head]
    0x8B, 0xC6, 0xB1, 0xFF, 0x8D, 0x93, __, __, __, __, 0x0F, 0xB6, 0xC9, // +33 lea edx, [ebx+554]
    0xE8, __, __, __, __, 0x85, 0xC0, 0x74, __,                        // +46 the comparison
    0x8B, 0x1B, 0x85, 0xDB};                                           // +55 Next
const int16_t SigRemovePackage[64] = {
    0x53, 0x56, 0x8B, 0xDA, 0x8B, 0xF0, 0x83, 0x3D, __, __, __, __, 0x00, 0x75, 0x17,  // empty list?
    0x68, __, __, __, __, 0x56, 0xFF, 0x15, __, __, __, __, 0x83, 0xC4, 0x08,  // +15 report it
    0x33, 0xC0, 0x5E, 0x5B, 0xC3, 0x8D, 0x40, 0x00,                            // +30
    0xBA, __, __, __, __, 0x33, 0xC9, 0x8B, 0x02, 0x85, 0xC0, 0x74, __,         // +38 walk the links
    0x3B, 0xC6, 0x74, __, 0x8B, 0xC8, 0x8B, 0xD0, 0xEB, __, 0x8B, 0x06, 0x89};  // +51 unlink
const int16_t SigClearPackages[25] = {0x53, 0x56, 0xBE, __,   __,   __,   __,   0xBB, __,   __,   __,   __,   0xEB,
                                      0x07, 0x33, 0xD2, 0xE8, __,   __,   __,   __,   0x8B, 0x03, 0x85, 0xC0};
const int16_t SigFindUsablePackage[57] = {
    0x53, 0x56, 0x57, 0x85, 0xC0, 0x75, 0x07, 0x33, 0xC0, 0xE9, __, 0x00, 0x00, 0x00, 0x8B, 0xF0,  // nil: nil
    0xEB, __, 0x8B, 0xC6, 0x8D, 0x93, __, __, __, __, 0xE8, __, __, __, __,  // +16 the comparison
    0x85, 0xC0, 0x75, 0x0F, 0xF6, 0x43, 0x10, 0x04, 0x74, 0x05,             // +31 another name / usable
    0xE9, __, __, __, __,                                                    // +41 unusable: nil
    0x8B, 0xC3, 0xEB, __, 0x8B, 0x1B, 0x85, 0xDB, 0x75, __, 0x33};           // +46
const int16_t SigFindContainingPackage[82] = {
    0x53, 0x56, 0x57, 0x55, 0x8B, 0xF8, 0xBD, __, __, __, __, 0x83, 0x7D, 0x00, 0x00, 0x74, __,  // ebp := &head
    0x52, 0x8B, 0x5D, 0x00, 0xF6, 0x43, 0x10, 0x04, 0x75, __,               // +17 unusable: next
    0x8B, 0x73, 0x0C, 0x85, 0xF6, 0x74, __,                                 // +27 its contains
    0x8B, 0xC7, 0xB1, 0xFF, 0x8D, 0x56, 0x38, 0x0F, 0xB6, 0xC9,             // +34 the entry's name
    0xE8, __, __, __, __, 0x85, 0xC0, 0x74, __,                             // +44 the comparison
    0x8B, 0x36, 0x85, 0xF6, 0x75, __, 0x8B, 0x1B, 0x85, 0xDB, 0x75, __,     // +53 next entry / package
    0x33, 0xF6, 0x5A, 0x85, 0xD2, 0x74, __, 0x89, 0x32, 0x8B, 0xC3,         // +65 answer
    0x5D, 0x5F, 0x5E, 0x5B, 0xC3, 0x33};
const int16_t SigContainsElsewhere[48] = {
    0x53, 0x56, 0x57, 0x55, 0x83, 0xC4, 0xF8, 0x89, 0x04, 0x24, 0x33, 0xC0, 0x89, 0x44, 0x24, 0x04,
    0x8B, 0xF2, 0xBD, 0x01, 0x00, 0x00, 0x00, 0x8B, 0x3D, __, __, __, __, 0xEB, __,  // +16 edi := [head]
    0xF6, 0x47, 0x10, 0x04, 0x75, __, 0x3B, 0x3C, 0x24, 0x74, __,                    // +31 unusable / itself
    0x55, 0x8D, 0x8F, 0x2A, 0x02, 0x00};                                             // +42
const int16_t SigNameCompareSite[32] = {0x55, 0x8D, 0x8F, 0x2A, 0x02, 0x00, 0x00, 0x51, 0x8B, 0x4C, 0x24,
                                        0x08, 0x81, 0xC1, 0x2A, 0x02, 0x00, 0x00, 0x51, 0x68, 0x10, 0x01,
                                        0x00, 0x00, 0xE8, __,   __,   __,   __,   0x83, 0xC4, 0x10};

}  // namespace CompilerPackageLookupOptimization

// The compiler's own FindPackage behind its first 6 bytes (53 56 85 C0 75 05): pushes what they
// push and goes on at +11, past the nil test; called with a name that is not nil.
extern "C" {
void* PackageFindRest = nullptr;
TDccPackage* PackageFindResume(const char* Name) __attribute__((regparm(3)));
}
asm(".text\n"
    ".globl _PackageFindResume\n"
    "_PackageFindResume:\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    jmp *_PackageFindRest\n");

namespace {

using TNameCompare = int(HOST_REGISTER*)(const char* A, const char* B, uint32_t MaxLen);
using TIdentCompare = int(HOST_REGISTER*)(const char* A, const char* B);
using TPackageNamesCompare = int(__cdecl*)(uint32_t MaxLen, const char* A, const char* B, int Options);
using TFindContainingProc = TDccPackage*(HOST_REGISTER*)(const char* UnitName, TDccContainsEntry** Entry);
using TRemoveProc = int(HOST_REGISTER*)(TDccPackage* P, int KeepRecord);
using TClearProc = void(HOST_REGISTER*)();
using TFindProc = TDccPackage*(HOST_REGISTER*)(const char* Name);
using TElsewhereProc = TDccPackage*(HOST_REGISTER*)(TDccPackage* P, const char* UnitName);

constexpr int32_t kNameOffset = 554;        // checked at the find routine's +39 and the usable one's +22
constexpr uint32_t kElsewhereNameMax = 272; // what the name-comparison site passes
constexpr int kElsewhereOptions = 1;        // and its options (without case)

TDccPackage** ListHead = nullptr;
TNameCompare NameCompare = nullptr;        // FindPackage's and FindContainingPackage's comparison
TIdentCompare UsableCompare = nullptr;     // FindUsablePackage's comparison
TPackageNamesCompare NamesCompare = nullptr;  // the name-comparison site's
TFindContainingProc OrgFindContaining = nullptr;
TRemoveProc OrgRemove = nullptr;
TClearProc OrgClear = nullptr;
TFindProc OrgFindUsable = nullptr;
TElsewhereProc OrgElsewhere = nullptr;
TPackageLookupStats Stats{};

// IdentifierHash of the bytes the compiler's 255-byte comparison looks at: names it calls equal
// hash the same (the hash folds ASCII case and so does the comparison).
uint32_t NameHash(const char* Name)
{
    const void* end = std::memchr(Name, 0, PackageNameMax + 1);
    if (end) return IdentifierHash(Name);
    char cut[PackageNameMax + 1];
    std::memcpy(cut, Name, PackageNameMax);
    cut[PackageNameMax] = 0;
    return IdentifierHash(cut);
}

bool Unusable(const TDccPackage* P) { return (P->Flags & PackageFlagUnusable) != 0; }

// Chained hash buckets over a vector of items (each with Next and Hash), with a free list; the
// bucket count stays odd and at least the number of live items.
template <typename TItem>
class TChains {
public:
    void Reset(size_t Capacity)
    {
        Items.clear();
        Items.reserve(Capacity);
        Buckets.assign(Capacity | 1, -1);
        Free = -1;
        Count = 0;
    }
    int32_t Add(const TItem& I)
    {
        int32_t at;
        if (Free >= 0) {
            at = Free;
            Free = Items[at].Next;
            Items[at] = I;
        } else {
            at = static_cast<int32_t>(Items.size());
            Items.push_back(I);
        }
        ++Count;
        if (Count > Buckets.size())
            Rehash(Buckets.size() * 2 + 1);  // links every live item, this one too
        else
            Link(at);
        return at;
    }
    void Remove(int32_t At)
    {
        for (int32_t* link = &Buckets[Items[At].Hash % Buckets.size()]; *link >= 0; link = &Items[*link].Next)
            if (*link == At) {
                *link = Items[At].Next;
                break;
            }
        Items[At].Live = false;
        Items[At].Next = Free;
        Free = At;
        --Count;
    }
    int32_t First(uint32_t Hash) const { return Buckets[Hash % Buckets.size()]; }

    std::vector<TItem> Items;
    size_t Count = 0;

private:
    void Link(int32_t At)
    {
        int32_t& bucket = Buckets[Items[At].Hash % Buckets.size()];
        Items[At].Next = bucket;
        bucket = At;
    }
    void Rehash(size_t BucketCount)
    {
        Buckets.assign(BucketCount | 1, -1);
        for (size_t i = 0; i < Items.size(); ++i)
            if (Items[i].Live) Link(static_cast<int32_t>(i));
    }

    std::vector<int32_t> Buckets;
    int32_t Free = -1;
};

struct TPackageLookupItem {
    int32_t Next;
    uint32_t Hash;            // of the package name
    TDccPackage* Package;
    int32_t NextPending;      // -1 at the end
    uint32_t Order;           // its place in the list (indexed in list order)
    int32_t FirstContains;    // its first contains item, -1 when none
    bool Live;
};

struct TContainsLookupItem {
    int32_t Next;
    uint32_t Hash;            // of the unit name
    TDccPackage* Package;
    TDccContainsEntry* Entry;
    int32_t PackageItem;
    int32_t NextOfPackage;    // the package's next contains item
    uint32_t Seq;             // the entry's place in the package's contains list
    bool Live;
};

// One package list's index.
class TPackageLookup {
public:
    explicit TPackageLookup(TDccPackage* Head)
    {
        ++Stats.IndexesBuilt;
        size_t n = 0;
        for (TDccPackage* p = Head; p; p = p->Next) ++n;
        Packages.Reset(n > 16 ? n : 16);
        Contains.Reset(1024);
        Sync(Head);
    }

    // Packages after the last indexed one enter the table and the pending list.
    void Sync(TDccPackage* Head)
    {
        for (TDccPackage* p = Last ? Last->Next : Head; p; p = p->Next) {
            ++Stats.PackagesIndexed;
            const int32_t at = Packages.Add(TPackageLookupItem{-1, NameHash(p->Name), p, -1, NextOrder++, -1, true});
            Pend(at);
            Last = p;
        }
    }

    // The contains entries of every pending package that is usable and filled.
    void MergePending()
    {
        int32_t* link = &PendingHead;
        int32_t prev = -1;
        while (*link >= 0) {
            const int32_t at = *link;
            TPackageLookupItem& item = Packages.Items[at];
            if (Unusable(item.Package) || !item.Package->FirstContains) {
                prev = at;
                link = &item.NextPending;
                continue;
            }
            *link = item.NextPending;
            if (PendingTail == at) PendingTail = prev;
            Merge(at);
        }
    }

    // The first package in list order named Name (only usable ones when UsableOnly), by Same.
    template <typename TSame>
    TDccPackage* FindByName(const char* Name, uint32_t Hash, bool UsableOnly, TSame Same)
    {
        const TPackageLookupItem* best = nullptr;
        for (int32_t i = Packages.First(Hash); i >= 0; i = Packages.Items[i].Next) {
            const TPackageLookupItem& item = Packages.Items[i];
            ++Stats.ItemsVisited;
            if (item.Hash != Hash || (best && item.Order > best->Order)) continue;
            if (UsableOnly && Unusable(item.Package)) continue;
            if (Same(Name, item.Package->Name)) best = &item;
        }
        return best ? best->Package : nullptr;
    }

    // The first usable package in list order holding UnitName (its first such entry in Entry),
    // other than Except and the packages of Except's name when Except is given. Hits whose package
    // became unusable leave the contains table.
    TDccPackage* FindContaining(const char* UnitName, TDccContainsEntry** Entry, const TDccPackage* Except)
    {
        MergePending();
        const uint32_t hash = NameHash(UnitName);
        const TContainsLookupItem* best = nullptr;
        const TPackageLookupItem* bestPackage = nullptr;
        std::vector<int32_t> dropped;
        for (int32_t i = Contains.First(hash); i >= 0; i = Contains.Items[i].Next) {
            const TContainsLookupItem& item = Contains.Items[i];
            ++Stats.ItemsVisited;
            if (item.Hash != hash) continue;
            const TPackageLookupItem& package = Packages.Items[item.PackageItem];
            if (bestPackage && (package.Order > bestPackage->Order || (package.Order == bestPackage->Order && item.Seq > best->Seq)))
                continue;
            if (NameCompare(UnitName, item.Entry->UnitName, PackageNameMax) != 0) continue;
            if (Unusable(item.Package)) {
                if (std::find(dropped.begin(), dropped.end(), item.PackageItem) == dropped.end()) dropped.push_back(item.PackageItem);
                continue;
            }
            if (Except && (item.Package == Except ||
                           NamesCompare(kElsewhereNameMax, Except->Name, item.Package->Name, kElsewhereOptions) == 0))
                continue;
            best = &item;
            bestPackage = &package;
        }
        TDccPackage* answer = best ? best->Package : nullptr;
        TDccContainsEntry* entry = best ? best->Entry : nullptr;
        for (int32_t at : dropped) {
            Unmerge(at);
            Pend(at);
        }
        if (Entry) *Entry = entry;
        return answer;
    }

    // P leaves the index (its contains entries and pending link too). Head: the list as it is
    // before the compiler unlinks P.
    void Remove(TDccPackage* P, TDccPackage* Head)
    {
        const int32_t at = ItemOf(P);
        if (at < 0) return;
        if (P == Last) {
            TDccPackage* before = nullptr;
            for (TDccPackage* p = Head; p && p != P; p = p->Next) before = p;
            Last = before;
        }
        Unmerge(at);
        Unpend(at);
        Packages.Remove(at);
    }

private:
    int32_t ItemOf(const TDccPackage* P) const
    {
        for (int32_t i = Packages.First(NameHash(P->Name)); i >= 0; i = Packages.Items[i].Next)
            if (Packages.Items[i].Package == P) return i;
        for (size_t i = 0; i < Packages.Items.size(); ++i)  // renamed since it was indexed
            if (Packages.Items[i].Live && Packages.Items[i].Package == P) return static_cast<int32_t>(i);
        return -1;
    }

    void Pend(int32_t At)
    {
        Packages.Items[At].NextPending = -1;
        if (PendingTail >= 0)
            Packages.Items[PendingTail].NextPending = At;
        else
            PendingHead = At;
        PendingTail = At;
    }

    void Unpend(int32_t At)
    {
        int32_t prev = -1;
        for (int32_t* link = &PendingHead; *link >= 0; link = &Packages.Items[*link].NextPending) {
            if (*link == At) {
                *link = Packages.Items[At].NextPending;
                if (PendingTail == At) PendingTail = prev;
                return;
            }
            prev = *link;
        }
    }

    void Merge(int32_t At)
    {
        ++Stats.ContainsMerged;
        TDccPackage* p = Packages.Items[At].Package;
        uint32_t seq = 0;
        int32_t last = -1;  // indexes, not references: adding may move the items
        for (TDccContainsEntry* e = p->FirstContains; e; e = e->Next) {
            const int32_t c = Contains.Add(TContainsLookupItem{-1, NameHash(e->UnitName), p, e, At, -1, seq++, true});
            (last < 0 ? Packages.Items[At].FirstContains : Contains.Items[last].NextOfPackage) = c;
            last = c;
        }
    }

    void Unmerge(int32_t At)
    {
        for (int32_t c = Packages.Items[At].FirstContains; c >= 0;) {
            const int32_t next = Contains.Items[c].NextOfPackage;
            Contains.Remove(c);
            c = next;
        }
        Packages.Items[At].FirstContains = -1;
    }

    TChains<TPackageLookupItem> Packages;
    TChains<TContainsLookupItem> Contains;
    int32_t PendingHead = -1;
    int32_t PendingTail = -1;
    TDccPackage* Last = nullptr;  // the last package indexed, nil before the first
    uint32_t NextOrder = 0;
};

TPointerHashTable* Indexes = nullptr;  // list head -> its TPackageLookup
TDccPackage* CachedHead = nullptr;
TPackageLookup* CachedIndex = nullptr;

// The index of the list as it is, nullptr when it has none (Create: made on demand).
TPackageLookup* IndexOf(TDccPackage* Head, bool Create)
{
    if (!Head) return nullptr;
    if (Head == CachedHead) return CachedIndex;
    void* found = nullptr;
    if (!Indexes->TryGetValue(Head, found)) {
        if (!Create) return nullptr;
        std::unique_ptr<TPackageLookup> made(new TPackageLookup(Head));
        Indexes->AddOrSetValue(Head, made.get());
        found = made.release();
    }
    CachedHead = Head;
    CachedIndex = static_cast<TPackageLookup*>(found);
    return CachedIndex;
}

void DropIndex(TDccPackage* Head)
{
    if (Head == CachedHead) CachedHead = nullptr, CachedIndex = nullptr;
    if (auto* index = static_cast<TPackageLookup*>(Indexes->Remove(static_cast<const void*>(Head)))) delete index;
}

// Runs Ask on the current list's index (an empty list answers nil without it). False: no index
// (after finalization, or building one failed and it was dropped): the compiler searches.
template <typename TAsk>
bool LookUp(TAsk Ask)
{
    if (!Indexes) return false;
    TDccPackage* head = *ListHead;
    try {
        TPackageLookup* index = IndexOf(head, true);
        if (!index) {
            Ask(nullptr);
            return true;
        }
        index->Sync(head);
        Ask(index);
        return true;
    } catch (...) {  // no memory for the tables: this index may be half made
        DropIndex(head);
        return false;
    }
}

bool SameName(const char* A, const char* B) { return NameCompare(A, B, PackageNameMax) == 0; }

HOST_REGISTER TDccPackage* FindPackageReplacement(const char* Name)
{
    if (!Name) return nullptr;
    const char* name = Name[0] == '.' ? Name + 1 : Name;
    TDccPackage* answer = nullptr;
    if (LookUp([&](TPackageLookup* L) {
            if (L) answer = L->FindByName(name, NameHash(name), false, &SameName);
        }))
        return answer;
    ++Stats.CompilerSearches;
    return PackageFindResume(Name);
}

HOST_REGISTER TDccPackage* FindContainingReplacement(const char* UnitName, TDccContainsEntry** Entry)
{
    if (!UnitName) {
        if (Entry) *Entry = nullptr;
        return nullptr;
    }
    TDccPackage* answer = nullptr;
    TDccContainsEntry* entry = nullptr;
    if (LookUp([&](TPackageLookup* L) {
            if (L) answer = L->FindContaining(UnitName, &entry, nullptr);
        })) {
        if (Entry) *Entry = entry;
        return answer;
    }
    ++Stats.CompilerSearches;
    return OrgFindContaining(UnitName, Entry);
}

HOST_REGISTER TDccPackage* FindUsableHook(const char* Name)
{
    if (!Name) return nullptr;
    TDccPackage* answer = nullptr;
    if (LookUp([&](TPackageLookup* L) {
            if (L)
                answer = L->FindByName(Name, IdentifierHash(Name), true,
                                       [](const char* A, const char* B) { return UsableCompare(A, B) == 0; });
        }))
        return answer;
    ++Stats.CompilerSearches;
    return OrgFindUsable(Name);
}

// A nil package excludes nothing here (the compiler's search would read its name at 554).
HOST_REGISTER TDccPackage* ElsewhereHook(TDccPackage* P, const char* UnitName)
{
    if (!UnitName) return nullptr;
    TDccPackage* answer = nullptr;
    if (LookUp([&](TPackageLookup* L) {
            if (L) answer = L->FindContaining(UnitName, nullptr, P);
        }))
        return answer;
    ++Stats.CompilerSearches;
    return OrgElsewhere(P, UnitName);
}

HOST_REGISTER int RemoveHook(TDccPackage* P, int KeepRecord)
{
    TDccPackage* head = *ListHead;
    if (Indexes && P) {
        TPackageLookup* index = IndexOf(head, false);
        CachedHead = nullptr;
        CachedIndex = nullptr;
        if (index) {
            index->Remove(P, head);
            if (P == head) {  // re-keyed under the next package, or gone with the list
                Indexes->Remove(static_cast<const void*>(head));
                if (P->Next) {
                    DropIndex(P->Next);
                    try {
                        Indexes->AddOrSetValue(P->Next, index);
                    } catch (...) {  // no memory to re-key: the next look-up makes the index anew
                        delete index;
                    }
                } else {
                    delete index;
                }
            }
        }
    }
    return OrgRemove(P, KeepRecord);
}

HOST_REGISTER void ClearHook()
{
    if (Indexes) DropIndex(*ListHead);
    OrgClear();
}

struct TPackageTargets {
    uint8_t* Find;
    uint8_t* Remove;
    uint8_t* Clear;
    uint8_t* FindUsable;
    uint8_t* FindContaining;
    uint8_t* Elsewhere;
    uint8_t* NameSite;
    TDccPackage** Head;
};

TDccPackage** HeadAt(const uint8_t* P) { return CodeOperand<TDccPackage**>(P); }

template <size_t N>
uint8_t* Next(TFindContext& Ctx, const uint8_t* From, const int16_t (&Sig)[N], int Limit, const wchar_t* Anchor)
{
    return From ? Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(From, Sig, Limit)), Anchor) : nullptr;
}

bool FindPackageRoutines(TFindContext& Ctx, TPackageTargets& T)
{
    using namespace CompilerPackageLookupOptimization;
    TDccSite site{};
    if (!FindDccSite(Ctx, site, SigFindPackage, 0, L"FindPackage")) return false;
    T.Find = site.Site;
    T.Remove = Next(Ctx, T.Find, SigRemovePackage, 0, L"RemovePackage");
    T.Clear = Next(Ctx, T.Remove, SigClearPackages, 512, L"ClearPackages");
    T.FindUsable = Next(Ctx, T.Clear, SigFindUsablePackage, 512, L"FindUsablePackage");
    T.FindContaining = Next(Ctx, T.FindUsable, SigFindContainingPackage, 0, L"FindContainingPackage");
    T.Elsewhere = Next(Ctx, T.FindContaining, SigContainsElsewhere, 0x2000, L"FindContainingPackageElsewhere");
    T.NameSite = Next(Ctx, T.Elsewhere, SigNameCompareSite, 256, L"package name comparison");
    if (!Ctx.Complete()) return false;
    // The layout and the variables the routines share.
    Ctx.Need(CodeOperand<int32_t>(T.Find + 39) == kNameOffset && CodeOperand<int32_t>(T.FindUsable + 22) == kNameOffset, L"package name offset 554");
    T.Head = HeadAt(T.Find + 25);
    Ctx.Need(HeadAt(T.Remove + 8) == T.Head && HeadAt(T.Clear + 8) == T.Head && HeadAt(T.FindUsable + 64) == T.Head &&
                 HeadAt(T.FindContaining + 7) == T.Head && HeadAt(T.Elsewhere + 25) == T.Head,
             L"package list head");
    Ctx.Need(RelCallTarget(T.Clear + 16) == T.Remove, L"ClearPackages calls RemovePackage");
    Ctx.Need(RelCallTarget(T.FindContaining + 44) == RelCallTarget(T.Find + 46), L"FindContainingPackage comparison");
    return Ctx.Complete();
}

const TPatchFinder kFinders[] = {
    {L"Compiler.FindPackage", &ReportFind<TPackageTargets, &FindPackageRoutines>},
};

void InstallPackageLookup(HMODULE Dcc)
{
    const wchar_t* id = L"Compiler.FindPackage";
    if (!RegisterPatch(id, L"Compiler FindPackage optimization")) return;
    TDccModules Ctx(Dcc);
    TPackageTargets T{};
    if (!FindPackageRoutines(Ctx, T)) return;

    TPatchWrites W;
    static const uint8_t kNop = 0x90;
    static const uint8_t kLoopChange[5] = {0xEB, 0xF6, 0x90, 0x90, 0x90};  // jmp +33; nop x3
    W.RelJump(T.Find, reinterpret_cast<const void*>(&FindPackageReplacement));
    W.Bytes(T.Find + 5, &kNop, 1);
    void* findContaining = W.Trampoline(T.FindContaining, reinterpret_cast<const void*>(&FindContainingReplacement));
    void* remove = W.Trampoline(T.Remove, reinterpret_cast<const void*>(&RemoveHook));
    void* clear = W.Trampoline(T.Clear, reinterpret_cast<const void*>(&ClearHook));
    W.Bytes(T.FindUsable + 41, kLoopChange, sizeof kLoopChange);
    void* findUsable = W.Trampoline(T.FindUsable, reinterpret_cast<const void*>(&FindUsableHook));
    void* elsewhere = W.Trampoline(T.Elsewhere, reinterpret_cast<const void*>(&ElsewhereHook));

    ListHead = T.Head;
    NameCompare = reinterpret_cast<TNameCompare>(RelCallTarget(T.Find + 46));
    UsableCompare = reinterpret_cast<TIdentCompare>(RelCallTarget(T.FindUsable + 26));
    NamesCompare = reinterpret_cast<TPackageNamesCompare>(RelCallTarget(T.NameSite + 24));
    PackageFindRest = T.Find + 11;
    OrgFindContaining = reinterpret_cast<TFindContainingProc>(findContaining);
    OrgRemove = reinterpret_cast<TRemoveProc>(remove);
    OrgClear = reinterpret_cast<TClearProc>(clear);
    OrgFindUsable = reinterpret_cast<TFindProc>(findUsable);
    OrgElsewhere = reinterpret_cast<TElsewhereProc>(elsewhere);
    if (!Indexes) Indexes = new TPointerHashTable(16);
    CommitPatch(id, W);
}

}  // namespace

TPackageLookupStats GetPackageLookupStats() { return Stats; }

namespace CompilerPackageLookupOptimization {

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Install() { InstallPackageLookup(GetDccHandle()); }

void Initialize() { AddDeferredInstaller(&Install); }

void Finalize()
{
    if (!Indexes) return;
    Indexes->ForEach([](void*, uint32_t, uint32_t Value, bool&) { delete reinterpret_cast<TPackageLookup*>(Value); }, nullptr);
    delete Indexes;
    Indexes = nullptr;
    CachedHead = nullptr;
    CachedIndex = nullptr;
}

}  // namespace CompilerPackageLookupOptimization
