// CompilerOptimization: replaces the compiler's walks over its unit list by indexes kept beside
// the list. Six patches:
//   "Compiler.GetSymtabOfUnit"               one-entry cache in front of the symbol-table search
//   "Compiler.UnlinkImports"                 reverse uses index instead of a walk per unit
//   "Compiler.ResetUnits"                    one index for the whole pre-compile reset
//   "Compiler.KibitzCompilerImplUnitReset"   unit-pointer set for the code-insight reset
//   "Compiler.UnitFreeAll"                   no unlinking while every unit is released
//   "Compiler.UnitFindByAlias"               name dictionary following AppendUnit/RemoveUnit
// Every patch finds all its anchors first (a find phase that only reads) and writes all its
// changes in one transaction. Redirects are permanent. The replacements take no lock: the compiler runs one compilation at a time.
#include "patches/compiler/CompilerOptimization.h"

#include "delphi/Utf8.h"

#include "patches/compiler/CompilerFileChecks.h"
#include "patches/compiler/UnitIndexes.h"

#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "engine/Hooking.h"
#include "engine/IDEHooks.h"
#include "engine/Signatures.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

TBeforeResetUnitsProc BeforeResetUnitsHook = nullptr;
TUnitRemovedProc UnitRemovedHook = nullptr;

