// CompilerGenInstantiateOpt: "Compiler.Generics.Inst". Each of the compiler's two searches over an
// owner's generic instances walks its list and calls a comparison routine for every element of the
// searched key. Here the add at +6 of each loop calls a stub that answers the loop's result from an
// index of the list (key -> the links of its elements, in list order), and the loop's first jump is
// moved past the loop's end. An index stays valid while its list only grows at the end; InstanceReset,
// after which the lists may have changed, empties both. All changes are permanent.
#include "patches/compiler/CompilerGenInstantiateOpt.h"

#include "patches/compiler/DccFind.h"

#include "delphi/DccStructs.h"
#include "delphi/HostCall.h"
#include "engine/Hooking.h"
#include "engine/IDEHooks.h"
#include "engine/PatchWrites.h"
#include "engine/Signatures.h"
#include "engine/Utils.h"
#include "registry/PatchRegistry.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr wchar_t kId[] = L"Compiler.Generics.Inst";
constexpr int16_t __ = SigAny;

// Loop A: mov edi,[owner]; add edi,232 (+6); jmp +43 (+12); per element E (EBX, EDI its link):
// edx := [E+4]; compare [edx+20] with the key (ESI); equal: call the comparison (+30) with
// [edx+20], [edx+24], the key and EBP; non-zero leaves the loop (+39); else the next element.
const int16_t SigLoopA[] = {0x8B, 0x3D, __,   __,   __,   __,   0x81, 0xC7, 0xE8, 0x00, 0x00, 0x00, 0xEB,
                            0x1D, 0x8B, 0x53, 0x04, 0x8B, 0x42, 0x14, 0x3B, 0xF0, 0x75, 0x11, 0x55, 0x8B,
                            0xCE, 0x8B, 0x52, 0x18, 0xE8, __,   __,   __,   __,   0x85, 0xC0, 0x74, 0x02,
                            0xEB, 0x08, 0x8B, 0xFB, 0x8B, 0x1F, 0x85, 0xDB, 0x75, 0xDD};
static_assert(sizeof SigLoopA / sizeof(int16_t) == 49);

// InstanceReset: push ebx; push esi; mov ebx,eax; cmp byte [..],0; jnz far; xor ecx,ecx;
// mov eax,[ebx+d8]; test; jz; the kind byte tested for 0, 6 and 9.
const int16_t SigReset[] = {0x53, 0x56, 0x8B, 0xD8, 0x80, 0x3D, __,   __,   __,   __,   0x00, 0x0F, 0x85, __,
                            __,   0x00, 0x00, 0x33, 0xC9, 0x8B, 0x43, __,   0x85, 0xC0, 0x74, __,   0x8A, 0x10,
                            0x84, 0xD2, 0x74, 0x0A, 0x80, 0xFA, 0x06, 0x74, 0x05, 0x80, 0xFA, 0x09, 0x75, __};
static_assert(sizeof SigReset / sizeof(int16_t) == 42);

// Loop B: mov esi,[owner]; add esi,236 (+6); jmp +55 (+12); per element E (EBX, ESI its link):
// [E+8] against [esp], [E+12] against the key (EDI); both equal: the comparison (+42) with
// [E+16], EBP, [[E+12]+12] and [key+12] pushed; non-zero leaves the loop (+51).
const int16_t SigLoopB[] = {0x8B, 0x35, __,   __,   __,   __,   0x81, 0xC6, __,   __,   0x00, 0x00, 0xEB, 0x29, 0x8B,
                            0x43, 0x08, 0x3B, 0x04, 0x24, 0x75, 0x1F, 0x3B, 0x7B, 0x0C, 0x75, 0x1A, 0x8B, 0x57, 0x0C,
                            0x52, 0x8B, 0xD5, 0x8B, 0x4B, 0x0C, 0x8B, 0x43, 0x10, 0x8B, 0x49, 0x0C, 0xE8, __,   __,
                            __,   __,   0x85, 0xC0, 0x74, 0x02, 0xEB, 0x08, 0x8B, 0xF3, 0x8B, 0x1E, 0x85, 0xDB, 0x75, 0xD1};
static_assert(sizeof SigLoopB / sizeof(int16_t) == 61);

constexpr int kAddAt = 6, kAddSize = 6, kJumpDisplacement = 13, kCompareA = 30, kCompareB = 42;
constexpr uint8_t kJumpPastLoopA = 0x23, kJumpPastLoopB = 0x2F;  // 14 + displacement = the loop's size

