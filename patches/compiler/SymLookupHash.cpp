// SymLookupHash: "Compiler.SymLookup". Every unit SymLookup searches gets a table of its symbols by
// their 32-bit identifier hash, built on first use; the chain start asks the table for the first
// match and the chain step for the next one, and the flag, kind and name tests of the compiler are
// jumped over for what the table returns. A table is dropped when its unit is reset or removed, made
// again when the unit's chain head for the looked-up hash differs from the one it was built from,
// and every table goes when a compilation starts.
#include "patches/compiler/SymLookupHash.h"

#include "patches/compiler/CompilerOptimization.h"
#include "patches/compiler/DccFind.h"
#include "patches/compiler/UnitIndexes.h"  // TCompareNameProc

#include "delphi/DccStructs.h"
#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "engine/Hooking.h"
#include "engine/IDEHooks.h"
#include "engine/Utils.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstring>
#include <vector>

// ---- Tables -------------------------------------------------------------------------------------

struct TSymHashTableItem {
    uint32_t Hash;  // identifier hash of the symbol's name
    TSymbol* Symbol;
    TSymHashTableItem* NextItem;  // next item of the same bucket
};

struct TSymHashTableBucket {
    TSymHashTableItem* First;
    TSymHashTableItem* Last;
};

namespace {

// The symbols of one unit that SymLookup can return: bit $40 of SymFlags set, kind not $19. Items
// are added chain by chain, front to back, and stay in that order within a bucket; the array has
// the exact length, so it never moves.
class TUnitSymbolHashTable {
public:
    explicit TUnitSymbolHashTable(const TUnit* U)
    {
        std::memcpy(Heads, U->SymHash, sizeof Heads);
        int capacity = 0;
        for (TSymbol* Head : Heads)
            for (TSymbol* S = Head; S; S = S->HashNext) capacity += Indexed(S);
        Items.resize(capacity);
        BucketCount = capacity % 2 == 0 ? capacity + 1 : capacity;
        Buckets.assign(BucketCount, TSymHashTableBucket{nullptr, nullptr});
        for (TSymbol* Head : Heads)
            for (TSymbol* S = Head; S; S = S->HashNext)
                if (Indexed(S)) Add(S);
    }

    const TSymHashTableItem* FirstOf(uint32_t Hash) const { return Buckets[Hash % static_cast<uint32_t>(BucketCount)].First; }
    // Whether the unit's chain for Hash8 still starts where it started at the build.
    bool Current(const TUnit* U, uint8_t Hash8) const { return Heads[Hash8] == U->SymHash[Hash8]; }

private:
    static bool Indexed(const TSymbol* S) { return (S->SymFlags & 0x40) != 0 && S->Kind != 0x19; }

    void Add(TSymbol* S)
    {
        TSymHashTableItem& item = Items[Count++];
        item.Hash = IdentifierHash(S->Name);
        item.Symbol = S;
        item.NextItem = nullptr;
        TSymHashTableBucket& b = Buckets[item.Hash % static_cast<uint32_t>(BucketCount)];
        if (b.Last) b.Last->NextItem = &item;
        else b.First = &item;
        b.Last = &item;
    }

    std::vector<TSymHashTableItem> Items;
    std::vector<TSymHashTableBucket> Buckets;
    int32_t Count = 0;
    int32_t BucketCount = 1;
    TSymbol* Heads[256];  // the unit's chain heads as the table was built from them
};

TPointerHashTable* Tables = nullptr;  // unit -> its table; nil until the patch is in place
TCompareNameProc CompareName = nullptr;
TUnitRemovedProc PreviousUnitRemoved = nullptr;
TSymLookupStats Stats{};

void FreeTable(void*, uint32_t, uint32_t Value, bool&) { delete reinterpret_cast<TUnitSymbolHashTable*>(Value); }

void ClearTables()
{
    if (!Tables) return;
    Tables->ForEach(&FreeTable, nullptr);
    Tables->Clear(16);
    ++Stats.Clears;
}

void DropTable(const TUnit* U)
{
    if (!Tables) return;
    if (auto* T = static_cast<TUnitSymbolHashTable*>(Tables->Remove(U))) {
        delete T;
        ++Stats.TablesDropped;
    }
}

// The removal procedure, through UnitRemovedHook.
void UnitRemoved(PUnit U)
{
    DropTable(U);
    if (PreviousUnitRemoved) PreviousUnitRemoved(U);
}

}  // namespace

// ---- Look-up state and stubs ----------------------------------------------------------------------

