// The compiler's unit-list walks against the indexes that replace them, in one run: two copies of
// the stand-in compiler are loaded, one left as it is (host) and one patched by CompilerOptimization
// (new), and both get the same generated projects.
//
// Cases: resetting 300 of 1,500 units with 40 uses each; releasing all 1,500 units; 100,000
// look-ups by name among 1,000 units; sequential GetSymtabOfUnit sweeps over 1,500 units.
#include "bench/Bench.h"
#include "bench/compiler/StandInCompiler.h"

#include "delphi/DccStructs.h"
#include "patches/compiler/CompilerOptimization.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One loaded copy of the stand-in compiler, reached through its exports.
struct TCompiler {
    HMODULE Module = nullptr;
    int (*BuildProject)(int, int, uint32_t, int);
    void (*ClearProject)();
    TUnit* (*ResetUnits)();
    void (*FreeAllUnits)();
    TUnit* (*FindUnitByName)(const char*);
    int32_t (*GetSymtabOfUnit)(TUnit*);
    TUnit** (*UnitListHead)();
    const char* (*ProjectUnitName)(int);
    LONG (*CompareNameCalls)();
    LONG (*ListVisits)();
    LONG (*SymtabUnitVisits)();
    LONG (*ResetUnitCalls)();
    LONG (*UnlinkImportsCalls)();

    template <typename F>
    void Bind(F& f, const char* name)
    {
        bench::BindExport(Module, f, name);
    }
    explicit TCompiler(const std::wstring& path)
    {
        Module = bench::LoadOrExit(path);
        Bind(BuildProject, "StandInBuildProject");
        Bind(ClearProject, "StandInClearProject");
        Bind(ResetUnits, "StandInResetUnits");
        Bind(FreeAllUnits, "StandInFreeAllUnits");
        Bind(FindUnitByName, "StandInFindUnitByName");
        Bind(GetSymtabOfUnit, "StandInGetSymtabOfUnit");
        Bind(UnitListHead, "StandInUnitListHead");
        Bind(ProjectUnitName, "StandInProjectUnitName");
        Bind(CompareNameCalls, "StandInCompareNameCalls");
        Bind(ListVisits, "StandInListVisits");
        Bind(SymtabUnitVisits, "StandInSymtabUnitVisits");
        Bind(ResetUnitCalls, "StandInResetUnitCalls");
        Bind(UnlinkImportsCalls, "StandInUnlinkImportsCalls");
    }

    // 300 of the units are in state 5 (modified); the others are in states the reset keeps.
    void MarkModified(int every)
    {
        int i = 0;
        for (TUnit* U = *UnitListHead(); U; U = U->Next, ++i) {
            if (i % every == every - 1) U->State = 5;
            else if (U->State < 4 || U->State == 5) U->State = 6;
        }
    }
};

// Medians of the timed part only: each round first prepares its own project, untimed.
template <typename SetupH, typename Host, typename SetupN, typename New>
void CompareTimed(const char* name, long long size, SetupH setupHost, Host host, SetupN setupNew, New replacement, int rounds = 5)
{
    std::vector<double> h, r;
    for (int i = 0; i < rounds + 1; ++i) {
        setupHost();
        double t0 = bench::Now();
        host();
        double th = bench::Now() - t0;
        setupNew();
        t0 = bench::Now();
        replacement();
        double tn = bench::Now() - t0;
        if (i > 0) {  // the first round warms up
            h.push_back(th);
            r.push_back(tn);
        }
    }
    std::sort(h.begin(), h.end());
    std::sort(r.begin(), r.end());
    double mh = h[h.size() / 2], mr = r[r.size() / 2];
    std::printf("bench %s size=%lld host=%.6f new=%.6f ratio=%.2f\n", name, size, mh, mr, mr > 0 ? mh / mr : 0);
    std::fflush(stdout);
}

}  // namespace