struct TInstanceTargets {
    uint8_t* LoopA;
    uint8_t* Reset;
    uint8_t* LoopB;
};

bool FindInstanceTargets(TFindContext& Ctx, TInstanceTargets& T)
{
    HMODULE dcc = Ctx.Need(Ctx.Module(kDccModule), kDccModule);
    if (!dcc) return false;
    T.LoopA = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigLoopA, 0)), L"InstanceLoopA");
    T.Reset = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigReset, 0)), L"InstanceReset");
    T.LoopB = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigLoopB, 0)), L"InstanceLoopB");
    if (T.LoopA) {
        Ctx.Need(CodeOperand<uint32_t>(T.LoopA + 8) == offsetof(TInstanceOwner, InstancesA), L"InstanceLoopA list offset 232");
        Ctx.Need(T.LoopA[19] == offsetof(TInstanceRecordA, Generic), L"InstanceLoopA key offset 20");
    }
    if (T.LoopB) Ctx.Need(CodeOperand<uint32_t>(T.LoopB + 8) == offsetof(TInstanceOwner, InstancesB), L"InstanceLoopB list offset 236");
    return Ctx.Complete();
}

const TPatchFinder kFinders[] = {
    {kId, &ReportFind<TInstanceTargets, &FindInstanceTargets>},
};

// ---- Candidates ---------------------------------------------------------------------------------------

// List A's candidates: a growable array of links.
struct TLinkArray {
    int32_t Capacity;
    int32_t Count;
    TInstanceElementA*** Items;
};

struct TListA {
    using TElement = TInstanceElementA;
    using TCandidates = TLinkArray;
    static uint32_t KeyOf(const TElement* E) { return reinterpret_cast<uint32_t>(E->Record->Generic); }
    static TCandidates* New() { return static_cast<TLinkArray*>(std::calloc(1, sizeof(TLinkArray))); }
    static void Free(TCandidates* C)
    {
        std::free(C->Items);
        std::free(C);
    }
    static bool Append(TCandidates* C, TElement** Link)
    {
        if (C->Count == C->Capacity) {
            const int capacity = CompilerGenInstantiateOpt::NextCapacity(C->Capacity);
            void* items = std::realloc(C->Items, sizeof(TElement**) * static_cast<size_t>(capacity));
            if (!items) return false;
            C->Items = static_cast<TElement***>(items);
            C->Capacity = capacity;
        }
        C->Items[C->Count++] = Link;
        return true;
    }
    static int Count(const TCandidates* C) { return C->Count; }
    static TElement** At(const TCandidates* C, int I) { return C->Items[I]; }
};

// List B's: a list of links of the run-time library.
struct TListB {
    using TElement = TInstanceElementB;
    using TCandidates = std::vector<TInstanceElementB**>;
    static uint32_t KeyOf(const TElement* E) { return reinterpret_cast<uint32_t>(E->Key); }
    static TCandidates* New() { return new (std::nothrow) TCandidates; }
    static void Free(TCandidates* C) { delete C; }
    static bool Append(TCandidates* C, TElement** Link)
    {
        C->push_back(Link);  // std::bad_alloc is caught where the host calls in
        return true;
    }
    static int Count(const TCandidates* C) { return static_cast<int>(C->size()); }
    static TElement** At(const TCandidates* C, int I) { return (*C)[static_cast<size_t>(I)]; }
};

// One list's index: the owner and head value it was built for, the link after its last indexed
// element, and key -> candidates. Generation changes whenever it is emptied.
template <typename L>
struct TInstanceCache {
    using TElement = typename L::TElement;
    using TCandidates = typename L::TCandidates;

    TInstanceOwner* Owner = nullptr;
    TElement* Head = nullptr;
    TElement** TailLink = nullptr;
    TPointerHashTable* Table = nullptr;
    uint32_t Generation = 0;

    void Empty()
    {
        ++Generation;
        if (Table) {
            Table->ForEach([](void*, uint32_t, uint32_t Value, bool&) { L::Free(reinterpret_cast<TCandidates*>(Value)); }, nullptr);
            Table->Clear(0);
        }
        Owner = nullptr;
        Head = nullptr;
        TailLink = nullptr;
    }

    TCandidates* Candidates(uint32_t Key) const
    {
        uint32_t value = 0;
        return Table->TryGetValue(Key, value) ? reinterpret_cast<TCandidates*>(value) : nullptr;
    }

