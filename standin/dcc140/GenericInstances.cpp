// The C++ side of the compiler's generic instances: the owner variable, making and removing
// instances, the two comparison routines, and the script that tests and benchmarks run on them.
#include "standin/dcc140/GenericInstances.h"

#include "standin/dcc140/Compiler.h"
#include "standin/kit/StandIn.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

STANDIN_COUNTER(InstanceCompares)       // calls of either comparison routine
STANDIN_COUNTER(InstanceStrayCompares)  // calls with a value that is not the searched key's

#define DCC_REGISTER_STACK __attribute__((regparm(3), stdcall))

namespace {

// A scope as InstanceReset reads it: its symbol (the kind byte first) at 4.
struct TInstanceScope {
    void* Reserved0;
    TSymbol* Symbol;  // 4
};
static_assert(offsetof(TInstanceScope, Symbol) == 4);

// An element as the stand-in makes it: the compiler's element (and record), then what only the
// stand-in keeps.
struct TStandInInstanceA {
    TInstanceElementA Element;
    TInstanceRecordA Record;
    void* Scope;
    int32_t Id;
};
struct TStandInInstanceB {
    TInstanceElementB Element;
    int32_t Id;
};

struct TStandInGeneric {
    TInstanceKeyB Key;  // Value: how many type arguments list B compares
    int32_t Index;
};

// One run's records. Elements by id: nil once InstanceReset freed them.
struct TInstanceRun {
    TInstanceOwner Owners[4]{};
    TSymbol Symbols[kInstanceScopes]{};
    TInstanceScope Scopes[kInstanceScopes]{};
    TInstanceScope NoSymbol{};
    TSymbol EndSymbol{};
    TInstanceScope EndScope{};  // reset at the end of the run: instances of no element
    std::map<int32_t, std::unique_ptr<TStandInGeneric>> Generics;
    std::vector<std::unique_ptr<TInstanceArgs>> Args;
    std::vector<TStandInInstanceA*> ElementsA;
    std::vector<TStandInInstanceB*> ElementsB;
    int32_t NextId = 0;
};

TInstanceRun* g_run = nullptr;
int g_nested = 0;

// Index -1: no generic (a nil key).
TStandInGeneric* GenericOf(int32_t Index)
{
    if (Index < 0) return nullptr;
    auto& g = g_run->Generics[Index];
    if (!g) {
        g = std::make_unique<TStandInGeneric>();
        g->Key.Value = 1 + static_cast<uint32_t>(Index) % 4;
        g->Index = Index;
    }
    return g.get();
}

// Types of the arguments: addresses of these.
const char kTypes[4] = {'A', 'B', 'C', 'D'};

TInstanceArgs* ArgsOf(int32_t Index)
{
    auto args = std::make_unique<TInstanceArgs>();
    for (int i = 0; i < 4; ++i) args->Types[i] = &kTypes[(static_cast<uint32_t>(Index) >> (2 * i)) & 3];
    g_run->Args.push_back(std::move(args));
    return g_run->Args.back().get();
}

TInstanceScope* ScopeOf(int32_t Index)
{
    if (Index < 0 || Index >= kInstanceScopes) return &g_run->NoSymbol;
    return &g_run->Scopes[Index];
}

template <typename TElement>
TElement** LinkOf(TElement** Head, const void* Element)
{
    for (TElement** link = Head; *link; link = &(*link)->Next)
        if (*link == Element) return link;
    return nullptr;
}

}  // namespace

