// "Compiler.Unit.RdName": the compiler's byte-at-a-time ReadName against the replacement, in one
// process (the entry's first 6 bytes, the ones the redirect covers, switched before each run), over
// 1,000,000 names of 4 to 40 bytes. Count: names, bytes copied.
#include "bench/Bench.h"
#include "bench/BenchModules.h"
#include "delphi/DccUnitRead.h"
#include "delphi/HostCall.h"
#include "patches/compiler/OptimizedUnitRead.h"
#include "registry/PatchRegistry.h"
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

int main()
{
    HMODULE dcc = LoadLibraryW(workbench::IdeModule(L"dcc140.dll").c_str());
    if (!dcc) {
        std::printf("bench rdname: dcc140.dll not found\n");
        return 1;
    }
    using TReadName = void(HOST_REGISTER*)(TDccUnitReader*, char*);
    auto* entry = bench::Export<uint8_t*>(dcc, "StandInReadName");
    uint8_t host[6], patched[6];
    std::memcpy(host, entry, 6);
    OptimizedUnitRead::Initialize();
    RunDeferredInstallers();
    std::memcpy(patched, entry, 6);
    if (patched[0] != 0xE9) {
        std::printf("bench rdname: the patch did not install\n");
        return 1;
    }

    // 100,000 names of 4..40 bytes, read 10 times per run.
    std::mt19937 R(9);
    std::vector<uint8_t> stream;
    long long bytes = 0;
    for (int I = 0; I < 100000; ++I) {
        const uint8_t N = static_cast<uint8_t>(4 + R() % 37);
        stream.push_back(N);
        for (int K = 0; K < N; ++K) stream.push_back(static_cast<uint8_t>('A' + R() % 26));
        bytes += N;
    }
    char dest[kDccNameRoom];
    volatile char sink = 0;
    auto run = [&] {
        auto read = reinterpret_cast<TReadName>(entry);
        for (int K = 0; K < 10; ++K) {
            TDccUnitReader Reader{stream.data(), stream.data() + stream.size()};
            for (int I = 0; I < 100000; ++I) read(&Reader, dest);
            sink = sink + dest[0];
        }
    };
    bench::Compare("Compiler.Unit.RdName", 1000000, [&] { workbench::WriteCode(entry, host, 6); run(); },
                   [&] { workbench::WriteCode(entry, patched, 6); run(); });
    bench::Count("Compiler.Unit.RdName", "names", 1000000);
    bench::Count("Compiler.Unit.RdName", "bytes copied", bytes * 10);
    workbench::WriteCode(entry, patched, 6);
    return 0;
}
