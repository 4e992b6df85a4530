// "Compiler.PrefetchToken" and "Compiler.StrLenCalls": the compiler's token prefetch with a heap block
// per saved token against the pool, and its token text copy with strlen against the held length,
// in one process (the redirected call instructions switched before each run). 1,000,000 token
// allocations and releases (one prefetch per token of a 10,000-token source, 100 times) and
// 1,000,000 text copies. Count: heap allocations, pool blocks made, free-list compares, strlen calls.
#include "bench/Bench.h"
#include "bench/BenchModules.h"
#include "delphi/DccTokens.h"
#include "patches/compiler/PrefetchTokenOptimization.h"
#include "registry/PatchRegistry.h"
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The 5-byte call instructions of one patch, as the host has them and as patched.
struct TCalls {
    std::vector<uint8_t*> At;
    std::vector<std::vector<uint8_t>> Host, Patched;
    void Add(uint8_t* Call)
    {
        At.push_back(Call);
        Host.emplace_back(Call, Call + 5);
    }
    void Took()
    {
        for (uint8_t* Call : At) Patched.emplace_back(Call, Call + 5);
    }
    void Write(bool AsPatched)
    {
        for (size_t I = 0; I < At.size(); ++I) workbench::WriteCode(At[I], (AsPatched ? Patched : Host)[I].data(), 5);
    }
};

}  // namespace

int main()
{
    HMODULE dcc = LoadLibraryW(workbench::IdeModule(L"dcc140.dll").c_str());
    if (!dcc) {
        std::printf("bench prefetch: dcc140.dll not found\n");
        return 1;
    }
    auto routine = [&](const char* Name) { return bench::Export<uint8_t*>(dcc, Name); };
    TCalls pool, strlens;
    pool.Add(routine("StandInTokenSaveState") + 22);
    pool.Add(routine("StandInTokenRestoreState") + 15);
    strlens.Add(routine("StandInTokenSaveState") + 11);
    strlens.Add(routine("StandInTokenCopyText") + 15);
    PrefetchTokenOptimization::Initialize();
    RunDeferredInstallers();
    pool.Took();
    strlens.Took();
    if (pool.Host == pool.Patched || strlens.Host == strlens.Patched) {
        std::printf("bench prefetch: the patches did not install\n");
        return 1;
    }

    // 10,000 tokens: identifiers of 1 to 40 letters, numbers, symbols and a string literal now and then.
    std::mt19937 R(21);
    std::string source;
    for (int I = 0; I < 10000; ++I) {
        switch (R() % 8) {
        case 0: source += std::to_string(R() % 100000); break;
        case 1: source += "+"; break;
        case 2: source += "'it''s " + std::string(R() % 30, 'q') + "'"; break;
        default: {
            const int N = 1 + R() % 40;
            for (int K = 0; K < N; ++K) source += static_cast<char>('a' + R() % 26);
        }
        }
        source += I % 12 == 11 ? "\n" : " ";
    }
    auto setSource = bench::Export<void (*)(const char*)>(dcc, "StandInSetTokenSource");
    auto prefetch = bench::Export<uint32_t (*)(int32_t)>(dcc, "StandInPrefetchToken");
    auto next = bench::Export<uint32_t (*)()>(dcc, "StandInNextToken");
    auto text = bench::Export<uint32_t (*)(char*, int32_t)>(dcc, "StandInTokenText");
    auto heapAllocs = bench::Export<LONG (*)()>(dcc, "StandInTokenHeapAllocs");
    volatile uint32_t sink = 0;
    auto prefetchRun = [&] {
        for (int Pass = 0; Pass < 100; ++Pass) {
            setSource(source.c_str());
            for (int I = 0; I < 10000; ++I) {
                sink = sink + prefetch(0);
                next();
            }
        }
    };
    char dest[256];
    auto copyRun = [&] {
        for (int Pass = 0; Pass < 100; ++Pass) {
            setSource(source.c_str());
            for (int I = 0; I < 10000; ++I) {
                sink = sink + text(dest, sizeof dest);
                next();
            }
        }
    };

    strlens.Write(false);
    const LONG hostAllocs = heapAllocs();
    pool.Write(false);
    prefetchRun();
    const LONG hostPerRun = heapAllocs() - hostAllocs;
    const auto& tokenPool = PrefetchTokenOptimization::TokenPool();
    pool.Write(true);
    const uint64_t comparesBefore = tokenPool.Compares();
    prefetchRun();
    const uint64_t compares = tokenPool.Compares() - comparesBefore;
    bench::Compare("Compiler.PrefetchToken", 1000000, [&] { pool.Write(false); prefetchRun(); },
                   [&] { pool.Write(true); prefetchRun(); });
    bench::Count("Compiler.PrefetchToken", "token allocations and releases", 1000000);
    bench::Count("Compiler.PrefetchToken", "host heap allocations", hostPerRun);
    bench::Count("Compiler.PrefetchToken", "pool blocks made", static_cast<int64_t>(tokenPool.BlocksMade()));
    bench::Count("Compiler.PrefetchToken", "pool free-list compares", static_cast<int64_t>(compares));

    auto strlenCalls = bench::Export<unsigned (*)()>(dcc, "StandInStrLenCalls");
    unsigned before = strlenCalls();
    strlens.Write(false);
    copyRun();
    const unsigned hostStrLens = strlenCalls() - before;
    before = strlenCalls();
    strlens.Write(true);
    copyRun();
    const unsigned newStrLens = strlenCalls() - before;
    bench::Compare("Compiler.StrLenCalls", 1000000, [&] { strlens.Write(false); copyRun(); },
                   [&] { strlens.Write(true); copyRun(); });
    bench::Count("Compiler.StrLenCalls", "text copies", 1000000);
    bench::Count("Compiler.StrLenCalls", "host strlen calls", hostStrLens);
    bench::Count("Compiler.StrLenCalls", "patched strlen calls (rewritten texts)", newStrLens);
    pool.Write(true);
    strlens.Write(true);
    return 0;
}
