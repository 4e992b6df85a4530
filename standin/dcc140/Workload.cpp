// Workloads of the stand-in compiler for tests and benchmarks: generated projects (units, uses,
// unit runs with their symbol-table entries, states and flags), and the observation exports.
// Everything goes through the routines' entries, so a patched routine serves the same workload.
#include "standin/dcc140/Compiler.h"

#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

enum : int {
    ProjectDuplicateNames = 1,  // every 11th unit repeats the name of the unit 5 before it
    ProjectWideNames = 2,       // every 7th unit has a name with bytes >= $80 (UTF-8)
    ProjectAliases = 4,         // some uses name a unit through the alias table
    ProjectNoSymtabFlags = 8,   // no unit asks for its symbols to be loaded first
};

std::vector<std::string> g_names;  // names of the units of the last generated project, by id
int32_t g_runValue = 1000;         // symbol-table value of the next run

std::string UnitNameFor(int i, int options)
{
    char buf[64];
    if (i == 0) return "System";
    if (i == 1) return "SysInit";
    if (i == 2) return "Variants";
    if ((options & ProjectDuplicateNames) && i >= 11 && i % 11 == 0) return g_names[i - 5];
    if ((options & ProjectWideNames) && i % 7 == 0) {
        // "Ünit" / "Модуль" in UTF-8, the encoding of the compiler's names
        if (i % 14 == 0) std::snprintf(buf, sizeof buf, "\xC3\x9Cnit%04d", i);
        else std::snprintf(buf, sizeof buf, "\xD0\x9C\xD0\xBE\xD0\xB4\xD1\x83\xD0\xBB\xD1\x8C%d", i);
        return buf;
    }
    std::snprintf(buf, sizeof buf, (i % 3) ? "Unit%04d" : "unit.Part%04d", i);
    return buf;
}

TUnit* LookUp(const char* Name) { return FindUnitByName(ResolveUnitAliasName(Name)); }

void SetStateAndFlags(TUnit* U, TRandom& R, int options)
{
    uint32_t s = R.Next(100);
    U->State = s < 20 ? static_cast<uint8_t>(R.Next(4)) : s < 50 ? 4 : s < 60 ? 5 : s < 75 ? 6 + R.Next(2) : 8;
    uint32_t f = R.Next(100);
    uint16_t flags = 0;
    if (f < 15) flags |= 0x6000;
    else if (f < 25) flags |= 0x2000;
    else if (f < 30) flags |= 0x4000;
    if (!(options & ProjectNoSymtabFlags) && R.Next(5) == 0) flags |= 0x0010;
    if (R.Next(4) == 0) flags |= 0x0001;
    U->Flags = flags;
    U->Time = 0x3A210000u + R.Next(0x10000);
}

// Loads units [first, first + count) as runs of 1 to 8 units, alternately appended as a whole and
// unit by unit; every run gets a symbol-table entry.
void LoadUnits(int first, int count, int options, TRandom& R, std::vector<TUnit*>& loaded)
{
    int i = first;
    bool whole = true;
    while (i < first + count) {
        int len = 1 + static_cast<int>(R.Next(8));
        if (i + len > first + count) len = first + count - i;
        std::vector<TUnit*> run;
        for (int k = 0; k < len; ++k, ++i) {
            if (static_cast<int>(g_names.size()) <= i) g_names.resize(i + 1);
            g_names[i] = UnitNameFor(i, options);
            TUnit* U = NewUnit(g_names[i].c_str(), i);
            SetStateAndFlags(U, R, options);
            if (i < 2) U->State = 4;
            run.push_back(U);
            loaded.push_back(U);
        }
        if (whole) {
            for (size_t k = 0; k + 1 < run.size(); ++k) run[k]->Next = run[k + 1];
            AppendUnitChain(NewChain(run.front(), run.back(), g_runValue++));
        } else {
            for (TUnit* U : run) AppendUnit(U);
            NewChain(run.front(), run.back(), g_runValue++);
        }
        whole = !whole;
    }
}

void LinkUses(TUnit* U, int units, int usesPerUnit, int options, TRandom& R)
{
    int id = StandInUnit(U)->Id;
    for (int k = 0; k < usesPerUnit; ++k) {
        int j = static_cast<int>(R.Next(units));
        if (j == id) j = (j + 1) % units;
        if (units > 1 && k == 0 && id > 1) j = 0;  // every unit uses System first
        std::string name = g_names[j];
        if ((options & ProjectAliases) && j % 5 == 3) {
            char alias[32];
            std::snprintf(alias, sizeof alias, "Alias%d", j);
            name = alias;
        }
        if (TUnit* Used = LookUp(name.c_str())) AddUses(U, Used);
    }
}