extern "C" {
// One SymLookup call's state; the entry hook keeps the caller's across a nested SymLookup.
const char* SymLookupHash_LastName = nullptr;
uint32_t SymLookupHash_LastHash = 0;
const TSymHashTableItem* SymLookupHash_LastItem = nullptr;
// The trampolines of the three hooked entries.
void* SymLookupHash_EntryOrg = nullptr;
void* SymLookupHash_CompileOrg = nullptr;
}

namespace {

// The first item from Item on whose hash and name are the current look-up's.
const TSymHashTableItem* Match(const TSymHashTableItem* Item)
{
    for (; Item; Item = Item->NextItem) {
        ++Stats.ItemsVisited;
        if (Item->Hash == SymLookupHash_LastHash && CompareName(SymLookupHash_LastName, Item->Symbol->Name) == 0)
            return Item;
    }
    return nullptr;
}

TUnitSymbolHashTable* TableOf(TUnit* U, uint8_t Hash8)
{
    if (!Tables) Tables = new TPointerHashTable();
    void* found = nullptr;
    if (Tables->TryGetValue(U, found)) {
        auto* T = static_cast<TUnitSymbolHashTable*>(found);
        if (T->Current(U, Hash8)) return T;
        delete T;
        ++Stats.TablesRebuilt;
    }
    auto* T = new TUnitSymbolHashTable(U);
    Tables->AddOrSetValue(U, T);
    ++Stats.TablesBuilt;
    return T;
}

}  // namespace

extern "C" {

// In place of the chain start's load of U.SymHash[hash8].
HOST_REGISTER TSymbol* SymLookupHash_LookupSymbol(const char* Name, uint32_t Hash8, TUnit* U)
{
    const uint8_t h = static_cast<uint8_t>(Hash8);
    if (!U->SymHash[h]) return nullptr;  // no symbol with that 8-bit hash: no table needed
    if (Name != SymLookupHash_LastName) {
        SymLookupHash_LastName = Name;
        SymLookupHash_LastHash = IdentifierHash(Name);
    }
    TUnitSymbolHashTable* T = HostBoundary([&] { return TableOf(U, h); });
    SymLookupHash_LastItem = Match(T->FirstOf(SymLookupHash_LastHash));
    return SymLookupHash_LastItem ? SymLookupHash_LastItem->Symbol : nullptr;
}

// In place of the chain step's load of HashNext: the next match after the last one.
TSymbol* SymLookupHash_NextSymbol()
{
    if (!SymLookupHash_LastItem || !SymLookupHash_LastItem->NextItem) return nullptr;
    SymLookupHash_LastItem = Match(SymLookupHash_LastItem->NextItem);
    return SymLookupHash_LastItem ? SymLookupHash_LastItem->Symbol : nullptr;
}

void SymLookupHash_CompilationStarts() { ClearTables(); }

HOST_REGISTER TUnit* SymLookupHash_ResetUnitHook(TUnit* U);

void SymLookupHash_LookupStub();
void SymLookupHash_NextStub();
void SymLookupHash_EntryHook();
void SymLookupHash_CompileHook();
}

// Look-up stub, called from the chain start with EDX = the caller's ESP (its first local is the
// name), BL = hash8, ECX = the unit: the symbol in EBP, every other register kept.
// Next stub, called from the chain step: the symbol in EBP, ZF set when it is nil, others kept.
// Entry hook: the caller's look-up state kept across the call (a nested SymLookup in the compiler's
// found handling must not steer the outer chain step), LastName cleared so that a name pointer
// reused with other contents is hashed again. Registers and stack reach the compiler as passed.
// Compile hook: every table dropped, then the compiler routine with registers and stack as passed.
asm(R"(
    .intel_syntax noprefix
    .text
    .balign 16
_SymLookupHash_LookupStub:
    push eax
    push ecx
    push edx
    mov eax, dword ptr [edx]
    movzx edx, bl
    call _SymLookupHash_LookupSymbol
    mov ebp, eax
    pop edx
    pop ecx
    pop eax
    ret

    .balign 16
_SymLookupHash_NextStub:
    push eax
    push ecx
    push edx
    call _SymLookupHash_NextSymbol
    mov ebp, eax
    pop edx
    pop ecx
    pop eax
    test ebp, ebp
    ret

    .balign 16
_SymLookupHash_EntryHook:
    push dword ptr [_SymLookupHash_LastName]
    push dword ptr [_SymLookupHash_LastHash]
    push dword ptr [_SymLookupHash_LastItem]
    mov dword ptr [_SymLookupHash_LastName], 0
    call dword ptr [_SymLookupHash_EntryOrg]
    pop dword ptr [_SymLookupHash_LastItem]
    pop dword ptr [_SymLookupHash_LastHash]
    pop dword ptr [_SymLookupHash_LastName]
    ret

    .balign 16
_SymLookupHash_CompileHook:
    push eax
    push ecx
    push edx
    call _SymLookupHash_CompilationStarts
    pop edx
    pop ecx
    pop eax
    jmp dword ptr [_SymLookupHash_CompileOrg]
    .att_syntax prefix
)");