namespace {

constexpr int16_t __ = SigAny;

// ---- Signatures ---------------------------------------------------------------------------------

// GetSymtabOfUnit: +35 rel32 of the call for (Flags and $30) = $10; +51 address of the entry count.
const int16_t SigGetSymtabOfUnit[] = {
    0x53, 0x56, 0x57, 0x51, 0x8B, 0xF0, 0x85, 0xF6, 0x75, 0x08, 0x83, 0xC8, 0xFF, 0xE9, __,   0x00, // ... or eax,-1; jmp exit
    0x00, 0x00, 0x66, 0x8B, 0x46, 0x14, 0x66, 0x83, 0xE0, 0x30, 0x66, 0x83, 0xF8, 0x10,             // mov ax,[esi+20]; and ax,$30; cmp ax,$10
    0x75, 0x07, 0x8B, 0xC6, 0xE8, __,   __,   __,   __,                                             // jne; mov eax,esi; call
    0x33, 0xDB, 0x33, 0xFF, 0x8B, 0x15, __,   __,   __,   __,                                       // xor ebx,ebx; xor edi,edi; mov edx,[array]
    0x3B, 0x1D, __,   __,   __,   __};                                                              // cmp ebx,[count]
static_assert(sizeof SigGetSymtabOfUnit / sizeof(int16_t) == 55);

// UnlinkImports: +7 address of UnitListHead; +54 rel32 of the CompareName call.
const int16_t SigUnlinkImports[] = {
    0x53, 0x56, 0x57, 0x8B, 0xF8, 0x8B, 0x35, __,   __,   __,   __,   0x85, 0xF6, 0x74, 0x65, 0x66, // mov esi,[UnitListHead]; test; jz
    0x8B, 0x46, 0x14, 0x66, 0x25, 0x00, 0x60, 0x66, 0x3D, 0x00, 0x60,                               // Flags and $6000 = $6000
    0x0F, 0x85, __,   __,   __,   __,                                                               // jne
    0x8B, 0x46, 0x6C, 0x85, 0xC0, 0x74, __,   0x8B, 0x57, 0x6C, 0x85, 0xD2, 0x74, __,               // both name symbols set
    0x83, 0xC0, 0x1E, 0x83, 0xC2, 0x1E, 0xE8, __,   __,   __,   __};                                // add 30 to both; call CompareName
static_assert(sizeof SigUnlinkImports / sizeof(int16_t) == 58);

// The pre-compile reset loop (6 bytes after mov esi,[UnitListHead]): +18 rel32 of ResetUnit.
const int16_t SigResetUnitsLoop[] = {
    0x85, 0xF6, 0x74, 0x1D, 0x8A, 0x46, 0x12, 0x3C, 0x04, 0x7C, 0x04, 0x3C, 0x05, 0x75, 0x09, 0x8B,
    0xC6, 0xE8, __,   __,   __,   __,   0xEB, 0x03, 0x8B, 0x46, 0x04, 0x8B, 0xF0, 0x85, 0xF6, 0x75, 0xE3};
constexpr size_t ResetUnitsLoopKept = 4;  // the loop's elements from here on are never rewritten

// The code-insight reset loop of implementation units (6 bytes after mov esi,[UnitListHead]).
const int16_t SigKibitzResetLoop[] = {
    0x85, 0xF6, 0x74, 0x5B, 0x8B, 0x46, 0x6C, 0x83, 0xC0, 0x1E, 0xE8, __,   __,   __,   __,   0x85,
    0xC0, 0x74, 0x02, 0xEB, 0x43, 0x8B, 0x5E, 0x60, 0x85, 0xDB, 0x74, 0x23, 0x8B, 0x43, 0x10, 0x85,
    0xC0, 0x74, 0x09, 0xE8, __,   __,   __,   __,   0x85, 0xC0, 0x75, 0x0C};

// The free-all loop; elements 2..5 take the address of UnitListHead at run time. +9 rel32 of ResetUnit.
const int16_t SigFreeAllLoopTemplate[32] = {
    0x53, 0xBB, __,   __,   __,   __,   0xEB, 0x05, 0xE8, __,   __,   __,   __,   0x8B, 0x03, 0x85,
    0xC0, 0x75, 0xF5, 0xE8, __,   __,   __,   __,   0x33, 0xD2, 0x89, 0x15, __,   __,   __,   __};

const int16_t SigCompareName[] = {
    0x53, 0x56, 0x57, 0x83, 0xC4, 0xF8, 0x33, 0xC9, 0x89, 0xCB, 0x89, 0x54, 0x24, 0x04, 0x89, 0x04,
    0x24, 0x8B, 0xF9, 0x8B, 0x44, 0x24, 0x04, 0x8B, 0x14, 0x24, 0x8B, 0x0A, 0x0B, 0xFB, 0x8B, 0xD9,
    0x8B, 0x30, 0x33, 0xF1, 0x81, 0xE1, 0x7F, 0x7F, 0x7F, 0x7F};

// AppendUnit: +7 address of UnitListTail.
const int16_t SigAppendUnit[] = {
    0x33, 0xD2, 0x89, 0x50, 0x04, 0x8B, 0x15, __,   __,   __,   __,   0x85, 0xD2, 0x74, 0x05, 0x89,
    0x42, 0x04, 0xEB, 0x05, 0xA3, __,   __,   __,   __,   0xA3, __,   __,   __,   __,   0xC3};

// RemoveUnit from its second instruction: the routine starts 6 bytes before with
// mov edx,[UnitListHead], whose address operand is at -4.
const int16_t SigRemoveUnit[] = {
    0x85, 0xD2, 0x75, 0x03, 0x33, 0xC0, 0xC3, 0x3B, 0xD0, 0x75, 0x1F, 0x8B, 0x4A, 0x04, 0x89, 0x0D,
    __,   __,   __,   __,   0x3B, 0x05, __,   __,   __,   __,   0x75, 0x07, 0x33, 0xC0, 0xA3, __,
    __,   __,   __,   0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3, 0xC3};

const int16_t SigAppendUnitChain[] = {
    0x8B, 0x50, 0x0C, 0x85, 0xD2, 0x74, 0x26, 0x8B, 0x0D, __,   __,   __,   __,   0x85, 0xC9, 0x74,
    0x05, 0x89, 0x51, 0x04, 0xEB, 0x09, 0x8B, 0x50, 0x0C, 0x89, 0x15, __,   __,   __,   __,   0x8B,
    0x50, 0x10, 0x89, 0x15, __,   __,   __,   __,   0x33, 0xC0, 0x89, 0x42, 0x04, 0xC3};

// FindUnitByName: +8 rel32 of HashName.
const int16_t SigFindUnitByName[] = {
    0x53, 0x56, 0x57, 0x8B, 0xF0, 0x8B, 0xC6, 0xE8, __,   __,   __,   __,   0x8B, 0xD8, 0x8B, 0x3D, // call HashName; mov edi,[UnitListHead]
    __,   __,   __,   __,   0x85, 0xFF, 0x74, 0x21,                                                 // test edi,edi; jz nil
    0x8B, 0x47, 0x6C, 0x85, 0xC0, 0x74, 0x13, 0x3A, 0x5F, 0x11, 0x75, 0x0E,                         // NameSym set, NameHash equal
    0x83, 0xC0, 0x1E, 0x8B, 0xD6, 0xE8, __,   __,   __,   __,   0x85, 0xC0, 0x74, 0x0D,             // CompareName(its name, Name)
    0x8B, 0x7F, 0x04, 0x85, 0xFF, 0x75, 0xDF, 0x33, 0xC0, 0x5F, 0x5E, 0x5B, 0xC3, 0x8B, 0xC7};      // next; nil; found
static_assert(sizeof SigFindUnitByName / sizeof(int16_t) == 65);

// The routine that maps a name through the unit alias table.
const int16_t SigResolveUnitAlias[] = {
    0x53, 0x8B, 0xD8, 0x8B, 0xC3, 0xE8, __,   __,   __,   __,   0x85, 0xC0, 0x74, 0x0B, 0x83, 0x78,
    0x04, 0x00, 0x74, 0x05, 0x8B, 0x40, 0x04, 0x5B, 0xC3, 0x8B, 0xC3, 0x5B, 0xC3};

// ---- Located compiler items -----------------------------------------------------------------------

using TUnitProc = void(HOST_REGISTER*)(TUnit* U);
using TResetUnitProc = TUnit*(HOST_REGISTER*)(TUnit* U);
using THashNameProc = uint32_t(HOST_REGISTER*)(const char* Name);
using TResolveAliasProc = const char*(HOST_REGISTER*)(const char* Name);

TUnit** UnitListHead = nullptr;  // from UnlinkImports, again from RemoveUnit
TUnit** UnitListTail = nullptr;
TResetUnitProc ResetUnitProc = nullptr;
THashNameProc HashNameProc = nullptr;
TResolveAliasProc ResolveUnitAliasProc = nullptr;  // set only when the dictionary is in place
TUnitProc LoadUnitSymtabProc = nullptr;
const int32_t* SymtabCount = nullptr;  // the entry array pointer follows it

// ---- Indexes --------------------------------------------------------------------------------------

TUsedUnitsBucketList UsedUnits;
TUnitNameDictionary UnitNames;
bool FreeingUnits = false;

// While the bulk reset releases its candidates (in list order): the unit about to be released and
// the list unit in front of it, so that RemoveUnit need not walk the list to find it. Taken only
// while no other unit has left the list since the reset looked (any other removal drops it), and
// only when that unit still links to the one removed.
struct TRemovalHint {
    TUnit* Unit = nullptr;
    TUnit* Prev = nullptr; // nil: the unit is then the head
    bool Valid = false;
};
TRemovalHint RemovalHint;

// The symbol-table cache: the unit answered last, its entry and the entry's index.
TUnit* LastUnit = nullptr;
TSymtabEntry* LastEntry = nullptr;
int32_t LastIndex = 0;

TUnitIndexStats Stats{};

uint8_t* RelTarget(uint8_t* Match, int Offset)
{
    int32_t disp;
    std::memcpy(&disp, Match + Offset, 4);
    return Match + Offset + 4 + disp;
}

template <typename T>
T ReadAddress(const uint8_t* At)
{
    T value;
    std::memcpy(&value, At, sizeof value);
    return value;
}

void ClearSymtabCache()
{
    LastUnit = nullptr;
    LastEntry = nullptr;
    LastIndex = 0;
}

// A unit leaves memory: a cache hit on its address could otherwise answer for a unit that later
// gets the same memory.
void ForgetSymtabUnit(const TUnit* U)
{
    if (U && LastUnit == U) ClearSymtabCache();
}

bool IsName(const char* Name, const char* What) { return CompareNameProc(Name, What) == 0; }

// The compiler's own look-up: the first unit with the name's 8-bit hash and the name.
TUnit* WalkForName(const char* Name)
{
    uint8_t h = static_cast<uint8_t>(HashNameProc(Name));
    for (TUnit* U = *UnitListHead; U; U = U->Next)
        if (U->NameSym && U->NameHash == h && CompareNameProc(U->NameSym->Name, Name) == 0) return U;
    return nullptr;
}

// ---- Replacements ---------------------------------------------------------------------------------

int32_t SearchSymtab(TUnit* U, int32_t Start)
{
    const int32_t count = SymtabCount[0];
    TSymtabEntry* entries = ReadAddress<TSymtabEntry*>(reinterpret_cast<const uint8_t*>(SymtabCount) + 4);
    ++Stats.SymtabSearches;
    for (int32_t i = Start; i < count; ++i) {
        TSymtabEntry* E = &entries[i];
        if (E->InUse == 0 || !E->Chain) continue;
        for (TUnit* P = E->Chain->FirstUnit; P; P = P->Next) {
            ++Stats.SymtabUnitVisits;
            if (P == U) {
                LastUnit = U;
                LastEntry = E;
                LastIndex = i;
                return i;
            }
            if (P == E->Chain->LastUnit) break;
        }
    }
    return -1;
}

// The cache's answer for U, read under a fault guard (a plain function: it cannot throw).
struct TCacheProbe {
    TUnit* U;
    int32_t Start = 0;
    bool Answered = false;
    int32_t Value = -1;

