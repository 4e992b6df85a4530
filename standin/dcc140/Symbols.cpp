// The stand-in compiler's symbols and directives: symbol records on the units' 8-bit chains, the
// directive compare, and the look-up workloads for tests and benchmarks, which go through SymLookup's
// and FindDirective's entries so that a patched compiler serves the same workload.
#include "standin/dcc140/Compiler.h"
#include "standin/dcc140/Directives.h"

#include "standin/kit/StandIn.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

STANDIN_COUNTER(SymUnitVisits)      // units SymLookup looked at
STANDIN_COUNTER(SymUnitMisses)      // units whose chain held no acceptable match
STANDIN_COUNTER(DirectiveCompareCalls)
STANDIN_COUNTER(DirectiveSteps)     // table entries FindDirective went past

namespace {

uint8_t UpperAscii(uint8_t c) { return (c >= 'a' && c <= 'z') ? c - 0x20 : c; }

uint8_t Hash8(const char* Name) { return static_cast<uint8_t>(HashName(Name)); }

char* CopyText(const char* S)
{
    const size_t n = std::strlen(S) + 1;
    auto* p = static_cast<char*>(StandInAlloc(n));
    std::memcpy(p, S, n);
    return p;
}

struct TChecksum {
    uint32_t H = 2166136261u;
    void Mix(uint32_t V) { H = (H ^ V) * 16777619u; }
};

// The project of a symbol workload: its units (ids 0..n-1) and every unit's symbol names.
struct TSymbolProject {
    std::vector<TUnit*> Units;
    std::vector<std::vector<std::string>> Names;
};

// Units with symbols of every sort SymLookup tells apart: mostly visible ones, some without $40,
// some of kind $19, private ones (ScopeByte 1), aliases of names of other units, and names shared
// between units. Unit Big (if in range) gets BigSymbols symbols, the others Symbols each.
TSymbolProject BuildSymbolProject(int Units, int Symbols, int Big, int BigSymbols, uint32_t Seed)
{
    TRandom R{Seed};
    TSymbolProject P;
    char name[48];
    int id = 0;
    for (int u = 0; u < Units; ++u) {
        std::snprintf(name, sizeof name, "SymUnit%03d", u);
        TUnit* U = NewUnit(name, u);
        U->State = 4;
        AppendUnit(U);
        P.Units.push_back(U);
        P.Names.emplace_back();
        const int count = u == Big ? BigSymbols : Symbols;
        for (int i = 0; i < count; ++i) {
            const uint32_t sort = R.Next(100);
            if (sort < 10 && u > 0) {
                // A name some earlier unit declares too, in another case.
                const int other = static_cast<int>(R.Next(u));
                if (!P.Names[other].empty()) {
                    std::string shared = P.Names[other][R.Next(static_cast<uint32_t>(P.Names[other].size()))];
                    for (char& c : shared) c = static_cast<char>(c ^ ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? 0x20 : 0));
                    std::snprintf(name, sizeof name, "%s", shared.c_str());
                } else {
                    std::snprintf(name, sizeof name, "Ident%d_%d", u, i);
                }
            } else {
                std::snprintf(name, sizeof name, i % 3 ? "Ident%d_%d" : "T%dClass%dName", u, i);
            }
            uint8_t kind = 0x05, flags = SymFlagVisible, scope = 0;
            const char* target = nullptr;
            if (sort >= 10 && sort < 14) flags = 0;
            else if (sort >= 14 && sort < 16) kind = SymKindHidden;
            else if (sort >= 16 && sort < 21) scope = 1;
            std::string targetName;
            if (sort == 21 && u > 0) {
                const int other = static_cast<int>(R.Next(u));
                if (!P.Names[other].empty()) {
                    targetName = P.Names[other][R.Next(static_cast<uint32_t>(P.Names[other].size()))];
                    target = targetName.c_str();
                    kind = SymKindAlias;
                    std::snprintf(name, sizeof name, "Alias%d_%d", u, i);
                }
            }
            NewSymbol(U, name, kind, flags, scope, id++, target);
            P.Names.back().push_back(name);
        }
    }
    return P;
}