    // The index made for the list at HeadLink (a non-empty list) when it was made for another owner
    // or head, then extended over the elements appended since. False when memory ran out (emptied).
    bool Prepare(TInstanceOwner* O, TElement** HeadLink)
    {
        if (Owner != O || Head != *HeadLink || !TailLink) {
            Empty();
            Owner = O;
            Head = *HeadLink;
            TailLink = HeadLink;
        }
        return Extend();
    }

    bool Extend()
    {
        TElement** link = TailLink;
        uint32_t lastKey = 0;
        TCandidates* last = nullptr;
        while (TElement* e = *link) {
            const uint32_t key = L::KeyOf(e);
            if (!last || key != lastKey) {  // a run of one key reuses its candidates
                last = Candidates(key);
                if (!last) {
                    last = L::New();
                    if (!last) break;
                    Table->AddOrSetValue(key, reinterpret_cast<uint32_t>(last));
                }
                lastKey = key;
            }
            if (!L::Append(last, link)) break;
            link = &e->Next;
        }
        if (*link) {
            Empty();
            return false;
        }
        TailLink = link;
        return true;
    }
};

TInstanceCache<TListA> CacheA;
TInstanceCache<TListB> CacheB;
TInstanceCompareProc CompareA = nullptr;
TInstanceCompareProc CompareB = nullptr;

using TResetProc = HOST_REGISTER uint32_t (*)(uint32_t Eax, uint32_t Edx, uint32_t Ecx);
TResetProc ResetOrg = nullptr;

// Whether E is what the loop would compare for the search, and that comparison's answer.
bool MatchesA(TInstanceElementA* E, uint32_t Key, uint32_t Extra)
{
    if (!E) return false;
    const TInstanceRecordA* r = E->Record;
    const uint32_t generic = reinterpret_cast<uint32_t>(r->Generic);
    if (generic != Key) return false;
    return CompareA(generic, reinterpret_cast<uint32_t>(r->Args), Key, Extra) != 0;
}

bool MatchesB(TInstanceElementB* E, uint32_t Value8, uint32_t Key, uint32_t Extra)
{
    if (!E || reinterpret_cast<uint32_t>(E->Scope) != Value8 || reinterpret_cast<uint32_t>(E->Key) != Key) return false;
    const uint32_t value = E->Key->Value;
    return CompareB(reinterpret_cast<uint32_t>(E->Args), Extra, value, reinterpret_cast<const TInstanceKeyB*>(Key)->Value) != 0;
}

// The loop itself, for when the index cannot be had.
template <typename TElement, typename F>
TElement** LinearFind(TElement** Link, F Matches)
{
    for (; *Link; Link = &(*Link)->Next)
        if (Matches(*Link)) return Link;
    return Link;
}

// The loop's answer from the index: the first candidate (in list order) that matches as the loop
// tests it, else the end of the list. The element each candidate link leads to now is tested again
// (a list changed otherwise than at its end must not feed the comparison another element). A
// comparison that appends is followed (the candidates are looked up again after each, the new
// elements indexed at the end); after one that resets, the search goes on from the compared
// element's Next as the loop does.
template <typename L, typename F>
typename L::TElement** IndexedFind(TInstanceCache<L>& Cache, TInstanceOwner* Owner, typename L::TElement** Head,
                                   uint32_t Key, F Matches)
{
    int i = 0;
    for (;;) {
        const uint32_t before = Cache.Generation;
        if (!Cache.Prepare(Owner, Head)) return LinearFind(Head, Matches);
        if (Cache.Generation != before) i = 0;  // made anew
        const uint32_t generation = Cache.Generation;
        for (;; ++i) {
            const typename L::TCandidates* c = Cache.Candidates(Key);
            if (!c || i >= L::Count(c)) break;
            typename L::TElement** link = L::At(c, i);
            typename L::TElement* e = *link;
            if (Matches(e)) return link;
            if (Cache.Generation != generation) return LinearFind(&e->Next, Matches);
        }
        if (!*Cache.TailLink) return Cache.TailLink;
        // Appended while comparing: index those and go on with the candidates not compared yet.
    }
}

// An empty list empties the index and answers its head; without memory for the index the list is
// searched as the loop does.
template <typename L, typename F>
typename L::TElement** FindInList(TInstanceCache<L>& Cache, TInstanceOwner* Owner, typename L::TElement** Head,
                                  uint32_t Key, F Matches)
{
    if (!*Head) {
        Cache.Empty();
        return Head;
    }
    try {
        return IndexedFind(Cache, Owner, Head, Key, Matches);
    } catch (const std::bad_alloc&) {
        Cache.Empty();
        return LinearFind(Head, Matches);
    }
}

}  // namespace

