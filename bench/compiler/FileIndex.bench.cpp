// The debug-information writer's file look-up against the file-table index, in one run: two copies
// of the stand-in compiler are loaded, one left as it is (host) and one patched by
// CompilerDbgGetFileIndexOptimization (new), and both get the same work.
//
// Case: a table of 3,000 source files (base names shared by up to four of 40 folders), 500,000
// look-ups: 70% names of the table in another letter case, 29% a known base name in another folder
// (the longest suffix answers), 1% new files, which the compiler appends.
#include "bench/Bench.h"
#include "bench/compiler/StandInCompiler.h"

#include "patches/compiler/CompilerDbgGetFileIndexOptimization.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

struct TCompiler {
    HMODULE Module = nullptr;
    uint32_t (*Workload)(int, int, uint32_t);
    LONG (*FileNameCompares)();
    void (*ResetFileNameCompares)();
    LONG (*FileIndexScans)();

    explicit TCompiler(const std::wstring& Path)
    {
        Module = bench::LoadOrExit(Path);
        bench::BindExport(Module, Workload, "StandInFileIndexWorkload");
        bench::BindExport(Module, FileNameCompares, "StandInFileNameCompares");
        bench::BindExport(Module, ResetFileNameCompares, "StandInResetFileNameCompares");
        bench::BindExport(Module, FileIndexScans, "StandInFileIndexScans");
    }
};

}  // namespace

int main()
{
    const std::wstring bin = bench::IdeBin();
    TCompiler host(bench::HostCompilerCopy(L"dcc140-fileindex-unpatched.dll"));
    TCompiler patched(bin + L"\\dcc140.dll");
    SetEnvironmentVariableW(L"Brevanto.DisabledPatches", nullptr);
    CompilerDbgGetFileIndexOptimization::Initialize();
    RunDeferredInstallers();
    if (GetPatchReport(true).find(L"Compiler.DbkGetFileIndex") != std::wstring::npos) {
        std::fwprintf(stderr, L"the file-index patch did not apply:\n%ls\n", GetPatchReport(true).c_str());
        return 2;
    }

    const int files = 3000, lookups = 500000;
    uint32_t hostSum = 0, newSum = 0;
    int runs = 0;
    // The host's compares run into billions: read and reset per run.
    long long hostCompares = 0, newCompares = 0;
    const LONG ns = patched.FileIndexScans();
    const TFileIndexStats s0 = GetFileIndexStats();
    bench::Options once;
    once.warmup = 0;
    once.rounds = 3;  // the host side takes seconds per run
    bench::Compare(
        "compiler.dbk_get_file_index", lookups, [&] {
            host.ResetFileNameCompares();
            hostSum = host.Workload(files, lookups, 9);
            hostCompares += static_cast<uint32_t>(host.FileNameCompares());  // wraps past 2^31 as a LONG
            ++runs;
        },
        [&] {
            patched.ResetFileNameCompares();
            newSum = patched.Workload(files, lookups, 9);
            newCompares += static_cast<uint32_t>(patched.FileNameCompares());
        },
        once);
    if (hostSum != newSum) {
        std::fprintf(stderr, "file-index look-ups differ: host %08X, new %08X\n", hostSum, newSum);
        return 1;
    }
    const long long all = static_cast<long long>(lookups) * runs;
    bench::Count("compiler.dbk_get_file_index", "files", files);
    bench::Count("compiler.dbk_get_file_index", "host_name_compares_per_lookup", hostCompares / all);
    bench::Count("compiler.dbk_get_file_index", "new_name_compares_per_lookup_x100",
                 newCompares * 100LL / all);
    bench::Count("compiler.dbk_get_file_index", "new_items_visited_per_lookup_x100",
                 (GetFileIndexStats().ItemsVisited - s0.ItemsVisited) * 100 / all);
    bench::Count("compiler.dbk_get_file_index", "new_compiler_calls", (patched.FileIndexScans() - ns) / runs);
    bench::Count("compiler.dbk_get_file_index", "new_indexes_built", (GetFileIndexStats().IndexesBuilt - s0.IndexesBuilt) / runs);
    return 0;
}