namespace {

using TResetUnitProc = TUnit*(HOST_REGISTER*)(TUnit* U);
TResetUnitProc ResetUnitOrg = nullptr;

}  // namespace

// A unit reset is freed: its table goes first, since a new unit at the same address would otherwise
// answer with the freed symbols.
HOST_REGISTER TUnit* SymLookupHash_ResetUnitHook(TUnit* U)
{
    HostBoundary([&] { DropTable(U); });
    return ResetUnitOrg(U);
}

// ---- Find phase (read only) -----------------------------------------------------------------------

namespace SymLookupHash {

constexpr int16_t __ = SigAny;

const int16_t SigEntry[66] = {
    0x53, 0x56, 0x57, 0x55, 0x83, 0xC4, 0xE4, 0x8B, 0xD8, 0x89, 0x4C, 0x24, 0x04, 0x89, 0x14, 0x24, // push x4; add esp,-28; hash8; units; [esp] := Name
    0x89, 0x4C, 0x24, 0x0C, 0x81, 0xE3, 0xFF, 0x00, 0x00, 0x00, 0x33, 0xFF,                         // and ebx,$FF; xor edi,edi
    0x8B, 0x44, 0x24, 0x04, 0x8B, 0x08, 0x85, 0xC9, 0x0F, 0x84, __,   __,   __,   __,               // next unit; jz none
    0x89, 0x4C, 0x24, 0x18, 0x47, 0x83, 0xBC, 0x99, __,   __,   __,   __,   0x00,                   // +42 the unit in hand; cmp [ecx+ebx*4+$110],0
    0x75, 0x07, 0x83, 0x44, 0x24, 0x04, 0x04, 0xEB, 0xDC, 0x33, 0xD2};                              // +55 jnz chain; next; jmp
constexpr int EntrySymHashOffset = 50;

const int16_t SigChainStart[80] = {
    0x33, 0xD2, 0x8A, 0xD3, 0x8B, 0x4C, 0x24, 0x18, 0x8B, 0xAC, 0x91, __,   __,   0x00, 0x00, 0x85, // +8 mov ebp,[ecx+edx*4+$110]
    0xED, 0x0F, 0x84, __,   __,   __,   __,                                                         // +17 jz near not found
    0xF6, 0x45, 0x01, 0x40, 0x74, __,   0x80, 0x7D, 0x00, 0x19, 0x74, __,                           // +23 flag and kind tests
    0x8D, 0x55, 0x1E, 0x8B, 0x04, 0x24, 0x89, 0x6C, 0x24, 0x08, 0x89, 0x4C, 0x24, 0x10,             // +35
    0xE8, __,   __,   __,   __,   0x85, 0xC0, 0x75, __,                                             // +49 call CompareName
    0x80, 0x7D, 0x00, 0x1B, 0x74, __,   0x80, 0x7D, 0x03, 0x00, 0x74, __,                           // +58 found handling
    0x8B, 0x44, 0x24, 0x04, 0x3B, 0x44, 0x24, 0x0C, 0x75, __};
constexpr int ChainStartLoad = 8;
constexpr int ChainStartTests = 23;
constexpr int ChainStartCompareName = 49;

const int16_t SigChainStep[20] = {
    0x8B, 0x6D, 0x18, 0x85, 0xED, 0x0F, 0x85, __, 0xFF, 0xFF, 0xFF, 0x8B, 0x44, 0x24, 0x18, 0xE8, __, __, __, __};

}  // namespace SymLookupHash

