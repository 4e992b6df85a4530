// "Compiler.FileNameStringFunctions": the compiler's four file-name routines against the plain
// loops, in one process (each entry's first bytes switched before each run), over 1,000,000
// operations on unit paths of realistic depth. Count: operations, bytes scanned.
#include "bench/Bench.h"
#include "bench/BenchModules.h"
#include "bench/EntrySwap.h"
#include "delphi/HostCall.h"
#include "patches/compiler/CompilerFileNameStrFunctions.h"
#include "registry/PatchRegistry.h"
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

int main()
{
    HMODULE dcc = LoadLibraryW(workbench::IdeModule(L"dcc140.dll").c_str());
    if (!dcc) {
        std::printf("bench filenames: dcc140.dll not found\n");
        return 1;
    }
    using TLenProc = int32_t(HOST_REGISTER*)(const char*, int32_t);
    using TStartProc = char*(HOST_REGISTER*)(char*);
    using TCopyProc = char*(HOST_REGISTER*)(const char*, char*);
    auto ext = bench::Export<TLenProc>(dcc, "StandInExtensionPosition");
    auto path = bench::Export<TLenProc>(dcc, "StandInPathLength");
    auto start = bench::Export<TStartProc>(dcc, "StandInExtensionStart");
    auto copy = bench::Export<TCopyProc>(dcc, "StandInPathCopy");
    bench::TEntrySwap entries({reinterpret_cast<void*>(ext), reinterpret_cast<void*>(path), reinterpret_cast<void*>(start),
                               reinterpret_cast<void*>(copy)});
    CompilerFileNameStrFunctions::Initialize();
    RunDeferredInstallers();
    if (!entries.TakePatched()) {
        std::printf("bench filenames: the patch did not install\n");
        return 1;
    }

    // 1,000 paths like C:\Projects\Group7\Source\Sub3\Unit123.pas.
    std::mt19937 R(7);
    std::vector<std::string> names;
    long long bytes = 0;
    for (int I = 0; I < 1000; ++I) {
        std::string S = "C:\\Projects\\Group" + std::to_string(R() % 20);
        for (unsigned D = R() % 4; D > 0; --D) S += "\\Sub" + std::to_string(R() % 10);
        S += "\\Unit" + std::to_string(I) + (I % 3 ? ".pas" : ".dcu");
        names.push_back(S);
        bytes += static_cast<long long>(S.size());
    }
    std::vector<char> buf(1024);
    volatile int32_t sink = 0;
    auto run = [&] {
        for (int K = 0; K < 250; ++K)
            for (std::string& N : names) {
                const int32_t L = static_cast<int32_t>(N.size());
                sink = sink + ext(N.data(), L) + path(N.data(), L);
                sink = sink + static_cast<int32_t>(start(N.data()) - N.data());
                copy(N.data(), buf.data());
            }
    };
    bench::Compare("Compiler.FileNameStringFunctions", 1000000, [&] { entries.UseHost(); run(); },
                   [&] { entries.UsePatched(); run(); });
    bench::Count("Compiler.FileNameStringFunctions", "operations", 1000000);
    bench::Count("Compiler.FileNameStringFunctions", "path bytes", bytes * 250);
    return 0;
}