extern "C" {

TInstanceOwner* GenericOwner = nullptr;
uint8_t GenericInstancesKept = 0;

DCC_REGISTER void* InstantiateGenericA(void* Generic, const TInstanceArgs* Args, void* Scope);
DCC_REGISTER void* InstantiateGenericB(TInstanceKeyB* Key, void* Scope, const TInstanceArgs* Args);
DCC_REGISTER uint32_t InstanceReset(void* Scope);

DCC_REGISTER_STACK int CompareInstanceA(void* Generic, const TInstanceArgs* Args, void* Key, const TInstanceArgs* Wanted)
    asm("_CompareInstanceA");
DCC_REGISTER_STACK int CompareInstanceB(const TInstanceArgs* Args, const TInstanceArgs* Wanted, uint32_t Count, uint32_t KeyValue)
    asm("_CompareInstanceB");

// List A's comparison: the instance's arguments against the wanted ones, all four.
DCC_REGISTER_STACK int CompareInstanceA(void* Generic, const TInstanceArgs* Args, void* Key, const TInstanceArgs* Wanted)
{
    StandInCount(InstanceCompares);
    if (Generic != Key) StandInCount(InstanceStrayCompares);
    const auto* g = static_cast<const TStandInGeneric*>(Generic);
    if (g_nested == 1 && g && g->Index < 1000) InstantiateGenericA(GenericOf(g->Index + 1000), Wanted, ScopeOf(15));
    return std::memcmp(Args->Types, Wanted->Types, sizeof Args->Types) == 0;
}

// List B's: the first Count arguments (the key's Value, passed twice).
DCC_REGISTER_STACK int CompareInstanceB(const TInstanceArgs* Args, const TInstanceArgs* Wanted, uint32_t Count, uint32_t KeyValue)
{
    StandInCount(InstanceCompares);
    if (g_nested == 2) InstanceReset(ScopeOf(15));
    if (Count != KeyValue || Count == 0 || Count > 4) {
        StandInCount(InstanceStrayCompares);
        return 0;
    }
    return std::memcmp(Args->Types, Wanted->Types, Count * sizeof(void*)) == 0;
}

DCC_REGISTER TInstanceElementA* NewInstanceA(void* Generic, TInstanceArgs* Args, void* Scope)
{
    auto* e = new TStandInInstanceA{};
    e->Element.Record = &e->Record;
    e->Record.Generic = Generic;
    e->Record.Args = Args;
    e->Scope = Scope;
    e->Id = g_run->NextId++;
    g_run->ElementsA.resize(static_cast<size_t>(g_run->NextId));
    g_run->ElementsA[static_cast<size_t>(e->Id)] = e;
    return &e->Element;
}

DCC_REGISTER TInstanceElementB* NewInstanceB(TInstanceKeyB* Key, void* Scope, TInstanceArgs* Args)
{
    auto* e = new TStandInInstanceB{};
    e->Element.Scope = Scope;
    e->Element.Key = Key;
    e->Element.Args = Args;
    e->Id = g_run->NextId++;
    g_run->ElementsB.resize(static_cast<size_t>(g_run->NextId));
    g_run->ElementsB[static_cast<size_t>(e->Id)] = e;
    return &e->Element;
}

// InstanceReset's work: the current owner's instances of Scope unlinked from both lists and freed.
DCC_REGISTER uint32_t RemoveScopeInstances(void* Scope)
{
    if (!GenericOwner) return 0;
    uint32_t removed = 0;
    for (TInstanceElementA** link = &GenericOwner->InstancesA; *link;) {
        auto* e = reinterpret_cast<TStandInInstanceA*>(*link);
        if (e->Scope != Scope) {
            link = &(*link)->Next;
            continue;
        }
        *link = e->Element.Next;
        if (g_run) g_run->ElementsA[static_cast<size_t>(e->Id)] = nullptr;
        delete e;
        ++removed;
    }
    for (TInstanceElementB** link = &GenericOwner->InstancesB; *link;) {
        auto* e = reinterpret_cast<TStandInInstanceB*>(*link);
        if (e->Element.Scope != Scope) {
            link = &(*link)->Next;
            continue;
        }
        *link = e->Element.Next;
        if (g_run) g_run->ElementsB[static_cast<size_t>(e->Id)] = nullptr;
        delete e;
        ++removed;
    }
    return removed;
}

// ---- Workload and observation -----------------------------------------------------------------------

// A new run: four empty owners (the owner variable on the first), scopes and no instances yet.
__declspec(dllexport) void StandInInstanceBegin()
{
    delete g_run;
    g_run = new TInstanceRun;
    g_nested = 0;
    for (int s = 0; s < kInstanceScopes; ++s) {
        g_run->Symbols[s].Kind = kInstanceScopeKinds[s % 4];
        g_run->Scopes[s].Symbol = &g_run->Symbols[s];
    }
    g_run->EndScope.Symbol = &g_run->EndSymbol;
    GenericOwner = &g_run->Owners[0];
    GenericInstancesKept = 0;
}

// Runs Count steps of a script (GenericInstances.h) in the current run; Answers[i]: step i's answer.
__declspec(dllexport) void StandInInstanceRun(const TInstanceOp* Ops, int Count, int32_t* Answers)
{
    for (int i = 0; i < Count; ++i) {
        const TInstanceOp& op = Ops[i];
        int32_t answer = 0;
        switch (op.Kind) {
        case InstanceOpFindA: {
            void* e = InstantiateGenericA(GenericOf(op.A), ArgsOf(op.B), ScopeOf(op.C));
            answer = reinterpret_cast<TStandInInstanceA*>(e)->Id;
            break;
        }
        case InstanceOpFindB: {
            TStandInGeneric* g = GenericOf(op.A);
            void* e = InstantiateGenericB(g ? &g->Key : nullptr, ScopeOf(op.C), ArgsOf(op.B));
            answer = reinterpret_cast<TStandInInstanceB*>(e)->Id;
            break;
        }
        case InstanceOpReset: answer = static_cast<int32_t>(InstanceReset(ScopeOf(op.A))); break;
        case InstanceOpDetach:
            if (op.A == 0 && op.B >= 0 && op.B < static_cast<int32_t>(g_run->ElementsA.size()) && g_run->ElementsA[static_cast<size_t>(op.B)]) {
                if (auto** link = LinkOf(&GenericOwner->InstancesA, g_run->ElementsA[static_cast<size_t>(op.B)])) {
                    *link = (*link)->Next;
                    answer = 1;
                }
            } else if (op.A == 1 && op.B >= 0 && op.B < static_cast<int32_t>(g_run->ElementsB.size()) && g_run->ElementsB[static_cast<size_t>(op.B)]) {
                if (auto** link = LinkOf(&GenericOwner->InstancesB, g_run->ElementsB[static_cast<size_t>(op.B)])) {
                    *link = (*link)->Next;
                    answer = 1;
                }
            }
            break;
        case InstanceOpDrop:
            if (op.A == 0) GenericOwner->InstancesA = nullptr;
            else GenericOwner->InstancesB = nullptr;
            break;
        case InstanceOpOwner: GenericOwner = &g_run->Owners[op.A & 3]; break;
        case InstanceOpRemake:
            if (op.A == 0) {
                for (TInstanceElementA** link = &GenericOwner->InstancesA; *link; link = &(*link)->Next) {
                    const auto* old = reinterpret_cast<const TStandInInstanceA*>(*link);
                    TInstanceElementA* copy = NewInstanceA(old->Record.Generic, static_cast<TInstanceArgs*>(old->Record.Args), old->Scope);
                    copy->Next = old->Element.Next;
                    *link = copy;
                }
            } else {
                for (TInstanceElementB** link = &GenericOwner->InstancesB; *link; link = &(*link)->Next) {
                    const TInstanceElementB* old = *link;
                    TInstanceElementB* copy = NewInstanceB(old->Key, old->Scope, static_cast<TInstanceArgs*>(old->Args));
                    copy->Next = old->Next;
                    *link = copy;
                }
            }
            break;
        case InstanceOpMove: {
            TInstanceOwner* to = &g_run->Owners[op.A & 3];
            if (to != GenericOwner) {
                to->InstancesA = GenericOwner->InstancesA;
                to->InstancesB = GenericOwner->InstancesB;
                GenericOwner->InstancesA = nullptr;
                GenericOwner->InstancesB = nullptr;
                GenericOwner = to;
            }
            break;
        }
        case InstanceOpKeep: GenericInstancesKept = op.A ? 1 : 0; break;
        case InstanceOpNested: g_nested = op.A; break;
        default: answer = -1; break;
        }
        Answers[i] = answer;
    }
}

// The ids of one owner's list (0: A, 1: B) in list order, at most Max of them; answers the length.
__declspec(dllexport) int StandInInstanceList(int Owner, int List, int32_t* Ids, int Max)
{
    const TInstanceOwner& o = g_run->Owners[Owner & 3];
    int n = 0;
    if (List == 0) {
        for (const TInstanceElementA* e = o.InstancesA; e; e = e->Next, ++n)
            if (n < Max) Ids[n] = reinterpret_cast<const TStandInInstanceA*>(e)->Id;
    } else {
        for (const TInstanceElementB* e = o.InstancesB; e; e = e->Next, ++n)
            if (n < Max) Ids[n] = reinterpret_cast<const TStandInInstanceB*>(e)->Id;
    }
    return n;
}

// The end of a run, as at the end of a compilation: InstanceReset runs once more (on a scope without
// instances), then every instance, owner and record of the run is freed.
__declspec(dllexport) void StandInInstanceEnd()
{
    if (!g_run) return;
    GenericInstancesKept = 0;
    g_nested = 0;
    InstanceReset(&g_run->EndScope);
    for (TStandInInstanceA* e : g_run->ElementsA) delete e;
    for (TStandInInstanceB* e : g_run->ElementsB) delete e;
    delete g_run;
    g_run = nullptr;
    GenericOwner = nullptr;
}

__declspec(dllexport) void* StandInInstanceRoutine(const char* Name)
{
    extern char LoopA asm("_InstanceLoopA");
    extern char LoopB asm("_InstanceLoopB");
    extern char Reset asm("_InstanceReset");
    struct {
        const char* Name;
        void* Address;
    } const table[] = {{"InstanceLoopA", &LoopA}, {"InstanceLoopB", &LoopB}, {"InstanceReset", &Reset}};
    for (const auto& e : table)
        if (std::strcmp(e.Name, Name) == 0) return e.Address;
    return nullptr;
}

}  // extern "C"
