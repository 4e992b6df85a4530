// The compiler's file-name comparison, map-file writer and resource-file stream against the patched
// ones, in one run: two copies of the stand-in compiler are loaded, one left as it is (host) and one
// patched (new), and both get the same data.
//
// Cases: 1,000,000 CompareFileName pairs of 20-80-byte unit paths (90 % ASCII); a 5 MB map file in
// 100,000 lines; a 2 MB resource file in 40-byte lines; the age checks of 1,500 units with a source and
// three includes each; the scope walk over chains of 2,000 candidates with 5 % passing. Counts: write
// calls, age queries and name comparisons of each side.
#include "bench/Bench.h"
#include "bench/compiler/StandInCompiler.h"

#include "patches/compiler/CompilerFileChecks.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct TCompiler {
    HMODULE Module = nullptr;
    int (*Compare)(const char*, const char*);
    int (*WriteMap)(const wchar_t*, const char*, int);
    int (*WriteResource)(const char*, const char*, int);
    LONG (*MapWrites)();
    void (*ResetMapWrites)();
    LONG (*StreamWrites)();
    void (*ResetStreamWrites)();
    int (*MakeAgeProject)(const char*, int);
    int (*AgeDecisions)(char*, int);
    void (*ClearAgeProject)();
    LONG (*FileSearches)();
    void (*ResetFileSearches)();
    int (*SymbolSearches)(int, int, int, uint32_t, int*, int);
    LONG (*CompareNames)();
    void (*ResetCompareNames)();

    template <typename F>
    void Bind(F& f, const char* name)
    {
        bench::BindExport(Module, f, name);
    }
    explicit TCompiler(const std::wstring& path)
    {
        Module = bench::LoadOrExit(path);
        Bind(Compare, "StandInCompareFileName");
        Bind(WriteMap, "StandInWriteMapFile");
        Bind(WriteResource, "StandInWriteResourceFile");
        Bind(MapWrites, "StandInMapWriteCalls");
        Bind(ResetMapWrites, "StandInResetMapWriteCalls");
        Bind(StreamWrites, "StandInStreamWriteCalls");
        Bind(ResetStreamWrites, "StandInResetStreamWriteCalls");
        Bind(MakeAgeProject, "StandInMakeAgeProject");
        Bind(AgeDecisions, "StandInAgeDecisions");
        Bind(ClearAgeProject, "StandInClearAgeProject");
        Bind(FileSearches, "StandInFileSearchCalls");
        Bind(ResetFileSearches, "StandInResetFileSearchCalls");
        Bind(SymbolSearches, "StandInSymbolSearches");
        Bind(CompareNames, "StandInCompareNameCalls");
        Bind(ResetCompareNames, "StandInResetCompareNameCalls");
    }
};

uint32_t g_seed = 12345;
uint32_t Next(uint32_t bound)
{
    g_seed = g_seed * 1664525u + 1013904223u;
    return (g_seed >> 8) % bound;
}

// A unit path of 20-80 bytes; one in ten has a non-ASCII letter. The pair's second name is the same
// path in other letter case (equal), or differs in one letter (the typical miss).
std::string UnitPath()
{
    static const char* const dirs[] = {"C:\\Projects\\App\\", "C:\\Lib\\Source\\", "..\\Shared\\Units\\",
                                       "D:\\Components\\Vendor\\Pas\\"};
    std::string s = dirs[Next(4)];
    if (Next(10) == 0) s += "\xC3\x9C";  // "Ü"
    const size_t target = 20 + Next(57);
    while (s.size() + 4 < target) s += static_cast<char>('a' + Next(26));
    return s + ".pas";
}

}  // namespace

