// The stand-in compiler's package loader and name comparisons, around the list routines of
// Packages.S: the loader makes a record, appends it to the list and fills its contains list
// afterwards. Also the exports tests and benchmarks drive the routines through, and the package
// workload (a checksum of its answers, independent of addresses).
#include "standin/dcc140/Compiler.h"

#include "standin/kit/StandIn.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

STANDIN_COUNTER(PackageNameCompares)  // calls of both package-name comparisons
STANDIN_COUNTER(PackageErrors)        // internal errors reported by RemovePackage

namespace {

// A package record as the stand-in allocates it: the compiler's record, then an id for checksums.
struct TStandInPackage {
    TDccPackage Package;
    int32_t Id;
};

uint8_t Fold(uint8_t C) { return (C >= 'a' && C <= 'z') ? C - 0x20 : C; }

void CopyName(char* To, size_t Room, const char* From)
{
    const size_t n = std::min(std::strlen(From), Room - 1);
    std::memcpy(To, From, n);
    To[n] = 0;
}

}  // namespace

extern "C" {

extern TDccPackage* PackageListHead;
extern TDccPackage* PackageListTail;

DCC_REGISTER TDccPackage* FindPackage(const char* Name);
DCC_REGISTER int RemovePackage(TDccPackage* P, int KeepRecord);
DCC_REGISTER void ClearPackages();
DCC_REGISTER TDccPackage* FindUsablePackage(const char* Name);
DCC_REGISTER TDccPackage* FindContainingPackage(const char* UnitName, TDccContainsEntry** Entry);
DCC_REGISTER TDccPackage* FindContainingPackageElsewhere(TDccPackage* P, const char* UnitName);
void FindPackage_End();
void RemovePackage_End();
void ClearPackages_End();
void FindUsablePackage_End();
void FindContainingPackage_End();
void FindContainingPackageElsewhere_End();
__declspec(dllexport) void StandInAppendRecord(TDccPackage* P);

int __cdecl ComparePackageNames(uint32_t MaxLen, const char* A, const char* B, int Options)
{
    StandInCount(PackageNameCompares);
    for (uint32_t i = 0; i < MaxLen; ++i) {
        uint8_t x = static_cast<uint8_t>(A[i]), y = static_cast<uint8_t>(B[i]);
        if (Options & 1) {
            x = Fold(x);
            y = Fold(y);
        }
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) break;
    }
    return 0;
}

// The find routines' comparison: the same, without case.
DCC_REGISTER int PackageNameCompare(const char* A, const char* B, uint32_t MaxLen) { return ComparePackageNames(MaxLen, A, B, 1); }

void __cdecl PackageInternalError(TDccPackage*, const char*) { StandInCount(PackageErrors); }

DCC_REGISTER void FreePackageRecord(TDccPackage* P)
{
    for (TDccContainsEntry* e = P->FirstContains; e;) {
        TDccContainsEntry* next = e->Next;
        StandInFree(e);
        e = next;
    }
    StandInFree(P);
}

// The loader's first step: a record with its name and flags, appended to the list; no contains yet.
__declspec(dllexport) TDccPackage* StandInNewPackage(const char* Name, uint16_t Flags, int32_t Id)
{
    auto* s = static_cast<TStandInPackage*>(StandInAlloc(sizeof(TStandInPackage)));
    CopyName(s->Package.Name, sizeof s->Package.Name, Name);
    s->Package.Flags = Flags;
    s->Id = Id;
    StandInAppendRecord(&s->Package);
    return &s->Package;
}

// A record removed with KeepRecord appended again by the loader, as it is.
__declspec(dllexport) void StandInAppendRecord(TDccPackage* P)
{
    P->Next = nullptr;
    if (PackageListTail)
        PackageListTail->Next = P;
    else
        PackageListHead = P;
    PackageListTail = P;
}

// The loader's second step: the whole contains list built, then stored in the record at once.
__declspec(dllexport) void StandInFillContains(TDccPackage* P, const char* const* Units, int Count)
{
    TDccContainsEntry* first = nullptr;
    TDccContainsEntry** link = &first;
    for (int i = 0; i < Count; ++i) {
        auto* e = static_cast<TDccContainsEntry*>(StandInAlloc(sizeof(TDccContainsEntry)));
        CopyName(e->UnitName, sizeof e->UnitName, Units[i]);
        *link = e;
        link = &e->Next;
    }
    P->FirstContains = first;
}

