// "Compiler.Memory.Shrink": the compiler's pool shrink, which walks the pool's blocks from the first,
// against the replacement, which takes the last block when the cut lies inside it, in one process
// (the entry's first 5 bytes, the ones the redirect covers, switched before each run). A pool of
// 2,000 blocks cut 10,000 times to places inside its last block. Count: blocks walked.
#include "bench/Bench.h"
#include "bench/BenchModules.h"
#include "delphi/DccStructs.h"
#include "patches/compiler/CompilerShrinkUnitMemory.h"
#include "registry/PatchRegistry.h"
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

int main()
{
    HMODULE dcc = LoadLibraryW(workbench::IdeModule(L"dcc140.dll").c_str());
    if (!dcc) {
        std::printf("bench shrink: dcc140.dll not found\n");
        return 1;
    }
    auto memoryRoutine = bench::Export<void* (*)(const char*)>(dcc, "StandInMemoryRoutine");
    auto newPool = bench::Export<TDccPool* (*)()>(dcc, "StandInNewPool");
    auto poolAlloc = bench::Export<void* (*)(TDccPool*, uint32_t)>(dcc, "StandInPoolAlloc");
    auto shrink = bench::Export<void (*)(TDccPool*, int32_t)>(dcc, "StandInShrinkPool");
    auto* entry = static_cast<uint8_t*>(memoryRoutine("ShrinkPool"));
    uint8_t host[5], patched[5];
    std::memcpy(host, entry, 5);
    CompilerShrinkUnitMemory::Initialize();
    RunDeferredInstallers();
    std::memcpy(patched, entry, 5);
    if (patched[0] != 0xE9) {
        std::printf("bench shrink: the patch did not install\n");
        return 1;
    }

    constexpr int kBlocks = 2000, kCuts = 10000;
    TDccPool* pool = newPool();
    for (int i = 0; i < kBlocks; ++i) poolAlloc(pool, 0x4000);
    int walked = 0;
    for (TDccBlock* b = pool->FirstBlock; b != pool->LastBlock; b = b->Next) ++walked;
    const uint32_t base = pool->BaseOffset, last = pool->LastBlock->Size;
    auto run = [&] {
        for (int i = 0; i < kCuts; ++i) shrink(pool, static_cast<int32_t>(base + 1 + static_cast<uint32_t>(i) % (last - 1)));
    };
    bench::Compare("Compiler.Memory.Shrink", kBlocks, [&] { workbench::WriteCode(entry, host, 5); run(); },
                   [&] { workbench::WriteCode(entry, patched, 5); run(); });
    bench::Count("Compiler.Memory.Shrink", "cuts", kCuts);
    bench::Count("Compiler.Memory.Shrink", "blocks walked per cut host", walked);
    bench::Count("Compiler.Memory.Shrink", "blocks walked per cut new", 0);
    workbench::WriteCode(entry, patched, 5);
    return 0;
}