int main()
{
    const std::wstring bin = bench::IdeBin();
    // The host copy under another file name stays unpatched; the patch finds "dcc140.dll".
    const std::wstring hostCopy = bench::HostCompilerCopy(L"dcc140-unpatched.dll");
    TCompiler host(hostCopy);
    TCompiler patched(bin + L"\\dcc140.dll");
    SetEnvironmentVariableW(L"Brevanto.DisabledPatches", nullptr);
    CompilerOptimization::Initialize();
    RunDeferredInstallers();
    if (GetPatchReport(true).find(L"Compiler.") != std::wstring::npos) {
        std::fwprintf(stderr, L"not every unit-list patch applied:\n%ls\n", GetPatchReport(true).c_str());
        return 2;
    }

    auto allocations = [] { return GetUnitIndexStats().Allocations; };

    // ---- Resetting 300 of 1,500 units with 40 uses each ----
    {
        LONG hw = 0, hr = 0;
        long long walked = 0, indexed = 0, cleared = 0, allocs = 0;
        CompareTimed(
            "compiler.reset_units", 300,
            [&] { host.ClearProject(); host.BuildProject(1500, 40, 7, 0); host.MarkModified(5); },
            [&] {
                LONG w = host.UnlinkImportsCalls(), r = host.ResetUnitCalls();
                host.ResetUnits();
                hw = host.UnlinkImportsCalls() - w;
                hr = host.ResetUnitCalls() - r;
            },
            [&] { patched.ClearProject(); patched.BuildProject(1500, 40, 7, 0); patched.MarkModified(5); },
            [&] {
                TUnitIndexStats s = GetUnitIndexStats();
                patched.ResetUnits();
                TUnitIndexStats e = GetUnitIndexStats();
                walked = e.UsesEntriesWalked - s.UsesEntriesWalked;
                indexed = e.UsesEntriesIndexed - s.UsesEntriesIndexed;
                cleared = e.UsesEntriesCleared - s.UsesEntriesCleared;
                allocs = e.Allocations - s.Allocations;
            });
        bench::Count("compiler.reset_units", "units_reset", hr);
        // Every host unlink walks the whole list (1,500 down to 1,200 units) and its uses lists.
        bench::Count("compiler.reset_units", "host_full_list_walks", hw);
        bench::Count("compiler.reset_units", "new_uses_entries_walked", walked);
        // Only the entries that refer to a unit the reset can unlink (state < 4, 5 or 8).
        bench::Count("compiler.reset_units", "new_uses_entries_indexed", indexed);
        bench::Count("compiler.reset_units", "new_references_cleared", cleared);
        // Index arrays, candidate arrays and node blocks beyond the first (one per 4096 entries).
        bench::Count("compiler.reset_units", "new_allocations_per_reset", allocs);
    }

    // ---- Releasing all 1,500 units ----
    {
        LONG hw = 0, nw = 0;
        long long allocs = 0;
        CompareTimed(
            "compiler.free_all", 1500, [&] { host.ClearProject(); host.BuildProject(1500, 40, 8, 0); },
            [&] {
                LONG w = host.UnlinkImportsCalls();
                host.FreeAllUnits();
                hw = host.UnlinkImportsCalls() - w;
            },
            [&] { patched.ClearProject(); patched.BuildProject(1500, 40, 8, 0); },
            [&] {
                LONG w = patched.UnlinkImportsCalls();
                long long a = allocations();
                patched.FreeAllUnits();
                nw = patched.UnlinkImportsCalls() - w;
                allocs = allocations() - a;
            });
        // Host: one walk of the remaining list per released unit (1,500 + 1,499 + ... units).
        bench::Count("compiler.free_all", "host_full_list_walks", hw);
        bench::Count("compiler.free_all", "new_full_list_walks", nw);
        bench::Count("compiler.free_all", "new_allocations_per_free_all", allocs);
    }

    // ---- 100,000 look-ups by name among 1,000 units ----
    {
        host.ClearProject();
        patched.ClearProject();
        host.BuildProject(1000, 4, 9, 0);
        patched.BuildProject(1000, 4, 9, 0);
        std::vector<std::string> names;
        for (int i = 0; i < 1000; ++i) names.push_back(host.ProjectUnitName(i));
        const int lookups = 100000;
        long long found = 0, hostVisits = 0;
        // The host walk's length: the position of the first unit with the name, for every look-up.
        std::vector<int> position(1000, 0);
        int p = 0;
        for (TUnit* U = *host.UnitListHead(); U; U = U->Next, ++p) {
            for (int i = 0; i < 1000; ++i)
                if (position[i] == 0 && U->NameSym && _stricmp(U->NameSym->Name, names[i].c_str()) == 0) position[i] = p + 1;
        }
        LONG hc0 = host.CompareNameCalls(), nc0 = patched.CompareNameCalls();
        patched.FindUnitByName(names[0].c_str()); // the dictionary is built at the first look-up
        const long long a0 = allocations();
        bench::Compare(
            "compiler.find_unit_by_name", lookups,
            [&] {
                for (int i = 0; i < lookups; ++i) found += host.FindUnitByName(names[(i * 7919) % 1000].c_str()) != nullptr;
            },
            [&] {
                for (int i = 0; i < lookups; ++i) found += patched.FindUnitByName(names[(i * 7919) % 1000].c_str()) != nullptr;
            });
        for (int i = 0; i < lookups; ++i) hostVisits += position[(i * 7919) % 1000];
        bench::Count("compiler.find_unit_by_name", "rounds", 8);
        bench::Count("compiler.find_unit_by_name", "host_list_entry_visits_per_round", hostVisits);
        bench::Count("compiler.find_unit_by_name", "host_name_comparisons", host.CompareNameCalls() - hc0);
        bench::Count("compiler.find_unit_by_name", "new_name_comparisons", patched.CompareNameCalls() - nc0);
        bench::Count("compiler.find_unit_by_name", "found", found);
        bench::Count("compiler.find_unit_by_name", "new_allocations_per_round", (allocations() - a0) / 8);
    }

    // ---- Sequential GetSymtabOfUnit sweep over 1,500 units ----
    {
        host.ClearProject();
        patched.ClearProject();
        host.BuildProject(1500, 2, 10, 8);
        patched.BuildProject(1500, 2, 10, 8);
        long long sum = 0;
        LONG hv0 = host.SymtabUnitVisits();
        TUnitIndexStats s0 = GetUnitIndexStats();
        const long long a0 = allocations();
        bench::Compare(
            "compiler.get_symtab_sweep", 1500,
            [&] {
                for (TUnit* U = *host.UnitListHead(); U; U = U->Next) sum += host.GetSymtabOfUnit(U);
            },
            [&] {
                for (TUnit* U = *patched.UnitListHead(); U; U = U->Next) sum += patched.GetSymtabOfUnit(U);
            });
        TUnitIndexStats s1 = GetUnitIndexStats();
        bench::Count("compiler.get_symtab_sweep", "sweeps", 8);
        bench::Count("compiler.get_symtab_sweep", "host_unit_visits", host.SymtabUnitVisits() - hv0);
        bench::Count("compiler.get_symtab_sweep", "new_unit_visits", s1.SymtabUnitVisits - s0.SymtabUnitVisits);
        bench::Count("compiler.get_symtab_sweep", "new_cache_answers", s1.SymtabCacheAnswers - s0.SymtabCacheAnswers);
        bench::Count("compiler.get_symtab_sweep", "new_allocations_per_sweep", (s1.Allocations - a0) / 8);
    }
    host.ClearProject();
    patched.ClearProject();
    return 0;
}
