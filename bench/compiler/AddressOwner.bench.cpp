// The compiler's walks for the pool and the unit that own an address, and for the unit that
// declares a symbol, against the address-owner patches, in one run on the same memory.
//
// compiler.get_unit_of.owner: the stand-in compiler's pools (1,500, one per unit, 4 blocks each) are
// asked by its own PoolOfAddress (a copy of the module that stays unpatched); the index holds the
// same blocks in their 20-byte form. 1,000,000 look-ups, 90% addresses inside a block (anywhere in
// it), 10% addresses of no block (just past a block's end, or 0).
//
// compiler.get_unit_of.lookups and .imports: two copies of the compiler, one unpatched (host) and
// one with "Compiler.GetUnitOf" and "Compiler.GetUnitOf.Imports" installed (new), each with a
// project of 1,500 units in pools of their own (4 blocks each); 250,000 addresses asked through the
// four owner routines (1,000,000 look-ups), then 200,000 imports through the import-symbol routine
// (a quarter of them also through the five unit scans).
#include "bench/Bench.h"
#include "bench/compiler/StandInCompiler.h"

#include "patches/compiler/CompilerMemory.h"
#include "patches/compiler/CompilerOptimizationGetUnitOf.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

struct TCompiler {
    HMODULE Module = nullptr;
    int (*Project)(int, int, int, uint32_t);
    uint32_t (*Lookups)(int, uint32_t);
    uint32_t (*Imports)(int, uint32_t);
    long long (*ImportWalk)(int, uint32_t);

    explicit TCompiler(HMODULE M) : Module(M)
    {
        bench::BindExport(Module, Project, "StandInOwnersProject");
        bench::BindExport(Module, Lookups, "StandInOwnersLookups");
        bench::BindExport(Module, Imports, "StandInOwnersImports");
        bench::BindExport(Module, ImportWalk, "StandInOwnersImportWalk");
    }
};

// The compiler's pool walk against the index over mirrors of the same blocks.
int OwnerCase(HMODULE Host)
{
    TDccPool* (*newPool)();
    void* (*poolAlloc)(TDccPool*, uint32_t);
    TDccPool* (*poolOfAddress)(const void*);
    bench::BindExport(Host, newPool, "StandInNewPool");
    bench::BindExport(Host, poolAlloc, "StandInPoolAlloc");
    bench::BindExport(Host, poolOfAddress, "StandInPoolOfAddress");

    const int units = 1500, blocksPerUnit = 4, lookups = 1000000;
    std::vector<TDccOwnedBlock> mirrors;
    mirrors.reserve(units * blocksPerUnit);
    std::vector<long long> walkSteps;  // blocks the compiler's walk visits to answer each block
    long long step = 0;
    std::vector<TDccPool*> pools;
    for (int u = 0; u < units; ++u) {
        TDccPool* p = newPool();
        pools.push_back(p);
        for (int b = 0; b < blocksPerUnit; ++b) poolAlloc(p, 0x4000);  // a block each
        for (TDccBlock* b = p->FirstBlock; b; b = b->Next) {
            mirrors.push_back(TDccOwnedBlock{{nullptr, b->Size, b->Start}, p, nullptr});
            walkSteps.push_back(++step);
        }
    }
    TBlockIndex index;
    for (auto& m : mirrors) index.Insert(&m);

    std::mt19937 rng(5);
    std::vector<const void*> addresses(lookups);
    long long hostSteps = 0;
    for (auto& a : addresses) {
        const size_t k = rng() % mirrors.size();
        const TDccOwnedBlock& m = mirrors[k];
        if (rng() % 10 == 0) {
            a = rng() % 2 ? nullptr : m.Block.Start + m.Block.Size;
            hostSteps += step;  // a miss walks every block (or ends in one that starts there)
        } else {
            a = m.Block.Start + rng() % m.Block.Size;
            hostSteps += walkSteps[k];
        }
    }

    uintptr_t hostSum = 0, newSum = 0;
    const uint64_t visited0 = index.SlotsVisited();
    int runs = 0;
    bench::Options opts;
    opts.warmup = 0;
    opts.rounds = 3;  // the walk takes seconds per run
    bench::Compare(
        "compiler.get_unit_of.owner", lookups,
        [&] {
            hostSum = 0;
            for (const void* a : addresses) hostSum += reinterpret_cast<uintptr_t>(poolOfAddress(a));
        },
        [&] {
            newSum = 0;
            for (const void* a : addresses) newSum += reinterpret_cast<uintptr_t>(index.PoolOf(a));
            ++runs;
        },
        opts);
    if (hostSum != newSum) {
        std::fprintf(stderr, "owner look-ups differ: host %08lX, new %08lX\n", static_cast<unsigned long>(hostSum),
                     static_cast<unsigned long>(newSum));
        return 1;
    }
    bench::Count("compiler.get_unit_of.owner", "blocks", static_cast<long long>(mirrors.size()));
    bench::Count("compiler.get_unit_of.owner", "host_blocks_visited_per_lookup", hostSteps / lookups);
    bench::Count("compiler.get_unit_of.owner", "new_slots_visited_per_lookup_x100",
                 static_cast<long long>((index.SlotsVisited() - visited0) * 100 / (static_cast<uint64_t>(lookups) * runs)));
    void (*releasePool)(TDccPool*);
    bench::BindExport(Host, releasePool, "StandInReleasePool");
    for (TDccPool* p : pools) releasePool(p);
    return 0;
}

}  // namespace