extern "C" {

// Loop A's answer: the link of the first element of the owner's list A that matches Key, else the
// link at the end of the list.
TInstanceElementA** GenericInstances_FindA(TInstanceOwner* Owner, uint32_t Key, uint32_t Extra)
{
    return FindInList(CacheA, Owner, &Owner->InstancesA, Key, [=](TInstanceElementA* E) { return MatchesA(E, Key, Extra); });
}

// Loop B's, with the loop's stack value (compared with each element's value at 8).
TInstanceElementB** GenericInstances_FindB(TInstanceOwner* Owner, uint32_t Value8, uint32_t Key, uint32_t Extra)
{
    return FindInList(CacheB, Owner, &Owner->InstancesB, Key,
                      [=](TInstanceElementB* E) { return MatchesB(E, Value8, Key, Extra); });
}

HOST_REGISTER uint32_t GenericInstances_Reset(uint32_t Eax, uint32_t Edx, uint32_t Ecx)
{
    CacheA.Empty();
    CacheB.Empty();
    return ResetOrg(Eax, Edx, Ecx);
}

// In place of loop A's add (EDI the owner, ESI the key): EDI := the link, EBX := its element.
void GenericInstances_StubA();
// In place of loop B's add (ESI the owner, EDI the key, the loop's stack value above the return
// address): ESI := the link, EBX := its element.
void GenericInstances_StubB();
}

asm(R"(
    .intel_syntax noprefix
    .text
    .balign 16
_GenericInstances_StubA:
    push eax
    push ecx
    push edx
    push ebp
    push esi
    push edi
    call _GenericInstances_FindA
    add esp, 12
    mov edi, eax
    mov ebx, dword ptr [eax]
    pop edx
    pop ecx
    pop eax
    test ebx, ebx
    ret
    .balign 16
_GenericInstances_StubB:
    push eax
    push ecx
    push edx
    push ebp
    push edi
    push dword ptr [esp+24]
    push esi
    call _GenericInstances_FindB
    add esp, 16
    mov esi, eax
    mov ebx, dword ptr [eax]
    pop edx
    pop ecx
    pop eax
    test ebx, ebx
    ret
    .att_syntax prefix
)");

namespace CompilerGenInstantiateOpt {

int NextCapacity(int Capacity)
{
    if (Capacity > 64) return Capacity + Capacity / 4;
    if (Capacity > 8) return Capacity + 16;
    return Capacity + 4;
}

void InstallGenericInstances(HMODULE Dcc)
{
    if (!RegisterPatch(kId, L"Generics instantiation optimization")) return;
    TDccModules Ctx(Dcc);
    TInstanceTargets T{};
    if (!Dcc || !FindInstanceTargets(Ctx, T)) return;
    if (!CacheA.Table) CacheA.Table = new TPointerHashTable(0);
    if (!CacheB.Table) CacheB.Table = new TPointerHashTable(0);
    CacheA.Empty();
    CacheB.Empty();
    CompareA = reinterpret_cast<TInstanceCompareProc>(GetCallTargetAddress(T.LoopA + kCompareA));
    CompareB = reinterpret_cast<TInstanceCompareProc>(GetCallTargetAddress(T.LoopB + kCompareB));
    static const uint8_t nop = 0x90, jumpA = kJumpPastLoopA, jumpB = kJumpPastLoopB;
    TPatchWrites W;
    ResetOrg = reinterpret_cast<TResetProc>(W.Trampoline(T.Reset, ProcPtr(&GenericInstances_Reset)));
    W.RelCall(T.LoopA + kAddAt, ProcPtr(&GenericInstances_StubA));
    W.Bytes(T.LoopA + kAddAt + 5, &nop, kAddSize - 5);
    W.RelCall(T.LoopB + kAddAt, ProcPtr(&GenericInstances_StubB));
    W.Bytes(T.LoopB + kAddAt + 5, &nop, kAddSize - 5);
    W.Bytes(T.LoopA + kJumpDisplacement, &jumpA, 1);
    W.Bytes(T.LoopB + kJumpDisplacement, &jumpB, 1);
    CommitPatch(kId, W);
}

void Install() { InstallGenericInstances(GetDccHandle()); }

void Initialize() { AddDeferredInstaller(&Install); }

void Finalize() {}

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

}  // namespace CompilerGenInstantiateOpt
