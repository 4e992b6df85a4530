// The linker's generics matching over 256 chains against the $20000 chains of
// "Compiler.Linker.GenericsMatch", in one run: two copies of the stand-in compiler are loaded, one
// left as it is (host) and one patched (new), and both link the same 100,000 generic symbols
// (about 390 per host chain; every name three times among them, in other cases of letters too).
#include "bench/Bench.h"
#include "bench/compiler/StandInCompiler.h"

#include "patches/compiler/CompilerLinkerGenericsMatchOptimization.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct TLinker {
    HMODULE Module = nullptr;
    int (*LinkGenerics)(const char* const*, int, int*);
    LONG (*ChainSteps)();
    LONG (*NameCompares)();

    explicit TLinker(const std::wstring& Path)
    {
        Module = bench::LoadOrExit(Path);
        bench::BindExport(Module, LinkGenerics, "StandInLinkGenerics");
        bench::BindExport(Module, ChainSteps, "StandInLinkerChainSteps");
        bench::BindExport(Module, NameCompares, "StandInLinkerNameCompares");
    }
};

}  // namespace

int main()
{
    const std::wstring bin = bench::IdeBin();
    TLinker host(bench::HostCompilerCopy(L"dcc140-generics-unpatched.dll"));
    TLinker patched(bin + L"\\dcc140.dll");
    SetEnvironmentVariableW(L"Brevanto.DisabledPatches", nullptr);
    CompilerLinkerGenericsMatchOptimization::InstallGenericsMatch(patched.Module);
    if (GetPatchReport(true).find(L"Compiler.Linker.GenericsMatch") != std::wstring::npos) {
        std::fwprintf(stderr, L"the generics patch did not apply:\n%ls\n", GetPatchReport(true).c_str());
        return 2;
    }

    const int count = 100000;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char name[80];
        const int k = (i * 7919) % (count / 3);
        std::snprintf(name, sizeof name, i % 3 == 2 ? "system.generics.collections.tlist<unit%d.titem>.add"
                                                    : "System.Generics.Collections.TList<Unit%d.TItem>.Add", k);
        names.push_back(name);
    }
    std::vector<const char*> p;
    for (const auto& n : names) p.push_back(n.c_str());
    std::vector<int> hostMatch(names.size()), newMatch(names.size());
    int runs = 0;
    const LONG hs = host.ChainSteps(), ns = patched.ChainSteps(), hc = host.NameCompares(), nc = patched.NameCompares();
    bench::Compare(
        "linker.generics_match", count, [&] { host.LinkGenerics(p.data(), count, hostMatch.data()); ++runs; },
        [&] { patched.LinkGenerics(p.data(), count, newMatch.data()); });
    if (hostMatch != newMatch) {
        std::fprintf(stderr, "generics matches differ between host and patched linker\n");
        return 1;
    }
    const long long selects = 2LL * count * runs;  // each symbol selected, then looked up again
    bench::Count("linker.generics_match", "host_chain_steps_per_select_x100", (host.ChainSteps() - hs) * 100LL / selects);
    bench::Count("linker.generics_match", "new_chain_steps_per_select_x100", (patched.ChainSteps() - ns) * 100LL / selects);
    bench::Count("linker.generics_match", "host_name_compares_per_symbol", (host.NameCompares() - hc) / (1LL * count * runs));
    bench::Count("linker.generics_match", "new_name_compares_per_symbol_x100", (patched.NameCompares() - nc) * 100LL / (1LL * count * runs));
    return 0;
}