    static void Run(void* C)
    {
        auto* P = static_cast<TCacheProbe*>(C);
        const int32_t count = SymtabCount[0];
        if (count <= LastIndex) return;
        TSymtabEntry* entries = ReadAddress<TSymtabEntry*>(reinterpret_cast<const uint8_t*>(SymtabCount) + 4);
        TSymtabEntry* E = entries + LastIndex;
        if (E == LastEntry && E->InUse != 0) {
            if (LastUnit == P->U) {
                P->Value = E->Value;
                P->Answered = true;
                return;
            }
            if (LastUnit->Next == P->U) {
                if (E->Chain && E->Chain->LastUnit != LastUnit) {
                    LastUnit = P->U;
                    P->Value = E->Value;
                    P->Answered = true;
                    return;
                }
                P->Start = LastIndex + 1;
            }
        }
        LastEntry = nullptr;
        LastUnit = nullptr;
        LastIndex = count;
    }
};

int32_t GetSymtabOfUnitImpl(TUnit* U)
{
    if (!U) return -1;
    if ((U->Flags & UnitFlagSymtabMask) == UnitFlagSymtabPending) LoadUnitSymtabProc(U);

    // LastUnit may have been freed since: a fault goes on to the search.
    TCacheProbe probe{U};
    const bool ok = FaultGuardCall(&TCacheProbe::Run, &probe);
    const int32_t start = probe.Start;
    const bool answered = probe.Answered;
    const int32_t value = probe.Value;
    if (answered) {
        ++Stats.SymtabCacheAnswers;
        return value;
    }
    if (!ok) ClearSymtabCache();  // do not fault on the same stale unit again

    int32_t found = SearchSymtab(U, start);
    if (found < 0 && start > 0) found = SearchSymtab(U, 0);
    return found < 0 ? -1 : LastEntry->Value;
}

HOST_REGISTER int32_t GetSymtabOfUnitEntry(TUnit* U)
{
    return HostBoundary([&] { return GetSymtabOfUnitImpl(U); });
}

HOST_REGISTER void UnlinkImportsEntry(TUnit* U)
{
    HostBoundary([&] {
        if (FreeingUnits) return;
        ForgetSymtabUnit(U);
        if (!UsedUnits.Build(*UnitListHead, U)) return;
        UsedUnits.Unlink(U);
        UsedUnits.ClearLinkFlags();
        UsedUnits.Release();
    });
}

}  // namespace

