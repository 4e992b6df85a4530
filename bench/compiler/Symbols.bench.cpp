// The compiler's symbol look-up and directive search against the hash tables that replace them, in
// one run: two copies of the stand-in compiler are loaded, one left as it is (host) and one patched
// by SymLookupHash and CompilerCompDirectivesHash (new), and both get the same work.
//
// Cases: 200,000 symbol look-ups over uses lists of 30 of 400 units (300 symbols each, one unit of
// 20,000, so its chains hold about 80), 20% of them for names no unit declares; 1,000,000 directive
// look-ups, 80% of them directive names in mixed case.
#include "bench/Bench.h"
#include "bench/compiler/StandInCompiler.h"

#include "patches/compiler/CompilerCompDirectivesHash.h"
#include "patches/compiler/SymLookupHash.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

struct TCompiler {
    HMODULE Module = nullptr;
    void (*BuildSymbolProject)(int, int, uint32_t);
    void (*ClearSymbolProject)();
    uint32_t (*RunSymbolLookups)(int, int, int, uint32_t);
    uint32_t (*DirectiveWorkload)(int, int, uint32_t);
    LONG (*CompareNameCalls)();
    LONG (*DirectiveCompareCalls)();
    LONG (*SymUnitVisits)();

    explicit TCompiler(const std::wstring& Path)
    {
        Module = bench::LoadOrExit(Path);
        bench::BindExport(Module, BuildSymbolProject, "StandInBuildSymbolProject");
        bench::BindExport(Module, ClearSymbolProject, "StandInClearSymbolProject");
        bench::BindExport(Module, RunSymbolLookups, "StandInRunSymbolLookups");
        bench::BindExport(Module, DirectiveWorkload, "StandInDirectiveWorkload");
        bench::BindExport(Module, CompareNameCalls, "StandInCompareNameCalls");
        bench::BindExport(Module, DirectiveCompareCalls, "StandInDirectiveCompareCalls");
        bench::BindExport(Module, SymUnitVisits, "StandInSymUnitVisits");
    }
};

}  // namespace

int main()
{
    const std::wstring bin = bench::IdeBin();
    TCompiler host(bench::HostCompilerCopy(L"dcc140-symbols-unpatched.dll"));
    TCompiler patched(bin + L"\\dcc140.dll");
    SetEnvironmentVariableW(L"Brevanto.DisabledPatches", nullptr);
    SymLookupHash::Initialize();
    CompilerCompDirectivesHash::Initialize();
    RunDeferredInstallers();
    if (GetPatchReport(true).find(L"Compiler.") != std::wstring::npos) {
        std::fwprintf(stderr, L"not every hash-table patch applied:\n%ls\n", GetPatchReport(true).c_str());
        return 2;
    }

    // ---- 200,000 symbol look-ups ----
    {
        const int lookups = 200000;
        host.BuildSymbolProject(400, 20000, 11);
        patched.BuildSymbolProject(400, 20000, 11);
        uint32_t hostSum = 0, newSum = 0;
        int runs = 0;
        const LONG hc = host.CompareNameCalls(), nc = patched.CompareNameCalls(), hv = host.SymUnitVisits();
        const TSymLookupStats s0 = GetSymLookupStats();
        bench::Compare(
            "compiler.sym_lookup", lookups, [&] { hostSum = host.RunSymbolLookups(lookups, 30, 20, 5); ++runs; },
            [&] { newSum = patched.RunSymbolLookups(lookups, 30, 20, 5); });
        if (hostSum != newSum) {
            std::fprintf(stderr, "symbol look-ups differ: host %08X, new %08X\n", hostSum, newSum);
            return 1;
        }
        const long long all = static_cast<long long>(lookups) * runs;
        bench::Count("compiler.sym_lookup", "units_searched_per_lookup_x100", static_cast<long long>(host.SymUnitVisits() - hv) * 100 / all);
        bench::Count("compiler.sym_lookup", "host_compare_name_per_lookup_x100", (host.CompareNameCalls() - hc) * 100LL / all);
        bench::Count("compiler.sym_lookup", "new_compare_name_per_lookup_x100", (patched.CompareNameCalls() - nc) * 100LL / all);
        bench::Count("compiler.sym_lookup", "new_tables_built", GetSymLookupStats().TablesBuilt - s0.TablesBuilt);
        host.ClearSymbolProject();
        patched.ClearSymbolProject();
    }

    // ---- 1,000,000 directive look-ups ----
    {
        const int lookups = 1000000;
        uint32_t hostSum = 0, newSum = 0;
        int runs = 0;
        const LONG hc = host.DirectiveCompareCalls(), nc = patched.DirectiveCompareCalls();
        bench::Compare(
            "compiler.find_directive", lookups, [&] { hostSum = host.DirectiveWorkload(lookups, 80, 3); ++runs; },
            [&] { newSum = patched.DirectiveWorkload(lookups, 80, 3); });
        if (hostSum != newSum) {
            std::fprintf(stderr, "directive look-ups differ: host %08X, new %08X\n", hostSum, newSum);
            return 1;
        }
        const long long all = static_cast<long long>(lookups) * runs;
        bench::Count("compiler.find_directive", "host_compares_per_lookup_x100", (host.DirectiveCompareCalls() - hc) * 100LL / all);
        bench::Count("compiler.find_directive", "new_compares_per_lookup_x100", (patched.DirectiveCompareCalls() - nc) * 100LL / all);
    }
    return 0;
}
