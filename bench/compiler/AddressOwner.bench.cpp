// The compiler's walk for the pool that owns an address against the address-owner index, in one
// run on the same memory: the stand-in compiler's pools (1,500, one per unit, 4 blocks each) are
// asked by its own PoolOfAddress, the index holds the same blocks in their 20-byte form.
//
// Case: 1,000,000 look-ups, 90% addresses inside a block (anywhere in it), 10% addresses of no
// block (just past a block's end, or 0).
#include "bench/Bench.h"
#include "bench/compiler/StandInCompiler.h"

#include "patches/compiler/CompilerMemory.h"

#include <windows.h>

#include <cstdio>
#include <random>
#include <vector>

int main()
{
    HMODULE dcc = bench::LoadOrExit(bench::IdeBin() + L"\\dcc140.dll");
    TDccPool* (*newPool)();
    void* (*poolAlloc)(TDccPool*, uint32_t);
    TDccPool* (*poolOfAddress)(const void*);
    bench::BindExport(dcc, newPool, "StandInNewPool");
    bench::BindExport(dcc, poolAlloc, "StandInPoolAlloc");
    bench::BindExport(dcc, poolOfAddress, "StandInPoolOfAddress");

    const int units = 1500, blocksPerUnit = 4, lookups = 1000000;
    std::vector<TDccOwnedBlock> mirrors;
    mirrors.reserve(units * blocksPerUnit);
    std::vector<long long> walkSteps;  // blocks the compiler's walk visits to answer each block
    long long step = 0;
    for (int u = 0; u < units; ++u) {
        TDccPool* p = newPool();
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
    return 0;
}