// A checksum of the list as it stands: order, ids, states, flags and uses, independent of addresses.
uint32_t ListChecksum()
{
    uint32_t h = 2166136261u;
    auto mix = [&](uint32_t v) { h = (h ^ v) * 16777619u; };
    for (TUnit* U = UnitListHead; U; U = U->Next) {
        mix(StandInUnit(U)->Id);
        mix(U->State);
        mix(U->Flags);
        for (TUnitUsesEntry* E = U->FirstUses; E; E = E->Next) mix(E->UsedUnit ? StandInUnit(E->UsedUnit)->Id : 0xFFFFFFFFu);
    }
    return h;
}

}  // namespace

extern "C" {

// ---- Records and list routines, through their entries ---------------------------------------------

__declspec(dllexport) TUnit* StandInNewUnit(const char* Name, int Id, int State, int Flags)
{
    TUnit* U = NewUnit(Name, Id);
    U->State = static_cast<uint8_t>(State);
    U->Flags = static_cast<uint16_t>(Flags);
    return U;
}
__declspec(dllexport) TUnitUsesEntry* StandInAddUses(TUnit* User, TUnit* Used) { return AddUses(User, Used); }
__declspec(dllexport) void StandInAppendUnit(TUnit* U) { AppendUnit(U); }
__declspec(dllexport) int StandInRemoveUnit(TUnit* U) { return RemoveUnit(U, UnitListHead); }
// Links Units[0..Count-1] into a run, gives it a symbol-table entry with Value and appends it
// whole (AsWhole) or unit by unit.
__declspec(dllexport) TUnitChain* StandInAppendRun(TUnit** Units, int Count, int Value, int AsWhole)
{
    if (Count <= 0) return nullptr;
    if (AsWhole) {
        for (int k = 0; k + 1 < Count; ++k) Units[k]->Next = Units[k + 1];
        TUnitChain* C = NewChain(Units[0], Units[Count - 1], Value);
        AppendUnitChain(C);
        return C;
    }
    for (int k = 0; k < Count; ++k) AppendUnit(Units[k]);
    return NewChain(Units[0], Units[Count - 1], Value);
}
__declspec(dllexport) void StandInAppendChain(TUnitChain* C) { AppendUnitChain(C); }
__declspec(dllexport) TUnit* StandInFindUnitByName(const char* Name) { return FindUnitByName(Name); }
__declspec(dllexport) const char* StandInResolveUnitAlias(const char* Name) { return ResolveUnitAliasName(Name); }
__declspec(dllexport) void StandInAddUnitAlias(const char* Name, const char* Target) { AddUnitAlias(Name, Target); }
__declspec(dllexport) void StandInUnlinkImports(TUnit* U) { UnlinkImports(U); }
__declspec(dllexport) TUnit* StandInResetUnit(TUnit* U) { return ResetUnit(U); }
__declspec(dllexport) TUnit* StandInResetUnits() { return ResetUnits(); }
__declspec(dllexport) TUnit* StandInKibitzResetImplUnits() { return KibitzResetImplUnits(); }
__declspec(dllexport) void StandInFreeAllUnits() { FreeAllUnits(); }
__declspec(dllexport) int32_t StandInGetSymtabOfUnit(TUnit* U) { return GetSymtabOfUnit(U); }
__declspec(dllexport) int StandInCompareName(const char* A, const char* B) { return CompareName(A, B); }
__declspec(dllexport) uint32_t StandInHashName(const char* Name) { return HashName(Name); }

// The address of a routine or loop of the list code by name (nullptr for an unknown name), so that a
// test can look at the bytes or break an anchor.
__declspec(dllexport) void* StandInRoutine(const char* Name)
{
    extern void* ResetUnits_Loop asm("_ResetUnits_Loop");
    extern void* KibitzResetImplUnits_Loop asm("_KibitzResetImplUnits_Loop");
    extern void* FreeAllUnits_Loop asm("_FreeAllUnits_Loop");
    extern void* SymLookup_ChainStart asm("_SymLookup_ChainStart");
    extern void* SymLookup_ChainStep asm("_SymLookup_ChainStep");
    extern void* CompilerWarning_Site asm("_CompilerWarning_Site");
    extern void* CompilerError asm("_CompilerError");
    extern void* CompileUnitCode_Site asm("_CompileUnitCode_Site");
    extern void* CompileFinish_Site asm("_CompileFinish_Site");
    extern void* EventHandlerFits_Site asm("_EventHandlerFits_Site");
    extern void* SkipBodyRoutine asm("_SkipBody");
    struct { const char* Name; void* Address; } const table[] = {
        {"AppendUnit", reinterpret_cast<void*>(&AppendUnit)},
        {"RemoveUnit", reinterpret_cast<void*>(&RemoveUnit)},
        {"AppendUnitChain", reinterpret_cast<void*>(&AppendUnitChain)},
        {"FindUnitByName", reinterpret_cast<void*>(&FindUnitByName)},
        {"ResolveUnitAliasName", reinterpret_cast<void*>(&ResolveUnitAliasName)},
        {"UnlinkImports", reinterpret_cast<void*>(&UnlinkImports)},
        {"ResetUnits", reinterpret_cast<void*>(&ResetUnits)},
        {"ResetUnits_Loop", &ResetUnits_Loop},
        {"KibitzResetImplUnits", reinterpret_cast<void*>(&KibitzResetImplUnits)},
        {"KibitzResetImplUnits_Loop", &KibitzResetImplUnits_Loop},
        {"FreeAllUnits", reinterpret_cast<void*>(&FreeAllUnits)},
        {"FreeAllUnits_Loop", &FreeAllUnits_Loop},
        {"GetSymtabOfUnit", reinterpret_cast<void*>(&GetSymtabOfUnit)},
        {"CompareName", reinterpret_cast<void*>(&CompareName)},
        {"HashName", reinterpret_cast<void*>(&HashName)},
        {"ResetUnit", reinterpret_cast<void*>(&ResetUnit)},
        {"LoadUnitSymtab", reinterpret_cast<void*>(&LoadUnitSymtab)},
        {"SymLookup", reinterpret_cast<void*>(&SymLookup)},
        {"SymLookup_ChainStart", &SymLookup_ChainStart},
        {"SymLookup_ChainStep", &SymLookup_ChainStep},
        {"FindDirective", reinterpret_cast<void*>(&FindDirective)},
        {"CompilerCompileCmdLine", reinterpret_cast<void*>(&CompilerCompileCmdLine)},
        {"CompilationCounter", reinterpret_cast<void*>(&CompilationCounter)},
        {"CompilerGetUnit", &CompilerGetUnit},
        {"KibitzCompiler", &KibitzCompiler},
        {"CompilerWarning_Site", &CompilerWarning_Site},
        {"CompilerError", &CompilerError},
        {"CompileUnitCode_Site", &CompileUnitCode_Site},
        {"CompileFinish_Site", &CompileFinish_Site},
        {"EventHandlerFits_Site", &EventHandlerFits_Site},
        {"SkipBody", &SkipBodyRoutine},
    };
    for (const auto& e : table)
        if (std::strcmp(e.Name, Name) == 0) return e.Address;
    extern void* StandInFileCheckRoutine(const char* Name);
    return StandInFileCheckRoutine(Name);
}

// ---- State ---------------------------------------------------------------------------------------

__declspec(dllexport) TUnit** StandInUnitListHead() { return &UnitListHead; }
__declspec(dllexport) TUnit** StandInUnitListTail() { return &UnitListTail; }
__declspec(dllexport) TSymtabTable* StandInSymtab() { return &SymtabTable; }
__declspec(dllexport) int StandInUnitId(TUnit* U) { return U ? StandInUnit(U)->Id : -1; }
__declspec(dllexport) int StandInLiveUnits() { return LiveUnitCount(); }
__declspec(dllexport) uint32_t StandInListChecksum() { return ListChecksum(); }

// Frees every unit (through the compiler's own free-all), the symbol tables and the aliases.
__declspec(dllexport) void StandInClearProject()
{
    FreeAllUnits();
    ClearSymtab(0);
    ClearUnitAliases();
    g_names.clear();
}

// Generates a project: Units units (System, SysInit and Variants first), loaded in runs, each using
// UsesPerUnit units looked up by name (System first, the rest drawn from all units, so cycles occur).
// Options: ProjectDuplicateNames, ProjectWideNames, ProjectAliases, ProjectNoSymtabFlags.
// Returns the number of units loaded.
__declspec(dllexport) int StandInBuildProject(int Units, int UsesPerUnit, uint32_t Seed, int Options)
{
    if (Units <= 0) return 0;
    TRandom R{Seed};
    g_runValue = 1000;
    std::vector<TUnit*> loaded;
    LoadUnits(0, Units, Options, R, loaded);
    if (Options & ProjectAliases) {
        for (int j = 3; j < Units; j += 5) {
            char alias[32];
            std::snprintf(alias, sizeof alias, "Alias%d", j);
            AddUnitAlias(alias, g_names[j].c_str());
        }
    }
    for (TUnit* U : loaded) LinkUses(U, Units, UsesPerUnit, Options, R);
    return static_cast<int>(loaded.size());
}

// The name of unit Id of the last generated project ("" when none).
__declspec(dllexport) const char* StandInProjectUnitName(int Id)
{
    return Id >= 0 && Id < static_cast<int>(g_names.size()) ? g_names[Id].c_str() : "";
}

// Builds and "compiles" a generated project: loads it (look-ups by name), asks for the symbol table
// of every unit, marks every fifth unit modified and resets the units before compiling, reloads the
// reset units, runs the code-insight reset, looks every unit up again and frees everything. Writes
// "units=<n> lookups=<n> checksum=<hex> ms=<n>" and returns 0 (1 when the buffer is too small).
__declspec(dllexport) int __stdcall StandInCompileProject(int Units, int UsesPerUnit, wchar_t* ResultBuf, int BufLen)
{
    DWORD t0 = GetTickCount();
    StandInClearProject();
    const int options = ProjectDuplicateNames | ProjectWideNames | ProjectAliases;
    if (Units < 0) Units = 0;
    if (UsesPerUnit < 0) UsesPerUnit = 0;
    uint32_t sum = 2166136261u;
    auto mix = [&](uint32_t v) { sum = (sum ^ v) * 16777619u; };
    long long lookups = 0;

    TRandom R{20260101u};
    int loaded = StandInBuildProject(Units, UsesPerUnit, 4711u, options);
    lookups += static_cast<long long>(loaded) * UsesPerUnit;

    for (TUnit* U = UnitListHead; U; U = U->Next) mix(static_cast<uint32_t>(GetSymtabOfUnit(U)));

    std::vector<int> modified;
    for (TUnit* U = UnitListHead; U; U = U->Next)
        if (StandInUnit(U)->Id % 5 == 4) {
            U->State = 5;
            modified.push_back(StandInUnit(U)->Id);
        }
    mix(ResetUnits() == nullptr ? 0 : 1);
    mix(ListChecksum());

    // Reload what the reset released, as the compiler does when it compiles them again.
    std::vector<TUnit*> reloaded;
    for (int id : modified) {
        bool present = false;
        for (TUnit* U = UnitListHead; U && !present; U = U->Next) present = StandInUnit(U)->Id == id;
        if (present) continue;
        TUnit* U = NewUnit(g_names[id].c_str(), id);
        U->State = 6;
        AppendUnit(U);
        NewChain(U, U, 5000 + id);
        reloaded.push_back(U);
    }
    for (TUnit* U : reloaded) LinkUses(U, Units, UsesPerUnit, options, R);
    lookups += static_cast<long long>(reloaded.size()) * UsesPerUnit;
    for (TUnit* U = UnitListHead; U; U = U->Next) mix(static_cast<uint32_t>(GetSymtabOfUnit(U)));

    mix(KibitzResetImplUnits() == nullptr ? 0 : 1);
    mix(ListChecksum());

    for (int id = 0; id < Units; ++id) {
        TUnit* U = LookUp(g_names[id].c_str());
        mix(U ? static_cast<uint32_t>(StandInUnit(U)->Id) : 0xFFFFFFFFu);
        ++lookups;
    }

    StandInClearProject();
    mix(static_cast<uint32_t>(LiveUnitCount()));
    mix(static_cast<uint32_t>(SymtabTable.Count));

    wchar_t line[160];
    std::swprintf(line, 160, L"units=%d lookups=%lld checksum=%08X ms=%lu", loaded, lookups, sum,
                  static_cast<unsigned long>(GetTickCount() - t0));
    if (!ResultBuf || BufLen <= static_cast<int>(std::wcslen(line))) return 1;
    std::wcscpy(ResultBuf, line);
    return 0;
}

}  // extern "C"