// Called from the rewritten loops (UnitListLoops.S), which leave the registers as the loops did.
extern "C" void CompilerOptimization_ResetUnits()
{
    HostBoundary([&] {
        if (BeforeResetUnitsHook) BeforeResetUnitsHook();
        TIndexVector<TUnit*> candidates;
        TIndexVector<TUnit*> kept; // per candidate: the last unit before it that stays in the list
        if (UsedUnits.Build(*UnitListHead, nullptr)) {
            int32_t position = 0;
            TUnit* lastKept = nullptr;
            for (TUnit* U = *UnitListHead; U; U = U->Next, ++position) {
                if (U->State < UnitStateCompiled || U->State == UnitStateModified) {
                    if (candidates.empty()) {
                        candidates.reserve(UsedUnits.UnitCount - position);
                        kept.reserve(UsedUnits.UnitCount - position);
                    }
                    candidates.push_back(U);
                    kept.push_back(lastKept);
                    UsedUnits.Unlink(U);
                } else {
                    lastKept = U;
                }
            }
            UsedUnits.ClearLinkFlags();
            UsedUnits.Release();
        }
        // ResetUnit may raise: FreeingUnits must not stay set, or later unlinks would be skipped,
        // and the candidates are released here, since a host exception skips their destructor.
        FreeingUnits = true;
        HostTryFinally(
            [&] {
                RemovalHint.Valid = true;
                for (size_t i = 0; i < candidates.size(); ++i) {
                    TUnit* U = candidates[i];
                    ForgetSymtabUnit(U);
                    RemovalHint.Unit = U;
                    RemovalHint.Prev = kept[i];
                    ResetUnitProc(U);
                }
            },
            [&] {
                FreeingUnits = false;
                RemovalHint = {};
                const bool reset = !candidates.empty();
                TIndexVector<TUnit*>().swap(candidates);
                TIndexVector<TUnit*>().swap(kept);
                if (reset) ResetUnitNameDictionary();
            });
    });
}

extern "C" void CompilerOptimization_KibitzResetImplUnits()
{
    HostBoundary([&] {
        TUnitHashSet loaded;
        int32_t units = 0;
        for (TUnit* U = *UnitListHead; U; U = U->Next) ++units;
        loaded.Init(units);
        for (TUnit* U = *UnitListHead; U; U = U->Next) loaded.Add(U);

        bool systemSeen = false;
        bool sysInitSeen = false;
        for (TUnit* U = *UnitListHead; U; U = U->Next) {
            if (!systemSeen && U->NameSym) {
                systemSeen = IsName(U->NameSym->Name, "System");
                if (systemSeen) continue;
            }
            if (!sysInitSeen && U->NameSym) {
                sysInitSeen = IsName(U->NameSym->Name, "SysInit");
                if (sysInitSeen) continue;
            }
            if (U->State > UnitStateModified) {
                for (TUnitUsesEntry* E = U->FirstUses; E; E = E->Next) {
                    if (!E->UsedUnit || !loaded.Contains(E->UsedUnit)) {
                        U->State = UnitStateModified;
                        break;
                    }
                }
            }
            if (U->State <= UnitStateModified)
                for (TUnitUsesEntry* E = U->FirstUses; E; E = E->Next) E->UsedUnit = nullptr;
        }
        loaded.Clear();
    });
}

extern "C" void CompilerOptimization_FreeAllUnits()
{
    HostBoundary([&] {
        FreeingUnits = true;
        ClearSymtabCache();
        HostTryFinally(
            [&] {
                while (*UnitListHead) ResetUnitProc(*UnitListHead);
            },
            [&] { FreeingUnits = false; });
        ResetUnitNameDictionary();
    });
}

// The list's head as the free-all loop leaves EBX.
extern "C" TUnit** CompilerOptimization_UnitListHead() { return UnitListHead; }

extern "C" void CompilerOptimization_ResetUnitsLoopEntry();
extern "C" void CompilerOptimization_KibitzResetLoopEntry();
extern "C" void CompilerOptimization_FreeAllLoopEntry();

