// The C++ side of the reordered checks (CheckOrder.S): the compiler variables they read, the helpers
// they call, and workload exports that run them over generated symbols.
#include "standin/dcc140/Compiler.h"

#include "delphi/DccStructs.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Symbols of the last workload, one block, kStride bytes each, so a symbol's number follows from its address.
constexpr size_t kStride = 64;
std::vector<uint8_t> g_symbols;
TSymbol* g_importChains[256];

TSymbol* SymbolAt(size_t I) { return reinterpret_cast<TSymbol*>(g_symbols.data() + I * kStride); }
int SymbolNumber(const TSymbol* S)
{
    return S ? static_cast<int>((reinterpret_cast<const uint8_t*>(S) - g_symbols.data()) / kStride) : -1;
}

void NameOf(char* Out, uint32_t N) { std::snprintf(Out, 24, N % 3 ? "Ident%03u" : "ident%03uX", N); }

}  // namespace

extern "C" {

char* NoDiscardA = nullptr;
char* NoDiscardB = nullptr;
int SymLookupEnabled = 1;
TSymbol** ImportChains = g_importChains;

struct TCallStackService {
    const char* (*ClassNameOf)(void* Intf);
};
TCallStackService* CallStackService = nullptr;

// 0 when both strings hold the same bytes.
DCC_REGISTER int CompareBytes(const char* A, const char* B) { return std::strcmp(A, B) != 0; }

// The frame's text, at most 51 characters (register convention, three stack parameters).
__attribute__((regparm(1), stdcall)) void FormatStackFrame(char* Out, int Line, int UnitId, int Address)
{
    std::snprintf(Out, 52, "%08X Unit%d line %d", static_cast<unsigned>(Address), UnitId, Line);
}

// The line into Out, with the interface's class name when the service is there.
DCC_REGISTER void FinishStackLine(const uint8_t* Frame)
{
    TCallStackService* service = *reinterpret_cast<TCallStackService* const*>(Frame + 0x0C);
    void* intf = *reinterpret_cast<void* const*>(Frame + 0x10);
    char* out = *reinterpret_cast<char* const*>(Frame + 0x14);
    std::strcpy(out, reinterpret_cast<const char*>(Frame + 0x1C));
    if (service && intf) {
        std::strcat(out, " [");
        std::strcat(out, service->ClassNameOf(intf));
        std::strcat(out, "]");
    }
}

DCC_REGISTER int DiscardDecision(int Flag, int Value);
DCC_REGISTER TSymbol* SymLookupScope(void* Scope, TSymbol* Head, const char* Name);
DCC_REGISTER TSymbol* ImportedSymbol(TSymbol* Sym, TSymbol* Ref, int Hash);
// EAX, EDX, then three stack parameters pushed Address, UnitId, Line; the routine removes them.
__attribute__((regparm(2), stdcall)) void CallStackLine(char* Out, void* Intf, int Line, int UnitId, int Address);

__declspec(dllexport) int StandInDiscardDecision(int Flag, int Value, const char* A, const char* B)
{
    NoDiscardA = const_cast<char*>(A);
    NoDiscardB = const_cast<char*>(B);
    int r = DiscardDecision(Flag, Value);
    NoDiscardA = NoDiscardB = nullptr;
    return r;
}

// Generates Candidates symbols and runs the look-ups of one kind over them: Which 0 the scope walk
// (one chain, 40 names, 4 scopes; PassPercent of the candidates visible or in their scope with byte
// 3 clear), 1 the imported-symbol look-up (256 chains, 40 names, byte 3 from 0..3). Writes the
// number of each look-up's answer (-1: none) into Results; returns how many.
__declspec(dllexport) int StandInSymbolSearches(int Which, int Candidates, int PassPercent, uint32_t Seed,
                                               int* Results, int MaxResults)
{
    TRandom R{Seed};
    static int scopes[4];
    const size_t total = static_cast<size_t>(Candidates) + 64;
    g_symbols.assign(total * kStride, 0);
    std::memset(g_importChains, 0, sizeof g_importChains);
    for (size_t i = 0; i < total; ++i) {
        TSymbol* S = SymbolAt(i);
        NameOf(S->Name, R.Next(40));
        S->Kind = R.Next(50) == 0 ? 0x19 : 3;
        const bool pass = R.Next(100) < static_cast<uint32_t>(PassPercent);
        const uint32_t how = R.Next(3);
        S->SymFlags = pass && how == 0 ? 0x40 : 0;
        S->Scope = &scopes[R.Next(4)];
        S->ScopeByte = Which == 1 ? static_cast<uint8_t>(R.Next(4)) : pass && how != 0 ? 0 : static_cast<uint8_t>(1 + R.Next(3));
        if (!pass && R.Next(2)) S->Scope = &scopes[0];
    }
    // The last 64 symbols are the queries; the others are chained.
    const size_t n = static_cast<size_t>(Candidates);
    if (Which == 0)
        for (size_t i = 0; i + 1 < n; ++i) SymbolAt(i)->HashNext = SymbolAt(i + 1);
    else
        for (size_t i = n; i-- > 0;) {
            TSymbol* S = SymbolAt(i);
            const uint8_t h = static_cast<uint8_t>(R.Next(8));
            S->HashNext = g_importChains[h];
            g_importChains[h] = S;
        }
    int count = 0;
    for (size_t q = 0; q < 64 && count < MaxResults; ++q) {
        TSymbol* Q = SymbolAt(n + q);
        TSymbol* found = Which == 0 ? SymLookupScope(&scopes[q % 4], n ? SymbolAt(0) : nullptr, Q->Name)
                                    : ImportedSymbol(Q, Q, static_cast<int>(q % 8));
        Results[count++] = SymbolNumber(found);
    }
    return count;
}

__declspec(dllexport) void StandInSetCallStackService(int On)
{
    static TCallStackService service = {[](void* Intf) { return *static_cast<const char* const*>(Intf); }};
    CallStackService = On ? &service : nullptr;
}

// One call-stack line into Out (at least 128 bytes); ClassName nil: no interface.
__declspec(dllexport) void StandInCallStackLine(char* Out, const char* ClassName, int Address, int UnitId, int Line)
{
    const char* object[1] = {ClassName};
    CallStackLine(Out, ClassName ? object : nullptr, Line, UnitId, Address);
}

void* StandInCheckOrderRoutine(const char* Name)
{
    extern char DiscardSite asm("_DiscardDecision_Site");
    extern char ImportSite asm("_ImportedSymbol_Site");
    extern char StackSite asm("_CallStackLine_Site");
    struct { const char* Name; void* Address; } const table[] = {
        {"DiscardDecision", &DiscardSite},
        {"SymLookupScope", reinterpret_cast<void*>(&SymLookupScope)},
        {"ImportedSymbol", &ImportSite},
        {"CallStackLine", &StackSite},
    };
    for (const auto& e : table)
        if (std::strcmp(e.Name, Name) == 0) return e.Address;
    extern void* StandInFileSearchRoutine(const char* Name);
    return StandInFileSearchRoutine(Name);
}

}  // extern "C"
