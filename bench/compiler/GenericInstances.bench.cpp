// The compiler's linear searches over an owner's generic instances against "Compiler.Generics.Inst",
// in one run: two copies of the stand-in compiler are loaded, one left as it is (host) and one
// patched (new). Each makes lists A and B of 10,000 instances (2,500 generics with four argument
// lists each), then 50,000 instantiations of existing instances are searched in each list.
#include "bench/Bench.h"
#include "bench/compiler/StandInCompiler.h"

#include "patches/compiler/CompilerGenInstantiateOpt.h"
#include "registry/PatchRegistry.h"
#include "standin/dcc140/GenericInstances.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kInstances = 10000, kSearches = 50000, kGenerics = kInstances / 4;

struct TCompiler {
    HMODULE Module = nullptr;
    void (*Begin)();
    void (*Run)(const TInstanceOp*, int, int32_t*);
    void (*End)();
    LONG (*Compares)();

    explicit TCompiler(const std::wstring& Path)
    {
        Module = bench::LoadOrExit(Path);
        bench::BindExport(Module, Begin, "StandInInstanceBegin");
        bench::BindExport(Module, Run, "StandInInstanceRun");
        bench::BindExport(Module, End, "StandInInstanceEnd");
        bench::BindExport(Module, Compares, "StandInInstanceCompares");
    }

    void Script(const std::vector<TInstanceOp>& Ops, std::vector<int32_t>& Answers)
    {
        Answers.assign(Ops.size(), 0);
        Run(Ops.data(), static_cast<int>(Ops.size()), Answers.data());
    }
};

}  // namespace

int main()
{
    const std::wstring bin = bench::IdeBin();
    TCompiler host(bench::HostCompilerCopy(L"dcc140-instances-unpatched.dll"));
    TCompiler patched(bin + L"\\dcc140.dll");
    SetEnvironmentVariableW(L"Brevanto.DisabledPatches", nullptr);
    CompilerGenInstantiateOpt::InstallGenericInstances(patched.Module);
    if (GetPatchReport(true).find(L"Compiler.Generics.Inst") != std::wstring::npos) {
        std::fwprintf(stderr, L"the generic instances patch did not apply:\n%ls\n", GetPatchReport(true).c_str());
        return 2;
    }

    // Lists A then B (ids 0.. and kInstances..), generics in an interleaved order.
    std::vector<TInstanceOp> make;
    for (int list = 0; list < 2; ++list)
        for (int i = 0; i < kInstances; ++i)
            make.push_back({list ? InstanceOpFindB : InstanceOpFindA, (i * 7919) % kGenerics, i / kGenerics, i % kInstanceScopes});
    std::vector<TInstanceOp> searches[2];
    uint32_t x = 2027;
    for (int list = 0; list < 2; ++list)
        for (int i = 0; i < kSearches; ++i) {
            x = x * 1103515245u + 12345u;
            const int k = static_cast<int>((x >> 8) % kInstances);
            searches[list].push_back({list ? InstanceOpFindB : InstanceOpFindA, (k * 7919) % kGenerics, k / kGenerics, k % kInstanceScopes});
        }

    std::vector<int32_t> hostAnswers, newAnswers, made;
    host.Begin();
    patched.Begin();
    host.Script(make, made);
    patched.Script(make, made);
    int rc = 0;
    for (int list = 0; list < 2; ++list) {
        const char* name = list ? "compiler.generic_instances_b" : "compiler.generic_instances_a";
        int runs = 0;
        const LONG hc = host.Compares(), nc = patched.Compares();
        bench::Options options;
        options.rounds = 3;
        bench::Compare(
            name, kSearches, [&] { host.Script(searches[list], hostAnswers); ++runs; },
            [&] { patched.Script(searches[list], newAnswers); }, options);
        if (hostAnswers != newAnswers) {
            std::fprintf(stderr, "%s: host and patched searches answer differently\n", name);
            rc = 1;
        }
        long long walked = 0;  // the host loop's elements: up to the found one (ids are list positions)
        for (int32_t id : hostAnswers) walked += id - list * kInstances + 1;
        const long long searched = 1LL * kSearches * runs;
        bench::Count(name, "host_elements_walked_per_search", walked / kSearches);
        bench::Count(name, "host_compares_per_search_x100", (host.Compares() - hc) * 100LL / searched);
        bench::Count(name, "new_compares_per_search_x100", (patched.Compares() - nc) * 100LL / searched);
    }
    host.End();
    patched.End();
    return rc;
}