__declspec(dllexport) void StandInSetPackageFlags(TDccPackage* P, uint16_t Flags) { P->Flags = Flags; }

__declspec(dllexport) int32_t StandInPackageId(const TDccPackage* P)
{
    return P ? reinterpret_cast<const TStandInPackage*>(P)->Id : 0;
}

__declspec(dllexport) TDccPackage* StandInPackageListHead() { return PackageListHead; }
__declspec(dllexport) TDccPackage* StandInPackageListTail() { return PackageListTail; }

// The routines' entries in the order they lie in the module (0 FindPackage ... 5 the search
// elsewhere), with their ends, where tests read or break the bytes the patch searches for.
__declspec(dllexport) uint8_t* StandInPackageRoutine(int Index, uint8_t** End)
{
    static void* const entries[][2] = {
        {reinterpret_cast<void*>(&FindPackage), reinterpret_cast<void*>(&FindPackage_End)},
        {reinterpret_cast<void*>(&RemovePackage), reinterpret_cast<void*>(&RemovePackage_End)},
        {reinterpret_cast<void*>(&ClearPackages), reinterpret_cast<void*>(&ClearPackages_End)},
        {reinterpret_cast<void*>(&FindUsablePackage), reinterpret_cast<void*>(&FindUsablePackage_End)},
        {reinterpret_cast<void*>(&FindContainingPackage), reinterpret_cast<void*>(&FindContainingPackage_End)},
        {reinterpret_cast<void*>(&FindContainingPackageElsewhere),
         reinterpret_cast<void*>(&FindContainingPackageElsewhere_End)},
    };
    if (Index < 0 || Index >= 6) return nullptr;
    if (End) *End = static_cast<uint8_t*>(entries[Index][1]);
    return static_cast<uint8_t*>(entries[Index][0]);
}

__declspec(dllexport) TDccPackage* StandInFindPackage(const char* Name) { return FindPackage(Name); }
__declspec(dllexport) TDccPackage* StandInFindUsablePackage(const char* Name) { return FindUsablePackage(Name); }
__declspec(dllexport) TDccPackage* StandInFindContainingPackage(const char* UnitName, TDccContainsEntry** Entry)
{
    return FindContainingPackage(UnitName, Entry);
}
__declspec(dllexport) TDccPackage* StandInFindContainingPackageElsewhere(TDccPackage* P, const char* UnitName)
{
    return FindContainingPackageElsewhere(P, UnitName);
}
__declspec(dllexport) int StandInRemovePackage(TDccPackage* P, int KeepRecord) { return RemovePackage(P, KeepRecord); }
__declspec(dllexport) void StandInClearPackages() { ClearPackages(); }