int main()
{
    const std::wstring bin = bench::IdeBin();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring hostCopy = bench::HostCompilerCopy(L"dcc140-filechecks-unpatched.dll");
    TCompiler host(hostCopy);
    TCompiler patched(bin + L"\\dcc140.dll");
    SetEnvironmentVariableW(L"Brevanto.DisabledPatches", nullptr);
    CompilerFileChecks::NoteMainThread();
    CompilerFileChecks::InstallCompareFileName(patched.Module);
    CompilerOutputBuffers::InstallMapFileBuffer(patched.Module);
    CompilerOutputBuffers::InstallDrcFileBuffer(patched.Module);
    CompilerFileChecks::InstallSourceOutdated(patched.Module);
    CompilerCheckReordering::InstallSymLookupScope(patched.Module);
    if (GetPatchReport(true).find(L"Compiler.") != std::wstring::npos) {
        std::fwprintf(stderr, L"not every patch applied:\n%ls\n", GetPatchReport(true).c_str());
        return 2;
    }

    // 1,000,000 pairs: 40 % equal in other case, 60 % differing late.
    std::vector<std::string> a, b;
    for (int i = 0; i < 1000000; ++i) {
        std::string p = UnitPath(), q = p;
        for (char& c : q)
            if (c >= 'a' && c <= 'z' && Next(2)) c = static_cast<char>(c - 32);
        if (Next(10) >= 4) q[q.size() - 5] = q[q.size() - 5] == 'z' ? 'y' : 'z';
        a.push_back(std::move(p));
        b.push_back(std::move(q));
    }
    long long sums[2] = {0, 0};
    auto compareAll = [&](TCompiler& c, long long& sum) {
        sum = 0;
        for (size_t i = 0; i < a.size(); ++i) sum += c.Compare(a[i].c_str(), b[i].c_str()) + 1;
    };
    bench::Compare("CompareFileName", static_cast<int64_t>(a.size()), [&] { compareAll(host, sums[0]); },
                   [&] { compareAll(patched, sums[1]); });
    bench::Count("CompareFileName", "answers-equal", sums[0] == sums[1]);

    // 5 MB of map text in 100,000 lines.
    std::string map;
    for (int i = 0; map.size() < 5 * 1024 * 1024; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, " 0001:%08X       Unit%05d.Routine%06d\n", i * 16, i % 1500, i);
        map += line;
    }
    const std::wstring mapPath = std::wstring(temp) + L"brevanto-bench.map";
    auto writeMap = [&](TCompiler& c) { c.WriteMap(mapPath.c_str(), map.data(), static_cast<int>(map.size())); };
    bench::Compare("MapFile", static_cast<int64_t>(map.size()), [&] { writeMap(host); }, [&] { writeMap(patched); });
    host.ResetMapWrites();
    patched.ResetMapWrites();
    writeMap(host);
    writeMap(patched);
    bench::Count("MapFile", "host-writes", host.MapWrites());
    bench::Count("MapFile", "new-writes", patched.MapWrites());

    // 2 MB of resource description in 40-byte lines.
    std::string drc;
    for (int i = 0; drc.size() < 2 * 1024 * 1024; ++i) {
        char line[48];
        std::snprintf(line, sizeof line, "RES_%08d = \"resource text %08d\"\n", i, i * 7);
        drc += line;
    }
    char atemp[MAX_PATH];
    GetTempPathA(MAX_PATH, atemp);
    const std::string drcPath = std::string(atemp) + "brevanto-bench.drc";
    auto writeDrc = [&](TCompiler& c) { c.WriteResource(drcPath.c_str(), drc.data(), static_cast<int>(drc.size())); };
    bench::Compare("ResourceFile", static_cast<int64_t>(drc.size()), [&] { writeDrc(host); }, [&] { writeDrc(patched); });
    host.ResetStreamWrites();
    patched.ResetStreamWrites();
    writeDrc(host);
    writeDrc(patched);
    bench::Count("ResourceFile", "host-writes", host.StreamWrites());
    bench::Count("ResourceFile", "new-writes", patched.StreamWrites());

    // Age checks of 1,500 units (source + 3 includes), each copy on its own tree, all up to date.
    const std::string hostTree = std::string(atemp) + "brevanto-bench-age-host";
    const std::string newTree = std::string(atemp) + "brevanto-bench-age-new";
    CreateDirectoryA(hostTree.c_str(), nullptr);
    CreateDirectoryA(newTree.c_str(), nullptr);
    host.MakeAgeProject(hostTree.c_str(), 1500);
    patched.MakeAgeProject(newTree.c_str(), 1500);
    std::vector<char> decisions(2000);
    auto age = [&](TCompiler& c) { c.AgeDecisions(decisions.data(), static_cast<int>(decisions.size())); };
    bench::Compare("AgeChecks", 1500, [&] { age(host); }, [&] { age(patched); });
    host.ResetFileSearches();
    patched.ResetFileSearches();
    age(host);
    age(patched);
    bench::Count("AgeChecks", "host-age-queries", host.FileSearches());
    bench::Count("AgeChecks", "new-age-queries", patched.FileSearches());
    host.ClearAgeProject();
    patched.ClearAgeProject();
    RemoveDirectoryA(hostTree.c_str());
    RemoveDirectoryA(newTree.c_str());

    // The scope walk: 2,000 candidates per chain, 5 % passing the flag and scope tests, 64 look-ups per
    // chain, 20 chains per round.
    int found[64];
    auto walk = [&](TCompiler& c) {
        for (uint32_t seed = 1; seed <= 20; ++seed) c.SymbolSearches(0, 2000, 5, seed, found, 64);
    };
    bench::Compare("SymLookupScope", 2000, [&] { walk(host); }, [&] { walk(patched); });
    host.ResetCompareNames();
    patched.ResetCompareNames();
    walk(host);
    walk(patched);
    bench::Count("SymLookupScope", "host-name-comparisons", host.CompareNames());
    bench::Count("SymLookupScope", "new-name-comparisons", patched.CompareNames());

    DeleteFileW(mapPath.c_str());
    DeleteFileA(drcPath.c_str());
    FreeLibrary(host.Module);
    DeleteFileW(hostCopy.c_str());
    return 0;
}
