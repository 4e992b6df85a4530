// "IDE.Collections.StrHash": the IDE's string hash tables (TCustomStringHashTable, vclide140.bpl)
// get the hashes of Utils. The constructor stores one of two hash functions per table kind: both
// constants are replaced, and tables made before installation switch to the new hash (and are
// re-hashed) at their first "added" notification.
//
// Case-insensitive tables compare keys with AnsiSameText, which folds every letter; the new hash
// folds non-ASCII keys the same way before hashing, so keys equal to the table also hash alike.
#include "patches/ide/IdeCollectionPatches.h"

#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "delphi/IdeCollections.h"
#include "delphi/RtlImports.h"
#include "engine/Hooking.h"
#include "engine/Utils.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

namespace sh = idecollections::stringhash;

const wchar_t kPatchId[] = L"IDE.Collections.StrHash";
const wchar_t kModule[] = L"vclide140.bpl";

// test bl,bl; je +22; mov eax,CaseSensitiveHash; mov [esi+38h],eax; mov eax,Compare;
// mov [esi+3Ch],eax; jmp +38; mov eax,CaseInsensitiveHash; mov [esi+38h],eax; mov eax,Compare;
// mov [esi+3Ch],eax
const int16_t StringHashCtorSite[] = {0x84, 0xDB, 0x74, 0x12, 0xB8, SigAny, SigAny, SigAny, SigAny, 0x89,
                                      0x46, SigAny, 0xB8, SigAny, SigAny, SigAny, SigAny, 0x89, 0x46, SigAny,
                                      0xEB, 0x10, 0xB8, SigAny, SigAny, SigAny, SigAny, 0x89, 0x46, SigAny,
                                      0xB8, SigAny, SigAny, SigAny, SigAny, 0x89, 0x46};
static_assert(sizeof StringHashCtorSite / 2 == 37);

struct TStrHashTargets {
    uint8_t* Site;
    void* Notify;
};

void* OldCaseSensitive = nullptr;
void* OldCaseInsensitive = nullptr;
void* OrgStringHashNotify = nullptr;

uint32_t HashEntry(const wchar_t* Key) { return IDECollectionOptimization::NewStrHash(Key); }
uint32_t HashIgnoreCaseEntry(const wchar_t* Key)
{
    return HostBoundary([&] { return IDECollectionOptimization::NewStrHashIgnoreCase(Key); });
}

template <typename T>
T& Field(void* Table, int Offset)
{
    return *reinterpret_cast<T*>(static_cast<uint8_t*>(Table) + Offset);
}

// Every entry moved to the front of its chain under the table's (new) hash; same bucket count.
void Rehash(void* Table)
{
    const uint32_t Count = Field<uint32_t>(Table, sh::BucketCount);
    if (!Count) return;
    auto Hash = Field<void*>(Table, sh::HashFunction) == RegisterEntry<&HashEntry>() ? &HashEntry : &HashIgnoreCaseEntry;
    auto** Old = Field<uint8_t**>(Table, sh::Buckets);
    auto** New = static_cast<uint8_t**>(Rtl_GetMem(static_cast<int>(Count * 4)));
    std::memset(New, 0, Count * 4);
    for (uint32_t B = 0; Old && B < Count; ++B)
        for (uint8_t* E = Old[B]; E;) {
            uint8_t* Next = *reinterpret_cast<uint8_t**>(E + sh::EntryNext);
            const uint32_t H = Hash(*reinterpret_cast<const wchar_t**>(E + sh::EntryKey));
            *reinterpret_cast<uint32_t*>(E + sh::EntryHash) = H;
            *reinterpret_cast<uint8_t**>(E + sh::EntryNext) = New[H % Count];
            New[H % Count] = E;
            E = Next;
        }
    Field<uint8_t**>(Table, sh::Buckets) = New;
    if (Old) Rtl_FreeMem(Old);
}

void RehashingNotify(void* Self, void* Entry, uint32_t Kind)
{
    if (Kind == 0) HostBoundary([&] {
        void*& Fn = Field<void*>(Self, sh::HashFunction);
        if (Fn == OldCaseInsensitive) {
            Fn = RegisterEntry<&HashIgnoreCaseEntry>();
            Rehash(Self);
        } else if (Fn == OldCaseSensitive) {
            Fn = RegisterEntry<&HashEntry>();
            Rehash(Self);
        }
    });
    HostCall<void(void*, void*, uint32_t)>(OrgStringHashNotify, Self, Entry, Kind);
}

uint32_t Read32(const uint8_t* P)
{
    uint32_t V;
    std::memcpy(&V, P, 4);
    return V;
}

bool FindTargets(TFindContext& Ctx, TStrHashTargets& T)
{
    void* Ctor = Ctx.Need(Ctx.Export(kModule, idecollections::kStringHashCreate), L"TCustomStringHashTable.Create");
    if (Ctor) {
        T.Site = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(Ctor, StringHashCtorSite, 50)), L"string hash constructor site");
        // Both branches must store into the hash-function field, or the constants are not the hashes.
        if (T.Site) {
            Ctx.Need(T.Site[11] == sh::HashFunction, L"hash field at X+11");
            Ctx.Need(T.Site[29] == sh::HashFunction, L"hash field at X+29");
        }
    }
    T.Notify = Ctx.Need(Ctx.Export(kModule, idecollections::kStringHashNotify), L"TCustomStringHashTable.Notify");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TStrHashTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

namespace IDECollectionOptimization {

uint32_t NewStrHash(const wchar_t* Key) { return StrHash(Key); }

uint32_t NewStrHashIgnoreCase(const wchar_t* Key)
{
    if (!Key) return StrHashIgnoreCase(Key);
    const wchar_t* P = Key;
    while (*P && *P < 0x80) ++P;
    if (!*P) return StrHashIgnoreCase(Key);
    std::wstring Folded(Key);
    CharUpperBuffW(Folded.data(), static_cast<DWORD>(Folded.size()));
    return StrHashIgnoreCase(Folded.c_str());
}

void Install()
{
    if (!RegisterPatch(kPatchId, L"Better string hash function")) return;
    TProcessModules Ctx;
    TStrHashTargets T{};
    if (!FindTargets(Ctx, T)) return;

    OldCaseSensitive = reinterpret_cast<void*>(Read32(T.Site + 5));
    OldCaseInsensitive = reinterpret_cast<void*>(Read32(T.Site + 23));
    TPatchWrites W;
    OrgStringHashNotify = W.Trampoline(T.Notify, RegisterEntry<&RehashingNotify>());
    W.Pointer(T.Site + 5, RegisterEntry<&HashEntry>(), TWriteKind::RawBytes);
    W.Pointer(T.Site + 23, RegisterEntry<&HashIgnoreCaseEntry>(), TWriteKind::RawBytes);
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }
void Finalize() {}

} // namespace IDECollectionOptimization
