// The compiler's package look-ups against the package indexes, in one run: two copies of the
// stand-in compiler are loaded, one left as it is (host) and one patched by
// CompilerPackageLookupOptimization (new), and both get the same work.
//
// Case: 200 packages of 60 units (every 25th unusable, every 40th filled later, a few units in two
// packages), 100,000 contains look-ups (70% units no package holds, the rest in another letter
// case; every 16th also the search elsewhere) and 20,000 look-ups by name (20% unknown, some with a
// leading "."; every 4th also the usable search), with packages appended, flagged, filled and
// removed on the way, then a clear and a reload.
#include "bench/Bench.h"
#include "bench/compiler/StandInCompiler.h"

#include "patches/compiler/CompilerPackageLookupOptimization.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

struct TCompiler {
    HMODULE Module = nullptr;
    uint32_t (*Workload)(int, int, int, int, uint32_t);
    LONG (*PackageNameCompares)();
    void (*ResetPackageNameCompares)();
    LONG (*CompareNameCalls)();
    void (*ResetCompareNameCalls)();

    explicit TCompiler(const std::wstring& Path)
    {
        Module = bench::LoadOrExit(Path);
        bench::BindExport(Module, Workload, "StandInPackageWorkload");
        bench::BindExport(Module, PackageNameCompares, "StandInPackageNameCompares");
        bench::BindExport(Module, ResetPackageNameCompares, "StandInResetPackageNameCompares");
        bench::BindExport(Module, CompareNameCalls, "StandInCompareNameCalls");
        bench::BindExport(Module, ResetCompareNameCalls, "StandInResetCompareNameCalls");
    }
    // Both comparisons of a run (the counters wrap past 2^31 as LONGs).
    long long Run(int Packages, int Units, int Contains, int Names, uint32_t& Sum)
    {
        ResetPackageNameCompares();
        ResetCompareNameCalls();
        Sum = Workload(Packages, Units, Contains, Names, 3);
        return static_cast<long long>(static_cast<uint32_t>(PackageNameCompares())) +
               static_cast<uint32_t>(CompareNameCalls());
    }
};

}  // namespace

int main()
{
    const std::wstring bin = bench::IdeBin();
    TCompiler host(bench::HostCompilerCopy(L"dcc140-packages-unpatched.dll"));
    TCompiler patched(bin + L"\\dcc140.dll");
    SetEnvironmentVariableW(L"Brevanto.DisabledPatches", nullptr);
    CompilerPackageLookupOptimization::Initialize();
    RunDeferredInstallers();
    if (GetPatchReport(true).find(L"Compiler.FindPackage") != std::wstring::npos) {
        std::fwprintf(stderr, L"the package patch did not apply:\n%ls\n", GetPatchReport(true).c_str());
        return 2;
    }

    const int packages = 200, units = 60;
    // Contains look-ups and look-ups by name measured apart; "mixed" as the compiler meets them.
    struct TCase {
        const char* Name;
        int Contains, Names;
    } cases[] = {{"compiler.find_containing_package", 100000, 0},
                 {"compiler.find_package", 0, 20000},
                 {"compiler.find_package_mixed", 100000, 20000}};
    for (const TCase& c : cases) {
        uint32_t hostSum = 0, newSum = 0;
        long long hostCompares = 0, newCompares = 0;
        int runs = 0;
        const TPackageLookupStats s0 = GetPackageLookupStats();
        bench::Options few;
        few.warmup = 0;
        few.rounds = 3;  // the host side takes seconds per run
        bench::Compare(
            c.Name, c.Contains + c.Names,
            [&] {
                hostCompares += host.Run(packages, units, c.Contains, c.Names, hostSum);
                ++runs;
            },
            [&] { newCompares += patched.Run(packages, units, c.Contains, c.Names, newSum); }, few);
        if (hostSum != newSum) {
            std::fprintf(stderr, "%s: look-ups differ: host %08X, new %08X\n", c.Name, hostSum, newSum);
            return 1;
        }
        const TPackageLookupStats s1 = GetPackageLookupStats();
        const long long all = static_cast<long long>(c.Contains + c.Names) * runs;
        bench::Count(c.Name, "packages", packages);
        bench::Count(c.Name, "units_per_package", units);
        bench::Count(c.Name, "host_name_compares_per_lookup", hostCompares / all);
        bench::Count(c.Name, "new_name_compares_per_lookup_x100", newCompares * 100 / all);
        bench::Count(c.Name, "new_items_visited_per_lookup_x100", (s1.ItemsVisited - s0.ItemsVisited) * 100 / all);
        bench::Count(c.Name, "new_indexes_built", (s1.IndexesBuilt - s0.IndexesBuilt) / runs);
        bench::Count(c.Name, "new_packages_indexed", (s1.PackagesIndexed - s0.PackagesIndexed) / runs);
        bench::Count(c.Name, "new_compiler_searches", (s1.CompilerSearches - s0.CompilerSearches) / runs);
    }
    return 0;
}
