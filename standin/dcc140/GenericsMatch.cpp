// The C++ side of the linker's generics matching: the allocator's arena and slow routine, its
// assertion, the chain table's memory, the name compare, and the workload and observation exports.
#include "standin/dcc140/Compiler.h"
#include "standin/kit/StandIn.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

STANDIN_COUNTER(LinkerChainSteps)
STANDIN_COUNTER(LinkerSlowAllocs)
STANDIN_COUNTER(LinkerAssertions)
STANDIN_COUNTER(LinkerNameCompares)

namespace {

// A chain entry as the linker's routines lay it out.
struct TMatchEntry {
    TMatchEntry* Next;
    TSymbol* Symbol;
    int32_t Compares;
    void* Scope;
    TMatchEntry* Match;
};
static_assert(sizeof(TMatchEntry) == 20);

constexpr uint32_t kArenaChunk = 0x10000;
int g_mode = 0;

}  // namespace

extern "C" {

uint32_t LinkerTop = 0;    // the allocator hands out [Top - Size, Top) while that stays >= Limit
uint32_t LinkerLimit = 0;
TMatchEntry** LinkerMatchTable = nullptr;
char LinkerAssertText[] = "Size mod 4 = 0";
char LinkerAssertFile[] = "linker.c";
int LinkerAssertLine = 412;

DCC_REGISTER void* LinkerAlloc(uint32_t Size);
DCC_REGISTER TMatchEntry* LinkerSelectMatch(TSymbol* Symbol);
void LinkerMatchGenerics();

void __cdecl LinkerAssert(const char*, const char*, int) { StandInCount(LinkerAssertions); }

// A new chunk for the arena (at least Size), then Size bytes from its top; nil when none is left.
DCC_REGISTER void* LinkerAllocSlow(uint32_t Size)
{
    StandInCount(LinkerSlowAllocs);
    if (Size & 3) LinkerAssert(LinkerAssertText, LinkerAssertFile, LinkerAssertLine);
    const uint32_t chunk = Size > kArenaChunk ? Size : kArenaChunk;
    if (Size > 0x40000000u) return nullptr;  // the linker's out-of-memory answer
    auto* p = static_cast<uint8_t*>(std::malloc(chunk));
    if (!p) return nullptr;
    LinkerLimit = reinterpret_cast<uint32_t>(p);
    LinkerTop = LinkerLimit + chunk - Size;
    return reinterpret_cast<void*>(LinkerTop);
}

DCC_REGISTER void* LinkerAllocZeroed(uint32_t Size) { return std::calloc(1, Size); }

DCC_REGISTER int LinkerMatchMode(TSymbol*) { return g_mode; }

DCC_REGISTER bool LinkerSameName(const char* A, const char* B)
{
    StandInCount(LinkerNameCompares);
    return std::strcmp(A, B) == 0;
}

// ---- Workload and observation -----------------------------------------------------------------------

// One link's generics: a symbol per name (its scope the index + 1), each selected with appending,
// then looked up again, then both passes. Match[i]: the index of the symbol whose entry symbol i's
// entry matches, -1 when a look-up did not find its entry or the scope pass missed it. The table
// is freed afterwards, as at the end of a link; the entries stay in the arena.
__declspec(dllexport) int StandInLinkGenerics(const char* const* Names, int Count, int* Match)
{
    if (!LinkerLimit) LinkerAllocSlow(0);  // the link's first chunk
    std::vector<std::vector<uint8_t>> symbols(static_cast<size_t>(Count));
    std::unordered_map<TSymbol*, int> index;
    std::vector<TMatchEntry*> entries(static_cast<size_t>(Count));
    for (int i = 0; i < Count; ++i) {
        auto& s = symbols[static_cast<size_t>(i)];
        s.assign(sizeof(TSymbol) + std::strlen(Names[i]) + 1, 0);
        auto* sym = reinterpret_cast<TSymbol*>(s.data());
        std::strcpy(sym->Name, Names[i]);
        sym->NameHashByte = static_cast<uint8_t>(HashName(Names[i]));
        sym->Scope = reinterpret_cast<void*>(static_cast<uintptr_t>(i) + 1);
        index[sym] = i;
    }
    g_mode = 1;
    for (int i = 0; i < Count; ++i)
        entries[static_cast<size_t>(i)] = LinkerSelectMatch(reinterpret_cast<TSymbol*>(symbols[static_cast<size_t>(i)].data()));
    g_mode = 0;
    int found = 0;
    for (int i = 0; i < Count; ++i) {
        TMatchEntry* e = LinkerSelectMatch(reinterpret_cast<TSymbol*>(symbols[static_cast<size_t>(i)].data()));
        found += e && e == entries[static_cast<size_t>(i)];
        if (e != entries[static_cast<size_t>(i)]) entries[static_cast<size_t>(i)] = nullptr;
    }
    LinkerMatchGenerics();
    for (int i = 0; i < Count; ++i) {
        TMatchEntry* e = entries[static_cast<size_t>(i)];
        const bool scoped = e && e->Scope == reinterpret_cast<void*>(static_cast<uintptr_t>(i) + 1);
        Match[i] = scoped && e->Match ? index[e->Match->Symbol] : -1;
    }
    std::free(LinkerMatchTable);
    LinkerMatchTable = nullptr;
    return found;
}

// A symbol that was never selected, looked up in a table the link is still building: nil expected.
__declspec(dllexport) void* StandInLinkerLookUpStranger(const char* Name)
{
    std::vector<uint8_t> s(sizeof(TSymbol) + std::strlen(Name) + 1, 0);
    auto* sym = reinterpret_cast<TSymbol*>(s.data());
    std::strcpy(sym->Name, Name);
    sym->NameHashByte = static_cast<uint8_t>(HashName(Name));
    g_mode = 0;
    return LinkerSelectMatch(sym);
}

// The allocator with its arena set first (Top, Limit); Top and Limit after the call. The link's
// own arena is put back afterwards.
__declspec(dllexport) void* StandInLinkerAlloc(uint32_t Size, uint32_t Top, uint32_t Limit, uint32_t* After)
{
    const uint32_t top = LinkerTop, limit = LinkerLimit;
    LinkerTop = Top;
    LinkerLimit = Limit;
    void* p = LinkerAlloc(Size);
    After[0] = LinkerTop;
    After[1] = LinkerLimit;
    LinkerTop = top;
    LinkerLimit = limit;
    return p;
}

// The link's table as it stands (a link in progress keeps it: StandInLinkerBeginGenerics makes it).
__declspec(dllexport) void* StandInLinkerMatchTable() { return LinkerMatchTable; }
__declspec(dllexport) void StandInLinkerBeginGenerics()
{
    extern void LinkerAllocTable() asm("_LinkerAllocTable");
    if (!LinkerMatchTable) LinkerAllocTable();
}
__declspec(dllexport) void StandInLinkerEndGenerics()
{
    std::free(LinkerMatchTable);
    LinkerMatchTable = nullptr;
}

__declspec(dllexport) void* StandInGenericsRoutine(const char* Name)
{
    extern char Alloc asm("_LinkerAlloc");
    extern char Table asm("_LinkerAllocTable");
    extern char Select asm("_LinkerSelectMatch");
    extern char Loop1 asm("_LinkerMatchGenerics_Loop1");
    extern char Loop2 asm("_LinkerMatchGenerics_Loop2");
    struct { const char* Name; void* Address; } const table[] = {
        {"LinkerAlloc", &Alloc}, {"LinkerAllocTable", &Table}, {"LinkerSelectMatch", &Select},
        {"LinkerMatchGenerics_Loop1", &Loop1}, {"LinkerMatchGenerics_Loop2", &Loop2},
    };
    for (const auto& e : table)
        if (std::strcmp(e.Name, Name) == 0) return e.Address;
    return nullptr;
}

}  // extern "C"