namespace {

HOST_REGISTER void AppendUnitEntry(TUnit* U)
{
    U->Next = nullptr;
    if (*UnitListTail) (*UnitListTail)->Next = U;
    else *UnitListHead = U;
    *UnitListTail = U;
    HostBoundary([&] { UnitNames.UnitAdded(U); });
}

// The compiler passes the head in EDX; the list is read from UnitListHead instead.
HOST_REGISTER int RemoveUnitEntry(TUnit* U, TUnit* /*Head*/)
{
    TUnit* head = *UnitListHead;
    if (!head) return 0;
    // The bulk reset knows the unit in front (it stays in the list); any other removal ends that.
    const bool hinted = RemovalHint.Valid && RemovalHint.Unit == U;
    if (!hinted) RemovalHint.Valid = false;
    if (head == U) {
        *UnitListHead = U->Next;
        if (*UnitListTail == U) *UnitListTail = nullptr;
    } else {
        TUnit* P = hinted && RemovalHint.Prev && RemovalHint.Prev->Next == U ? RemovalHint.Prev : head;
        while (P && P->Next != U) P = P->Next;
        if (!P) return 0;
        P->Next = U->Next;
        if (*UnitListTail == U) {
            *UnitListTail = P;
            U->Next = nullptr;
        }
    }
    ForgetSymtabUnit(U);
    UnitNames.UnitRemoved(U);
    return 1;
}

HOST_REGISTER void AppendUnitChainEntry(TUnitChain* C)
{
    if (!C->FirstUnit) return;
    HostBoundary([&] {
        if (*UnitListTail) {
            (*UnitListTail)->Next = C->FirstUnit;
            C->LastUnit->Next = nullptr;
            for (TUnit* U = C->FirstUnit; U; U = U->Next) UnitNames.UnitAdded(U);
        } else {
            *UnitListHead = C->FirstUnit;
            UnitNames.Valid = false;
        }
        *UnitListTail = C->LastUnit;
        C->LastUnit->Next = nullptr;
    });
}

TUnit* FindUnitByNameImpl(const char* Name)
{
    TUnit* head = *UnitListHead;
    if (!head) return nullptr;
    bool fresh = UnitNames.Valid && UnitNames.ListHead == head;
    if (fresh || !(IsName(Name, "System") || IsName(Name, "SysInit") || IsName(Name, "Variants"))) {
        UnitNames.Sync(head);
        ++Stats.DictionaryLookups;
        return UnitNames.Lookup(Name);
    }
    // One of the names looked up while the list is being built: the compiler's own walk.
    return WalkForName(Name);
}

HOST_REGISTER TUnit* FindUnitByNameEntry(const char* Name)
{
    return HostBoundary([&] { return FindUnitByNameImpl(Name); });
}

// ---- Find phases (read only) -----------------------------------------------------------------------

struct TSymtabTargets {
    uint8_t* Proc;
};

struct TUnlinkTargets {
    uint8_t* Proc;
    TUnit** Head;
    TCompareNameProc CompareName;
};

// The patches below stand on what UnlinkImports' find phase read (the list head, CompareName):
// the installers pass what it found, the report finds it again first (UnlinkImports' own code may
// already be patched by then in the running IDE, so it is not searched twice there).
struct TLoopTargets {
    uint8_t* Match;
};

struct TDictionaryTargets {
    TCompareNameProc CompareName;
    uint8_t* AppendUnit;
    uint8_t* RemoveUnit; // the routine's entry, 6 bytes before the signature
    uint8_t* AppendUnitChain;
    uint8_t* FindUnitByName;
    uint8_t* ResolveAlias;
};

HMODULE FindDcc(TFindContext& Ctx) { return Ctx.Need(Ctx.Module(L"dcc140.dll"), L"dcc140.dll"); }

bool FindGetSymtabOfUnit(TFindContext& Ctx, TSymtabTargets& T)
{
    HMODULE Dcc = FindDcc(Ctx);
    if (!Dcc) return false;
    T.Proc = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(Dcc, SigGetSymtabOfUnit, 0x60000)), L"GetSymtabOfUnit");
    return Ctx.Complete();
}

bool FindUnlinkImports(TFindContext& Ctx, TUnlinkTargets& T)
{
    HMODULE Dcc = FindDcc(Ctx);
    if (!Dcc) return false;
    T.Proc = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(Dcc, SigUnlinkImports, 0x10000)), L"UnlinkImports");
    if (!T.Proc) return false;
    T.Head = ReadAddress<TUnit**>(T.Proc + 7);
    T.CompareName = reinterpret_cast<TCompareNameProc>(RelTarget(T.Proc, 54));
    return Ctx.Complete();
}

// The loop must start with mov esi,[UnitListHead] for the 9 bytes to cover whole instructions.
bool LoadsUnitListHead(const uint8_t* Match, TUnit** Head)
{
    return Match[-6] == 0x8B && Match[-5] == 0x35 && ReadAddress<TUnit**>(Match - 4) == Head;
}

template <size_t N>
bool FindListLoop(TFindContext& Ctx, const int16_t (&Sig)[N], const wchar_t* Anchor, const TUnlinkTargets& List,
                  TLoopTargets& T)
{
    HMODULE Dcc = FindDcc(Ctx);
    if (!Dcc) return false;
    T.Match = static_cast<uint8_t*>(FindMethodPtr(Dcc, Sig, 0x10000));
    if (T.Match && !LoadsUnitListHead(T.Match, List.Head)) T.Match = nullptr;
    Ctx.Need(T.Match, Anchor);
    return Ctx.Complete();
}

bool FindResetUnits(TFindContext& Ctx, const TUnlinkTargets& List, TLoopTargets& T)
{
    return FindListLoop(Ctx, SigResetUnitsLoop, L"pre-compile reset loop", List, T);
}

bool FindKibitzReset(TFindContext& Ctx, const TUnlinkTargets& List, TLoopTargets& T)
{
    return FindListLoop(Ctx, SigKibitzResetLoop, L"code-insight reset loop", List, T);
}