void ClearSymbolProject(TSymbolProject& P)
{
    for (TUnit* U : P.Units) ResetUnit(U);
    P.Units.clear();
    P.Names.clear();
}

TSymbolProject g_symbolProject;

}  // namespace

TSymbol* NewSymbol(TUnit* U, const char* Name, uint8_t Kind, uint8_t Flags, uint8_t ScopeByte, int32_t Id,
                   const char* Target)
{
    const size_t n = std::strlen(Name);
    const size_t size = SymbolNameOffset + n + 1;
    auto* S = static_cast<TSymbol*>(StandInUnit(U)->Pool ? PooledUnitAlloc(U, size) : StandInAlloc(size));
    S->Kind = Kind;
    S->SymFlags = Flags;
    S->ScopeByte = ScopeByte;
    S->NameHashByte = Hash8(Name);
    std::memcpy(S->Name, Name, n + 1);
    SymId(S) = Id;
    if (Target) {
        SymAliasTarget(S) = CopyText(Target);
        SymAliasHash(S) = Hash8(Target);
    }
    S->HashNext = U->SymHash[S->NameHashByte];
    U->SymHash[S->NameHashByte] = S;
    return S;
}

extern "C" {

DCC_REGISTER void FreeUnitSymbols(TUnit* U)
{
    for (TSymbol*& Head : U->SymHash) {
        for (TSymbol* S = Head; S;) {
            TSymbol* next = S->HashNext;
            if (S->Kind == SymKindAlias) StandInFree(const_cast<char*>(SymAliasTarget(S)));
            if (!StandInUnit(U)->Pool) StandInFree(S);  // pooled symbols go with the pool
            S = next;
        }
        Head = nullptr;
    }
}

DCC_REGISTER void SymUnitSearched(TUnit*) { StandInCounter_SymUnitMisses = StandInCounter_SymUnitMisses + 1; }

// 0 when the zero-terminated names are equal with ASCII letters of either case, else the difference
// of the first bytes that differ.
DCC_REGISTER int DirectiveCompare(const char* TableName, const char* Name)
{
    StandInCounter_DirectiveCompareCalls = StandInCounter_DirectiveCompareCalls + 1;
    const auto* a = reinterpret_cast<const uint8_t*>(TableName);
    const auto* b = reinterpret_cast<const uint8_t*>(Name);
    for (;; ++a, ++b) {
        const int d = UpperAscii(*a) - UpperAscii(*b);
        if (d != 0 || *a == 0) return d;
    }
}

// ---- Records and look-ups, through the routines' entries -------------------------------------------

__declspec(dllexport) TSymbol* StandInNewSymbol(TUnit* U, const char* Name, int Kind, int Flags, int ScopeByte, int Id)
{
    return NewSymbol(U, Name, static_cast<uint8_t>(Kind), static_cast<uint8_t>(Flags), static_cast<uint8_t>(ScopeByte), Id);
}
// An alias Name of Target (visible, kind $1B).
__declspec(dllexport) TSymbol* StandInNewAlias(TUnit* U, const char* Name, const char* Target, int Id)
{
    return NewSymbol(U, Name, SymKindAlias, SymFlagVisible, 0, Id, Target);
}
__declspec(dllexport) int StandInSymbolId(TSymbol* S) { return S ? SymId(S) : -1; }
// SymLookup of Name (its 8-bit hash computed here) over the nil-terminated Units.
__declspec(dllexport) TSymbol* StandInSymLookup(const char* Name, TUnit* const* Units)
{
    return SymLookup(Hash8(Name), Name, Units);
}
__declspec(dllexport) int StandInFindDirective(const char* Name) { return FindDirective(Name); }
__declspec(dllexport) int StandInDirectiveCount() { return DIRECTIVE_COUNT; }
__declspec(dllexport) const char* StandInDirectiveName(int I)
{
    return I >= 0 && I < DIRECTIVE_COUNT ? DirectiveNames[I] : nullptr;
}

// ---- Workloads -----------------------------------------------------------------------------------

// The project of the symbol workload: Units units (ids 0..Units-1) of 300 symbols, unit 1 of
// BigSymbols, appended to the unit list. Replaces the previous one.
__declspec(dllexport) void StandInBuildSymbolProject(int Units, int BigSymbols, uint32_t Seed)
{
    ClearSymbolProject(g_symbolProject);
    g_symbolProject = BuildSymbolProject(Units, 300, 1, BigSymbols, Seed);
}

__declspec(dllexport) void StandInClearSymbolProject() { ClearSymbolProject(g_symbolProject); }

// Lookups look-ups in the symbol project, each over a uses list of UnitsPerLookup units (the big
// unit among them half of the time; the first one is the unit being compiled), MissPercent of them
// for names no unit declares. A checksum of the symbol ids found (-1 for none), independent of
// addresses.
__declspec(dllexport) uint32_t StandInRunSymbolLookups(int Lookups, int UnitsPerLookup, int MissPercent, uint32_t Seed)
{
    const TSymbolProject& P = g_symbolProject;
    const int units = static_cast<int>(P.Units.size());
    if (units == 0 || UnitsPerLookup <= 0) return 0;
    TRandom R{Seed ^ 0x5A5A5A5Au};
    TChecksum sum;
    const int n = UnitsPerLookup < units ? UnitsPerLookup : units;
    std::vector<TUnit*> list(static_cast<size_t>(n) + 1);
    char missing[48];
    for (int k = 0; k < Lookups; ++k) {
        for (int i = 0; i < n; ++i) list[i] = P.Units[R.Next(units)];
        if (units > 1 && R.Next(2)) list[R.Next(n)] = P.Units[1];
        list[n] = nullptr;
        const char* name;
        if (static_cast<int>(R.Next(100)) < MissPercent) {
            std::snprintf(missing, sizeof missing, "Missing%u", R.Next(1000000));
            name = missing;
        } else {
            const auto& names = P.Names[StandInUnit(list[R.Next(n)])->Id];
            name = names.empty() ? "Empty" : names[R.Next(static_cast<uint32_t>(names.size()))].c_str();
        }
        sum.Mix(static_cast<uint32_t>(StandInSymbolId(SymLookup(Hash8(name), name, list.data()))));
    }
    return sum.H;
}

// The symbol project built, looked up in and freed.
__declspec(dllexport) uint32_t StandInSymbolWorkload(int Units, int BigSymbols, int Lookups, int UnitsPerLookup,
                                                     int MissPercent, uint32_t Seed)
{
    StandInBuildSymbolProject(Units, BigSymbols, Seed);
    const uint32_t sum = StandInRunSymbolLookups(Lookups, UnitsPerLookup, MissPercent, Seed);
    StandInClearSymbolProject();
    return sum;
}

// Lookups directive look-ups, HitPercent of them directive names in mixed case, the others names
// that are not directives (some a directive with a letter more or less). A checksum of the answers.
__declspec(dllexport) uint32_t StandInDirectiveWorkload(int Lookups, int HitPercent, uint32_t Seed)
{
    TRandom R{Seed};
    TChecksum sum;
    char name[64];
    for (int k = 0; k < Lookups; ++k) {
        const char* d = DirectiveNames[R.Next(DIRECTIVE_COUNT)];
        std::snprintf(name, sizeof name, "%s", d);
        for (char* p = name; *p; ++p)
            if (R.Next(2)) *p = static_cast<char>(*p | 0x20);
        if (static_cast<int>(R.Next(100)) >= HitPercent) {
            const size_t len = std::strlen(name);
            if (R.Next(2)) name[len - 1] = 0;
            else std::snprintf(name + len, sizeof name - len, "%c", 'A' + static_cast<int>(R.Next(26)));
        }
        sum.Mix(FindDirective(name));
    }
    return sum.H;
}

}  // extern "C"