int main()
{
    TCompiler host(bench::LoadOrExit(bench::HostCompilerCopy(L"dcc140-owners-unpatched.dll")));
    if (int rc = OwnerCase(host.Module)) return rc;

    TCompiler patched(bench::LoadOrExit(bench::IdeBin() + L"\\dcc140.dll"));
    SetEnvironmentVariableW(L"Brevanto.DisabledPatches", nullptr);
    CompilerOptimizationGetUnitOf::Initialize();
    RunDeferredInstallers();
    if (GetPatchReport(true).find(L"Compiler.GetUnitOf") != std::wstring::npos) {
        std::fwprintf(stderr, L"the address-owner patches did not apply:\n%ls\n", GetPatchReport(true).c_str());
        return 2;
    }

    const int units = 1500, lookups = 250000, imports = 200000;
    host.Project(units, 4, 12, 3);
    patched.Project(units, 4, 12, 3);
    const TBlockIndex* index = GetUnitOfBlockIndex();
    bench::Options once;
    once.warmup = 0;
    once.rounds = 1;  // the walks take many seconds per run

    uint32_t hostSum = 0, newSum = 0;
    uint64_t visited0 = index->SlotsVisited();
    bench::Compare(
        "compiler.get_unit_of.lookups", lookups * 4LL, [&] { hostSum = host.Lookups(lookups, 8); },
        [&] { newSum = patched.Lookups(lookups, 8); }, once);
    if (hostSum != newSum) {
        std::fprintf(stderr, "owner look-ups differ: host %08X, new %08X\n", hostSum, newSum);
        return 1;
    }
    bench::Count("compiler.get_unit_of.lookups", "blocks", static_cast<long long>(index->Count()));
    bench::Count("compiler.get_unit_of.lookups", "new_slots_visited_per_lookup_x100",
                 static_cast<long long>((index->SlotsVisited() - visited0) * 100 / (lookups * 4ULL)));

    visited0 = index->SlotsVisited();
    bench::Compare(
        "compiler.get_unit_of.imports", imports, [&] { hostSum = host.Imports(imports, 9); },
        [&] { newSum = patched.Imports(imports, 9); }, once);
    if (hostSum != newSum) {
        std::fprintf(stderr, "imports differ: host %08X, new %08X\n", hostSum, newSum);
        return 1;
    }
    bench::Count("compiler.get_unit_of.imports", "units", units);
    bench::Count("compiler.get_unit_of.imports", "host_units_walked_per_import", host.ImportWalk(imports, 9) / imports);
    bench::Count("compiler.get_unit_of.imports", "new_slots_visited_per_import_x100",
                 static_cast<long long>((index->SlotsVisited() - visited0) * 100 / (imports * 1ULL)));
    return 0;
}