namespace {

struct TSymLookupTargets {
    uint8_t* CompileCmdLine;
    uint8_t* Entry;
    uint8_t* ChainStart;
    uint8_t* ChainStep;
    uint8_t* ResetUnit;
};

bool FindSymLookup(TFindContext& Ctx, TSymLookupTargets& T)
{
    using namespace SymLookupHash;
    HMODULE dcc = Ctx.Need(Ctx.Module(kDccModule), kDccModule);
    if (!dcc) return false;
    T.CompileCmdLine = Ctx.Need(static_cast<uint8_t*>(Ctx.Export(kDccModule, "CompilerCompileCmdLine")), L"CompilerCompileCmdLine");
    T.Entry = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigEntry, 0)), L"SymLookup");
    if (T.Entry) {
        uint32_t offset;
        std::memcpy(&offset, T.Entry + EntrySymHashOffset, 4);
        if (!Ctx.Need(offset == offsetof(TUnit, SymHash), L"SymHash offset")) T.Entry = nullptr;
    }
    if (T.Entry) {
        T.ChainStart = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(T.Entry, SigChainStart, 0)), L"SymLookup chain start");
        if (T.ChainStart)
            T.ChainStep = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(T.ChainStart, SigChainStep, 512)), L"SymLookup chain step");
    }
    T.ResetUnit = static_cast<uint8_t*>(FindResetUnit(Ctx));
    return Ctx.Complete();
}

uint8_t* RelTarget(uint8_t* Call)
{
    int32_t disp;
    std::memcpy(&disp, Call + 1, 4);
    return Call + 5 + disp;
}

const TPatchFinder kFinders[] = {
    {L"Compiler.SymLookup", &ReportFind<TSymLookupTargets, &FindSymLookup>},
};

// ---- Installer --------------------------------------------------------------------------------------

void InstallSymLookup(HMODULE Dcc)
{
    using namespace SymLookupHash;
    const wchar_t* id = L"Compiler.SymLookup";
    if (!RegisterPatch(id, L"HashTable for SymLookup")) return;
    static_assert(offsetof(TSymbol, Name) == 30, "Invalid Symbol.Name offset");
    TDccModules Ctx(Dcc);
    TSymLookupTargets T{};
    if (!FindSymLookup(Ctx, T)) return;

    CompareName = reinterpret_cast<TCompareNameProc>(RelTarget(T.ChainStart + ChainStartCompareName));
    ResetUnitOrg = nullptr;
    if (!Tables) Tables = new TPointerHashTable();

    // Each state the transaction passes through answers as the compiler does: the hooks first, then
    // the chain start's stub (the compiler still tests what it returns and walks on along HashNext),
    // the chain step's stub (it asks the table for the next match), and only then the jump over
    // the tests.
    TPatchWrites W;
    SymLookupHash_CompileOrg = W.Trampoline(T.CompileCmdLine, reinterpret_cast<const void*>(&SymLookupHash_CompileHook));
    ResetUnitOrg = reinterpret_cast<TResetUnitProc>(W.Trampoline(T.ResetUnit, reinterpret_cast<const void*>(&SymLookupHash_ResetUnitHook)));
    SymLookupHash_EntryOrg = W.Trampoline(T.Entry, reinterpret_cast<const void*>(&SymLookupHash_EntryHook));
    uint8_t* load = T.ChainStart + ChainStartLoad;
    uint8_t code[7] = {0x89, 0xE2, 0xE8, 0, 0, 0, 0};  // mov edx,esp; call LookupStub
    const auto disp = static_cast<int32_t>(reinterpret_cast<intptr_t>(&SymLookupHash_LookupStub) -
                                           reinterpret_cast<intptr_t>(load + sizeof code));
    std::memcpy(code + 3, &disp, 4);
    W.Bytes(load, code, sizeof code);
    W.RelCall(T.ChainStep, reinterpret_cast<const void*>(&SymLookupHash_NextStub));
    const uint8_t bypass[4] = {0xEB, 0x21, 0x90, 0x90};  // jmp +58: the found handling
    W.Bytes(T.ChainStart + ChainStartTests, bypass, sizeof bypass);
    if (!CommitPatch(id, W)) {
        ClearTables();
        delete Tables;
        Tables = nullptr;
        return;
    }
    PreviousUnitRemoved = UnitRemovedHook;
    UnitRemovedHook = &UnitRemoved;
}

}  // namespace

TSymLookupStats GetSymLookupStats()
{
    TSymLookupStats s = Stats;
    s.TablesLive = Tables ? Tables->GetCount() : 0;
    return s;
}

namespace SymLookupHash {

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Install() { InstallSymLookup(GetDccHandle()); }

void Initialize() { AddDeferredInstaller(&Install); }

void Finalize()
{
    ClearTables();
    delete Tables;
    Tables = nullptr;
}

}  // namespace SymLookupHash
