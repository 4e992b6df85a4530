// vclide140.bpl: the IDE's string hash tables (TCustomStringHashTable) as the host has them before
// patching: a case-sensitive table hashes the key's characters, a case-insensitive one hashes
// AnsiUpperCase of the key (a new string per hash) and compares keys with AnsiSameText.
//
// Workload exports for tests and benchmarks: tables made through the constructor, adds (which
// link the entry and then notify, kind 0), look-ups, the hash function a table holds.
#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/IdeCollections.h"
#include "delphi/RtlImports.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

STANDIN_COUNTER(StringHashCalls)
STANDIN_COUNTER(StringHashCompares)
STANDIN_COUNTER(StringHashChainSteps) // entries a look-up visits in its bucket's chain

namespace sh = idecollections::stringhash;

namespace {

struct THashEntry {
    THashEntry* Next;
    uint32_t Hash;
    wchar_t* Key; // counted host string
    int32_t Value;
};
// Ties the struct to the offset constants, so a moved field fails the build. With 4-byte pointers
// Next is at 0, Hash at 4, Key at 8 and Value at 12.
static_assert(offsetof(THashEntry, Hash) == sh::EntryHash && offsetof(THashEntry, Key) == sh::EntryKey);

template <typename T>
T& Field(void* Table, int Offset)
{
    return *reinterpret_cast<T*>(static_cast<uint8_t*>(Table) + Offset);
}

// The character count is the 32-bit integer just before the first character. An empty Delphi
// string is a null pointer, hence 0 for null.
int Length(const wchar_t* S) { return S ? static_cast<const int32_t*>(static_cast<const void*>(S))[-1] : 0; }

uint32_t HashChars(const wchar_t* S, int N)
{
    uint32_t H = 0;
    // Unsigned arithmetic wraps at 32 bits, so long keys need no check. "ab" gives 97 * 31 + 98 =
    // 3105.
    for (int I = 0; I < N; ++I) H = H * 31 + S[I];
    return H;
}

const void* TableClass()
{
    static TDerivedClass Class(RtlClass::TObject(), "TCustomStringHashTable", 0x40 - 4);
    return Class.Ref();
}

} // namespace