bool FindUnitFreeAll(TFindContext& Ctx, const TUnlinkTargets& List, TLoopTargets& T)
{
    HMODULE Dcc = FindDcc(Ctx);
    if (!Dcc) return false;
    int16_t sig[32];
    std::memcpy(sig, SigFreeAllLoopTemplate, sizeof sig);
    const auto head = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(List.Head));
    for (int i = 0; i < 4; ++i) sig[2 + i] = static_cast<int16_t>((head >> (8 * i)) & 0xFF);
    T.Match = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(Dcc, sig, 0x10000)), L"free-all loop");
    return Ctx.Complete();
}

// Fills what it finds also when something is missing: FindUnitByNameW walks the list with the
// compiler's own routines when the dictionary cannot be applied.
bool FindUnitFindByAlias(TFindContext& Ctx, const TUnlinkTargets& List, TDictionaryTargets& T)
{
    HMODULE Dcc = FindDcc(Ctx);
    if (!Dcc) return false;
    T.CompareName = List.CompareName;
    if (!T.CompareName) T.CompareName = reinterpret_cast<TCompareNameProc>(FindMethodPtr(Dcc, SigCompareName, 0x10000));
    Ctx.Need(reinterpret_cast<void*>(T.CompareName), L"CompareName");
    T.AppendUnit = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(Dcc, SigAppendUnit, 0x10000)), L"AppendUnit");
    auto* remove = static_cast<uint8_t*>(FindMethodPtr(Dcc, SigRemoveUnit, 0x10000));
    // The redirect goes over the routine's first instruction, which must be mov edx,[UnitListHead].
    if (remove && !(remove[-6] == 0x8B && remove[-5] == 0x15)) remove = nullptr;
    T.RemoveUnit = Ctx.Need(remove ? remove - 6 : nullptr, L"RemoveUnit");
    T.AppendUnitChain = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(Dcc, SigAppendUnitChain, 0x10000)), L"AppendUnitChain");
    T.FindUnitByName = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(Dcc, SigFindUnitByName, 0x10000)), L"FindUnitByName");
    T.ResolveAlias = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(Dcc, SigResolveUnitAlias, 0)), L"unit alias routine");
    return Ctx.Complete();
}

// The report runs the same find phases on modules mapped as images.
template <typename TTargets, bool (*FindFn)(TFindContext&, TTargets&)>
void ReportFind(TFindContext& Ctx)
{
    TTargets T{};
    FindFn(Ctx, T);
}

// A patch that stands on UnlinkImports: missing when that is.
template <typename TTargets, bool (*FindFn)(TFindContext&, const TUnlinkTargets&, TTargets&)>
void ReportDependentFind(TFindContext& Ctx)
{
    TUnlinkTargets List{};
    if (!FindUnlinkImports(Ctx, List)) return;
    TTargets T{};
    FindFn(Ctx, List, T);
}

const TPatchFinder kFinders[] = {
    {L"Compiler.GetSymtabOfUnit", &ReportFind<TSymtabTargets, &FindGetSymtabOfUnit>},
    {L"Compiler.UnlinkImports", &ReportFind<TUnlinkTargets, &FindUnlinkImports>},
    {L"Compiler.ResetUnits", &ReportDependentFind<TLoopTargets, &FindResetUnits>},
    {L"Compiler.KibitzCompilerImplUnitReset", &ReportDependentFind<TLoopTargets, &FindKibitzReset>},
    {L"Compiler.UnitFreeAll", &ReportDependentFind<TLoopTargets, &FindUnitFreeAll>},
    {L"Compiler.UnitFindByAlias", &ReportDependentFind<TDictionaryTargets, &FindUnitFindByAlias>},
};

// One find context per patch, with the compiler module the installer loaded.
struct TDccModules : TProcessModules {
    explicit TDccModules(HMODULE Dcc) { Provide(L"dcc140.dll", Dcc); }
};

bool ResetUnitsInPlace = false;  // "Compiler.ResetUnits" committed

// What UnlinkImports' installer found, for the patches that stand on it.
TUnlinkTargets FoundList() { return TUnlinkTargets{nullptr, UnitListHead, CompareNameProc}; }

// ---- Installers -----------------------------------------------------------------------------------

// The 9 bytes from the loop's list-head load: call NewProc, three NOPs and EB, which with the
// unchanged displacement byte after it jumps behind the loop.
void QueueLoopStart(TPatchWrites& W, uint8_t* Match, const void* NewProc)
{
    uint8_t* at = Match - 6;
    uint8_t code[9] = {0xE8, 0, 0, 0, 0, 0x90, 0x90, 0x90, 0xEB};
    int32_t disp = static_cast<int32_t>(reinterpret_cast<intptr_t>(NewProc) - reinterpret_cast<intptr_t>(at + 5));
    std::memcpy(code + 1, &disp, 4);
    W.Bytes(at, code, sizeof code);
}

void InstallGetSymtabOfUnit(HMODULE Dcc)
{
    const wchar_t* id = L"Compiler.GetSymtabOfUnit";
    if (!RegisterPatch(id, L"Compiler optimizations (FastUnitSearch)")) return;
    TDccModules Ctx(Dcc);
    TSymtabTargets T{};
    if (!FindGetSymtabOfUnit(Ctx, T)) return;
    LoadUnitSymtabProc = reinterpret_cast<TUnitProc>(RelTarget(T.Proc, 35));
    SymtabCount = ReadAddress<const int32_t*>(T.Proc + 51);
    ClearSymtabCache();
    TPatchWrites W;
    W.EntryJump(T.Proc, reinterpret_cast<const void*>(&GetSymtabOfUnitEntry));
    CommitPatch(id, W);
}