// Packages x Units: packages "Pkg<n>" of units "P<n>U<k>" (every tenth package also holds a unit
// of the package before it, every 25th is flagged unusable, every 40th is appended before its
// contains are filled, later). Then ContainsLookups contains look-ups (70% names no package
// holds, the rest in another letter case; every 16th the search elsewhere) and NameLookups
// look-ups by name (with a leading "." or in other case, 20% unknown; every 4th the usable
// search), interleaved with packages appended, flagged, filled, removed (head, middle, last),
// and at the end a clear and a reload. The checksum covers every answer by package id and entry.
__declspec(dllexport) uint32_t StandInPackageWorkload(int Packages, int Units, int ContainsLookups, int NameLookups,
                                                     uint32_t Seed)
{
    TRandom R{Seed};
    uint32_t h = 2166136261u;
    auto mix = [&h](uint32_t V) { h = (h ^ V) * 16777619u; };
    auto entryHash = [](const TDccContainsEntry* E) {
        uint32_t v = 7;
        if (E)
            for (const char* c = E->UnitName; *c; ++c) v = v * 31 + static_cast<uint8_t>(*c);
        return v;
    };
    char name[64];
    std::vector<std::string> units;
    std::vector<const char*> ptrs;
    std::vector<TDccPackage*> pending;
    int nextId = 1;
    auto load = [&](int n) {
        units.clear();
        for (int k = 0; k < Units; ++k) {
            std::snprintf(name, sizeof name, "P%03dU%02d", n, k);
            units.push_back(name);
        }
        if (n % 10 == 9) {
            std::snprintf(name, sizeof name, "P%03dU%02d", n - 1, static_cast<int>(R.Next(static_cast<uint32_t>(Units))));
            units.push_back(name);
        }
        ptrs.clear();
        for (const std::string& u : units) ptrs.push_back(u.c_str());
        std::snprintf(name, sizeof name, "Pkg%03d", n);
        TDccPackage* p = StandInNewPackage(name, n % 25 == 24 ? PackageFlagUnusable : 0, nextId++);
        if (n % 40 == 39)
            pending.push_back(p);  // filled later
        else
            StandInFillContains(p, ptrs.data(), static_cast<int>(ptrs.size()));
        return p;
    };
    auto fillPending = [&] {
        const char* const one[] = {"LateUnit"};
        for (TDccPackage* p : pending) StandInFillContains(p, one, 1);
        pending.clear();
    };
    auto mangle = [&](std::string S) {
        for (char& c : S)
            if (R.Next(3) == 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
        return S;
    };

    for (int n = 0; n < Packages; ++n) load(n);
    int appended = Packages;
    const int total = ContainsLookups + NameLookups;
    for (int i = 0; i < total; ++i) {
        if (i == total / 5 || i == total / 2) {
            load(appended++);
            load(appended++);
        }
        if (i == total / 3) fillPending();
        if (i == total / 4 && PackageListHead && PackageListHead->Next) {
            PackageListHead->Next->Flags |= PackageFlagUnusable;
        }
        if (i == (total * 2) / 3) {
            auto remove = [&](TDccPackage* P) {
                pending.erase(std::remove(pending.begin(), pending.end(), P), pending.end());
                mix(static_cast<uint32_t>(RemovePackage(P, 0)));
            };
            remove(PackageListHead);
            TDccPackage* mid = PackageListHead;
            for (int k = 0; mid && k < Packages / 2; ++k) mid = mid->Next;
            if (mid) remove(mid);
            if (PackageListTail) remove(PackageListTail);
        }
        const int n = static_cast<int>(R.Next(static_cast<uint32_t>(appended)));
        if (i < ContainsLookups) {
            std::string unit;
            if (R.Next(100) < 70) {
                std::snprintf(name, sizeof name, "Missing%05d", static_cast<int>(R.Next(100000)));
                unit = name;
            } else {
                std::snprintf(name, sizeof name, "P%03dU%02d", n, static_cast<int>(R.Next(static_cast<uint32_t>(Units))));
                unit = mangle(name);
            }
            TDccContainsEntry* entry = nullptr;
            mix(static_cast<uint32_t>(StandInPackageId(FindContainingPackage(unit.c_str(), &entry))));
            mix(entryHash(entry));
            if (i % 16 == 0) {
                char pkg[16];
                std::snprintf(pkg, sizeof pkg, "Pkg%03d", n);
                if (TDccPackage* p = FindPackage(pkg))
                    mix(static_cast<uint32_t>(StandInPackageId(FindContainingPackageElsewhere(p, unit.c_str()))));
            }
        } else {
            std::snprintf(name, sizeof name, R.Next(100) < 20 ? "NoPkg%03d" : "Pkg%03d", n);
            std::string wanted = mangle(name);
            if (R.Next(4) == 0) wanted = "." + wanted;
            mix(static_cast<uint32_t>(StandInPackageId(FindPackage(wanted.c_str()))));
            if (i % 4 == 0) mix(static_cast<uint32_t>(StandInPackageId(FindUsablePackage(mangle(name).c_str()))));
        }
    }
    fillPending();
    ClearPackages();
    mix(PackageListHead == nullptr && PackageListTail == nullptr);
    for (int n = 0; n < 5 && n < Packages; ++n) load(n);
    fillPending();
    for (int n = 0; n < 5 && n < Packages; ++n) {
        std::snprintf(name, sizeof name, "P%03dU00", n);
        mix(static_cast<uint32_t>(StandInPackageId(FindContainingPackage(name, nullptr))));
        std::snprintf(name, sizeof name, "pkg%03d", n);
        mix(static_cast<uint32_t>(StandInPackageId(FindPackage(name))));
    }
    ClearPackages();
    return h;
}

}  // extern "C"