extern "C" {

// The asm label fixes the exact symbol name, without the decoration the calling convention could
// add.
HOST_REGISTER uint32_t OldStringHash(const wchar_t* Key) asm("_OldStringHash");
HOST_REGISTER uint32_t OldStringHash(const wchar_t* Key)
{
    StandInCount(StringHashCalls);
    return HashChars(Key, Length(Key));
}

HOST_REGISTER uint32_t OldStringHashIgnoreCase(const wchar_t* Key) asm("_OldStringHashIgnoreCase");
HOST_REGISTER uint32_t OldStringHashIgnoreCase(const wchar_t* Key)
{
    StandInCount(StringHashCalls);
    std::wstring Upper(Key ? Key : L"", Length(Key)); // AnsiUpperCase(Key)
    // Upper-cases the copy in place, leaving the caller's key alone. "ab" and "AB" both hash as 65
    // * 31 + 66 = 2081.
    if (!Upper.empty()) CharUpperBuffW(Upper.data(), static_cast<DWORD>(Upper.size()));
    return HashChars(Upper.data(), static_cast<int>(Upper.size()));
}

HOST_REGISTER bool SameStringExact(const wchar_t* A, const wchar_t* B) asm("_SameStringExact");
HOST_REGISTER bool SameStringExact(const wchar_t* A, const wchar_t* B)
{
    StandInCount(StringHashCompares);
    return Length(A) == Length(B) && std::memcmp(A, B, size_t(Length(A)) * 2) == 0;
}

HOST_REGISTER bool SameStringIgnoreCase(const wchar_t* A, const wchar_t* B) asm("_SameStringIgnoreCase");
HOST_REGISTER bool SameStringIgnoreCase(const wchar_t* A, const wchar_t* B)
{
    StandInCount(StringHashCompares);
    return Rtl_AnsiSameText(A, B);
}

HOST_REGISTER void* StringHashNewInstance(const void* Class, uint32_t Alloc) asm("_StringHashNewInstance");
HOST_REGISTER void* StringHashNewInstance(const void* Class, uint32_t Alloc)
{
    // Only the low byte of Alloc counts: nonzero makes a new object, zero means Class is already
    // the instance and goes back unchanged.
    return (Alloc & 0xFF) ? Rtl_TObject_Create(Class, 1) : const_cast<void*>(Class);
}

HOST_REGISTER void StringHashInitBuckets(void* Self, uint32_t Size) asm("_StringHashInitBuckets");
HOST_REGISTER void StringHashInitBuckets(void* Self, uint32_t Size)
{
    Field<uint32_t>(Self, sh::BucketCount) = Size;
    void* Buckets = nullptr;
    // Size 0 leaves a null array, and adds and look-ups stop early on the zero count. Otherwise
    // the array is zeroed so that each chain starts empty.
    if (Size) {
        Buckets = Rtl_GetMem(static_cast<int>(Size * 4));
        std::memset(Buckets, 0, Size * 4);
    }
    Field<void*>(Self, sh::Buckets) = Buckets;
}

void Collections_TCustomStringHashTable_Create();
void Collections_TCustomStringHashTable_Notify();

__declspec(dllexport) void* StandInStringHashNew(bool CaseSensitive, uint32_t Size)
{
    using Ctor = void*(const void*, uint32_t, uint32_t, uint32_t, double);
    return HostCall<Ctor>(reinterpret_cast<void*>(&Collections_TCustomStringHashTable_Create), TableClass(), 1u,
                          CaseSensitive ? 1u : 0u, Size, 0.75);
}

// Links a new entry at the front of its chain, then notifies (kind 0). False for a table without buckets.
__declspec(dllexport) bool StandInStringHashAdd(void* Table, const wchar_t* Key, int32_t Value)
{
    const uint32_t Count = Field<uint32_t>(Table, sh::BucketCount);
    // Has to precede the modulo below, which would divide by zero.
    if (!Count) return false;
    // The memory comes uninitialised and is cleared before Key is filled, because the string
    // assignment releases whatever its target held.
    auto* E = static_cast<THashEntry*>(Rtl_GetMem(sizeof(THashEntry)));
    *E = THashEntry{};
    Rtl_UStrFromPWCharLen(&E->Key, Key, static_cast<int>(wcslen(Key)));
    E->Value = Value;
    E->Hash = HostCall<uint32_t(const wchar_t*)>(Field<void*>(Table, sh::HashFunction), E->Key);
    auto** Buckets = Field<THashEntry**>(Table, sh::Buckets);
    // The entry keeps the full hash and only the index is reduced: hash 3105 with 8 buckets goes
    // to bucket 1. Equal keys are not searched for, so a repeated key goes in front and look-ups
    // stop at the newer entry.
    THashEntry*& Head = Buckets[E->Hash % Count];
    E->Next = Head;
    Head = E;
    HostCall<void(void*, void*, uint32_t)>(reinterpret_cast<void*>(&Collections_TCustomStringHashTable_Notify),
                                           Table, E, 0u);
    return true;
}

// Notify(Entry, Kind) as host code calls it.
__declspec(dllexport) void StandInStringHashNotify(void* Table, void* Entry, uint32_t Kind)
{
    HostCall<void(void*, void*, uint32_t)>(reinterpret_cast<void*>(&Collections_TCustomStringHashTable_Notify),
                                           Table, Entry, Kind);
}

// The value stored under Key, -1 when there is none.
__declspec(dllexport) int32_t StandInStringHashFind(void* Table, const wchar_t* Key)
{
    const uint32_t Count = Field<uint32_t>(Table, sh::BucketCount);
    if (!Count) return -1;
    wchar_t* K = nullptr;
    Rtl_UStrFromPWCharLen(&K, Key, static_cast<int>(wcslen(Key)));
    const uint32_t H = HostCall<uint32_t(const wchar_t*)>(Field<void*>(Table, sh::HashFunction), K);
    int32_t Found = -1;
    void* Compare = Field<void*>(Table, sh::CompareFunction);
    for (auto* E = Field<THashEntry**>(Table, sh::Buckets)[H % Count]; E; E = E->Next) {
        StandInCount(StringHashChainSteps);
        if (E->Hash == H && HostCall<bool(const wchar_t*, const wchar_t*)>(Compare, E->Key, K)) {
            Found = E->Value;
            break;
        }
    }
    Rtl_UStrClr(&K);
    return Found;
}

// Unlinks and frees the entry of Key holding Value (notifying kind 2 first); false when there is none.
__declspec(dllexport) bool StandInStringHashRemove(void* Table, const wchar_t* Key, int32_t Value)
{
    const uint32_t Count = Field<uint32_t>(Table, sh::BucketCount);
    if (!Count) return false;
    const uint32_t H = HostCall<uint32_t(const wchar_t*)>(Field<void*>(Table, sh::HashFunction), Key);
    void* Compare = Field<void*>(Table, sh::CompareFunction);
    for (THashEntry** Link = &Field<THashEntry**>(Table, sh::Buckets)[H % Count]; *Link; Link = &(*Link)->Next) {
        THashEntry* E = *Link;
        if (E->Value != Value || E->Hash != H || !HostCall<bool(const wchar_t*, const wchar_t*)>(Compare, E->Key, Key))
            continue;
        *Link = E->Next;
        HostCall<void(void*, void*, uint32_t)>(reinterpret_cast<void*>(&Collections_TCustomStringHashTable_Notify),
                                               Table, E, 2u);
        Rtl_UStrClr(&E->Key);
        Rtl_FreeMem(E);
        return true;
    }
    return false;
}

// TCustomHashTable.Clear: every entry freed, the bucket array kept and emptied, no entries live.
HOST_REGISTER void Collections_TCustomHashTable_Clear(void* Table) asm("_Collections_TCustomHashTable_Clear");
HOST_REGISTER void Collections_TCustomHashTable_Clear(void* Table)
{
    const uint32_t Count = Field<uint32_t>(Table, sh::BucketCount);
    auto** Buckets = Field<THashEntry**>(Table, sh::Buckets);
    for (uint32_t B = 0; B < Count; ++B) {
        for (THashEntry* E = Buckets[B]; E;) {
            THashEntry* Next = E->Next;
            Rtl_UStrClr(&E->Key);
            Rtl_FreeMem(E);
            E = Next;
        }
        Buckets[B] = nullptr;
    }
    Field<int32_t>(Table, 0x34) = 0;
}

__declspec(dllexport) void* StandInStringHashFunction(void* Table) { return Field<void*>(Table, sh::HashFunction); }
__declspec(dllexport) int32_t StandInStringHashLive(void* Table) { return Field<int32_t>(Table, 0x34); }

__declspec(dllexport) void StandInStringHashFree(void* Table)
{
    const uint32_t Count = Field<uint32_t>(Table, sh::BucketCount);
    auto** Buckets = Field<THashEntry**>(Table, sh::Buckets);
    for (uint32_t B = 0; B < Count; ++B)
        for (THashEntry* E = Buckets[B]; E;) {
            // Read before the entry is freed, since the link lives inside it.
            THashEntry* Next = E->Next;
            Rtl_UStrClr(&E->Key);
            Rtl_FreeMem(E);
            E = Next;
        }
    if (Buckets) Rtl_FreeMem(Buckets);
    Rtl_TObject_Free(Table);
}

} // extern "C"