void InstallUnlinkImports(HMODULE Dcc)
{
    const wchar_t* id = L"Compiler.UnlinkImports";
    if (!RegisterPatch(id, L"Compiler optimizations (UnlinkImports)")) return;
    TDccModules Ctx(Dcc);
    TUnlinkTargets T{};
    if (!FindUnlinkImports(Ctx, T)) return;
    UnitListHead = T.Head;
    CompareNameProc = T.CompareName;
    TPatchWrites W;
    W.EntryJump(T.Proc, reinterpret_cast<const void*>(&UnlinkImportsEntry));
    CommitPatch(id, W);
}

void InstallResetUnits(HMODULE Dcc)
{
    if (!UnitListHead) return;  // not registered without UnlinkImports
    const wchar_t* id = L"Compiler.ResetUnits";
    if (!RegisterPatch(id, L"Compiler optimizations (UnitReset)")) return;
    TDccModules Ctx(Dcc);
    TLoopTargets T{};
    if (!FindResetUnits(Ctx, FoundList(), T)) return;
    ResetUnitProc = reinterpret_cast<TResetUnitProc>(RelTarget(T.Match, 18));
    TPatchWrites W;
    QueueLoopStart(W, T.Match, reinterpret_cast<const void*>(&CompilerOptimization_ResetUnitsLoopEntry));
    ResetUnitsInPlace = CommitPatch(id, W);
}

void InstallKibitzCompilerImplUnitReset(HMODULE Dcc)
{
    if (!UnitListHead || !CompareNameProc) return;  // not registered without UnlinkImports
    const wchar_t* id = L"Compiler.KibitzCompilerImplUnitReset";
    if (!RegisterPatch(id, L"Compiler optimizations (KibitzCompilerImplUnitReset)")) return;
    TDccModules Ctx(Dcc);
    TLoopTargets T{};
    if (!FindKibitzReset(Ctx, FoundList(), T)) return;
    TPatchWrites W;
    QueueLoopStart(W, T.Match, reinterpret_cast<const void*>(&CompilerOptimization_KibitzResetLoopEntry));
    CommitPatch(id, W);
}

void InstallUnitFreeAll(HMODULE Dcc)
{
    if (!UnitListHead) return;  // not registered without UnlinkImports
    const wchar_t* id = L"Compiler.UnitFreeAll";
    if (!RegisterPatch(id, L"Compiler optimizations (UnitFreeAll)")) return;
    TDccModules Ctx(Dcc);
    TLoopTargets T{};
    if (!FindUnitFreeAll(Ctx, FoundList(), T)) return;
    if (!ResetUnitProc) ResetUnitProc = reinterpret_cast<TResetUnitProc>(RelTarget(T.Match, 9));
    // call <replacement>; jmp short behind the loop
    uint8_t code[7] = {0xE8, 0, 0, 0, 0, 0xEB, 0x0B};
    int32_t disp = static_cast<int32_t>(reinterpret_cast<intptr_t>(&CompilerOptimization_FreeAllLoopEntry) -
                                        reinterpret_cast<intptr_t>(T.Match + 1 + 5));
    std::memcpy(code + 1, &disp, 4);
    TPatchWrites W;
    W.Bytes(T.Match + 1, code, sizeof code);
    CommitPatch(id, W);
}

void InstallUnitFindByAlias(HMODULE Dcc)
{
    if (!UnitListHead) return;  // not registered without UnlinkImports
    const wchar_t* id = L"Compiler.UnitFindByAlias";
    if (!RegisterPatch(id, L"Compiler optimizations (UnitFindByAlias)")) return;
    TDccModules Ctx(Dcc);
    TDictionaryTargets T{};
    const bool found = FindUnitFindByAlias(Ctx, FoundList(), T);
    // FindUnitByNameW walks the list itself with these when the patch cannot be applied.
    if (T.CompareName && !CompareNameProc) CompareNameProc = T.CompareName;
    if (T.FindUnitByName) HashNameProc = reinterpret_cast<THashNameProc>(RelTarget(T.FindUnitByName, 8));
    if (!found) return;

    CompareNameProc = T.CompareName;
    ResetUnitNameDictionary();
    UnitListHead = ReadAddress<TUnit**>(T.RemoveUnit + 2);
    UnitListTail = ReadAddress<TUnit**>(T.AppendUnit + 7);

    // The look-up goes over to the dictionary only together with every list change that keeps it
    // in step: all four redirects or none.
    TPatchWrites W;
    W.EntryJump(T.AppendUnit, reinterpret_cast<const void*>(&AppendUnitEntry));
    W.EntryJump(T.RemoveUnit, reinterpret_cast<const void*>(&RemoveUnitEntry));
    W.EntryJump(T.AppendUnitChain, reinterpret_cast<const void*>(&AppendUnitChainEntry));
    W.EntryJump(T.FindUnitByName, reinterpret_cast<const void*>(&FindUnitByNameEntry));
    ResolveUnitAliasProc = reinterpret_cast<TResolveAliasProc>(T.ResolveAlias);
    if (!CommitPatch(id, W)) ResolveUnitAliasProc = nullptr;
}

uint32_t ClockSeed()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<uint32_t>(t.QuadPart) ^ GetTickCount();
}

}  // namespace

bool FindResetUnitsLoop(TFindContext& Ctx)
{
    ReportDependentFind<TLoopTargets, &FindResetUnits>(Ctx);
    return Ctx.Complete();
}

bool ResetUnitsReplaced() { return ResetUnitsInPlace; }

// ---- Operations for the other compiler units ----------------------------------------------------------

PUnit FindUnitByNameW(std::wstring_view Name)
{
    if (!UnitListHead || !CompareNameProc) return nullptr;
    const std::string utf8 = Utf8FromWide(Name);
    if (!Name.empty() && utf8.empty()) return nullptr;
    if (ResolveUnitAliasProc) return FindUnitByNameImpl(ResolveUnitAliasProc(utf8.c_str()));
    if (!*UnitListHead || !HashNameProc) return nullptr;
    uint8_t h = static_cast<uint8_t>(HashNameProc(utf8.c_str()));
    for (TUnit* U = *UnitListHead; U; U = U->Next)
        if (U->NameSym && U->NameHash == h && CompareNameProc(utf8.c_str(), U->NameSym->Name) == 0) return U;
    return nullptr;
}

void ResetUnitNameDictionary() { UnitNames.Reinitialize(); }

void NotifyUnitRemoved(PUnit U)
{
    ForgetSymtabUnit(U);
    UnitNames.UnitRemoved(U);
    if (UnitRemovedHook) UnitRemovedHook(U);
}

PUnit* GetUnitListHeadAddress() { return UnitListHead; }

void* FindResetUnit(TFindContext& Ctx)
{
    HMODULE Dcc = FindDcc(Ctx);
    if (!Dcc) return nullptr;
    auto* match = static_cast<uint8_t*>(FindMethodPtr(Dcc, SigResetUnitsLoop + ResetUnitsLoopKept,
                                                      std::size(SigResetUnitsLoop) - ResetUnitsLoopKept, 0x10000));
    return Ctx.Need(match ? RelTarget(match, 18 - ResetUnitsLoopKept) : nullptr, L"ResetUnit");
}

TUnitIndexStats GetUnitIndexStats()
{
    TUnitIndexStats s = Stats;
    s.UsesEntriesWalked = UsedUnits.WalkedEntries;
    s.UsesEntriesIndexed = UsedUnits.IndexedEntries;
    s.UsesEntriesCleared = UsedUnits.ClearedEntries;
    s.DictionaryRebuilds = UnitNames.Rebuilds;
    s.Allocations = IndexAllocations;
    return s;
}

namespace CompilerOptimization {

void Install()
{
    // A second reference of the compiler module; 0 leaves every patch below failed.
    HMODULE dcc = LoadIdeModule(L"dcc140.dll");
    FillCharWeights(ClockSeed());

    // "Compiler.CompareFileName", "Compiler.MapFileBuffer", "Compiler.DrcFileBuffer" go here.
    CompilerFileChecks::NoteMainThread();
    CompilerFileChecks::InstallCompareFileName(dcc);
    CompilerOutputBuffers::InstallMapFileBuffer(dcc);
    CompilerOutputBuffers::InstallDrcFileBuffer(dcc);
    InstallGetSymtabOfUnit(dcc);
    // The "Compiler.SourceOutdated" group and "Compiler.BackgroundCompilerFileExists"
    // (with "Compiler.FileExists") go here.
    CompilerFileChecks::InstallSourceOutdated(dcc);
    CompilerFileChecks::InstallBackgroundCompilerFileExists(dcc);
    InstallUnlinkImports(dcc);
    InstallResetUnits(dcc);
    InstallKibitzCompilerImplUnitReset(dcc);
    InstallUnitFreeAll(dcc);
    // "Compiler.NoDiscardUnitsAfterCompile" goes here.
    CompilerCheckReordering::InstallNoDiscardUnitsAfterCompile(dcc);
    InstallUnitFindByAlias(dcc);
    // "Compiler.SymLookupScope", "Compiler.ImportedSymbol", "Compiler.InterfaceToClassName" go here.
    CompilerCheckReordering::InstallSymLookupScope(dcc);
    CompilerCheckReordering::InstallImportedSymbol(dcc);
    CompilerCheckReordering::InstallInterfaceToClassName(dcc);
}

// The unit-list patches, then the file checks, buffers and reorderings this unit installs too.
const TPatchFinder* Finders(std::size_t& Count)
{
    static const std::vector<TPatchFinder> all = [] {
        std::vector<TPatchFinder> list(std::begin(kFinders), std::end(kFinders));
        std::size_t n = 0;
        const TPatchFinder* more = CompilerFileChecks::AllFinders(n);
        list.insert(list.end(), more, more + n);
        return list;
    }();
    Count = all.size();
    return all.data();
}

void Initialize() { AddDeferredInstaller(&Install); }

void Finalize()
{
    UsedUnits.Release();
    UnitNames.Release();
}

}  // namespace CompilerOptimization
