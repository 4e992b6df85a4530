// The compiler's file search against the directory cache, in one run: an unpatched copy of the
// stand-in compiler (host) and the loaded one with "Compiler.FileSearchCache",
// "Compiler.KibitzGetValidSymbols" and "Compiler.DirectorySearch" (new), on the same tree.
//
// Tree (made once in the temporary folder and reused): 40 directories of 2,000 files, 1,500 unit
// names (10 % missing, 25 % of the others in the last 10 directories), kinds 1 and 5 both the 40
// directories, 3 includes per unit in 5 include directories on kind 3. Cases: a first build (a .dcu
// and a .pas search per unit, then its includes), a build after SetCompState, and 20 code-insight
// requests of a twentieth of the units each without it. Counts per side: the Windows file-system calls of every
// module involved (both compilers, the IDE's callbacks, this program with the plug-in's code),
// through their import cells, and the stand-in's own existence checks and callback calls.
#include "bench/Bench.h"
#include "bench/compiler/StandInCompiler.h"
#include "standin/kit/CompilerSearch.h"

#include "delphi/ToolsApi.h"
#include "engine/ImportHooking.h"
#include "patches/compiler/ChangeDirectoryNotify.h"
#include "patches/compiler/CompilerFileChecks.h"
#include "patches/compiler/CompilerFileSearch.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kDirs = 40, kFilesPerDir = 2000, kUnits = 1500, kIncludeDirs = 5;

struct TCompiler : workbench::TCompilerSearch {
    LONG (*OwnChecks)() = nullptr;
    void (*ResetOwnChecks)() = nullptr;
    LONG (*Searches)() = nullptr;
    void (*ResetSearches)() = nullptr;

    explicit TCompiler(const std::wstring& Path)
    {
        if (!Bind(bench::LoadOrExit(Path))) {
            std::fprintf(stderr, "a search entry is missing\n");
            std::exit(2);
        }
        bench::BindExport(Module, OwnChecks, "StandInOwnFileChecks");
        bench::BindExport(Module, ResetOwnChecks, "StandInResetOwnFileChecks");
        bench::BindExport(Module, Searches, "StandInFileSearchCalls");
        bench::BindExport(Module, ResetSearches, "StandInResetFileSearchCalls");
    }
};

// ---- File-system calls through the import cells ------------------------------------------------

struct TFsCounts {
    long long AttributeQueries, Enumerations, EntriesFetched, Opens;
};
TFsCounts g_fs{};

// The system's own entries (taken from kernel32, not through this program's import cells, which
// the counters replace).
decltype(&GetFileAttributesExW) g_getAttributesEx = nullptr;
decltype(&GetFileAttributesW) g_getAttributes = nullptr;
decltype(&FindFirstFileExW) g_findFirstEx = nullptr;
decltype(&FindFirstFileW) g_findFirst = nullptr;
decltype(&FindNextFileW) g_findNext = nullptr;
decltype(&CreateFileW) g_createFile = nullptr;

template <typename F>
void System(F& f, const char* Name)
{
    f = reinterpret_cast<F>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), Name));
    if (!f) std::exit(2);
}

void TakeSystemEntries()
{
    System(g_getAttributesEx, "GetFileAttributesExW");
    System(g_getAttributes, "GetFileAttributesW");
    System(g_findFirstEx, "FindFirstFileExW");
    System(g_findFirst, "FindFirstFileW");
    System(g_findNext, "FindNextFileW");
    System(g_createFile, "CreateFileW");
}

BOOL WINAPI CountGetAttributesEx(LPCWSTR Name, GET_FILEEX_INFO_LEVELS Level, LPVOID Info)
{
    ++g_fs.AttributeQueries;
    return g_getAttributesEx(Name, Level, Info);
}
DWORD WINAPI CountGetAttributes(LPCWSTR Name)
{
    ++g_fs.AttributeQueries;
    return g_getAttributes(Name);
}
HANDLE WINAPI CountFindFirstEx(LPCWSTR Name, FINDEX_INFO_LEVELS Level, LPVOID Data, FINDEX_SEARCH_OPS Op, LPVOID Filter,
                               DWORD Flags)
{
    ++g_fs.Enumerations;
    const HANDLE h = g_findFirstEx(Name, Level, Data, Op, Filter, Flags);
    if (h != INVALID_HANDLE_VALUE) ++g_fs.EntriesFetched;
    return h;
}
HANDLE WINAPI CountFindFirst(LPCWSTR Name, LPWIN32_FIND_DATAW Data)
{
    ++g_fs.Enumerations;
    const HANDLE h = g_findFirst(Name, Data);
    if (h != INVALID_HANDLE_VALUE) ++g_fs.EntriesFetched;
    return h;
}
BOOL WINAPI CountFindNext(HANDLE Find, LPWIN32_FIND_DATAW Data)
{
    const BOOL ok = g_findNext(Find, Data);
    if (ok) ++g_fs.EntriesFetched;
    return ok;
}
HANDLE WINAPI CountCreateFile(LPCWSTR Name, DWORD Access, DWORD Share, LPSECURITY_ATTRIBUTES Security, DWORD Creation,
                              DWORD Flags, HANDLE Template)
{
    ++g_fs.Opens;
    return g_createFile(Name, Access, Share, Security, Creation, Flags, Template);
}

void CountFileSystemCalls(HMODULE Module)
{
    const struct {
        const void* Proc;
        const void* Counter;
    } cells[] = {{reinterpret_cast<const void*>(g_getAttributesEx), reinterpret_cast<const void*>(&CountGetAttributesEx)},
                 {reinterpret_cast<const void*>(g_getAttributes), reinterpret_cast<const void*>(&CountGetAttributes)},
                 {reinterpret_cast<const void*>(g_findFirstEx), reinterpret_cast<const void*>(&CountFindFirstEx)},
                 {reinterpret_cast<const void*>(g_findFirst), reinterpret_cast<const void*>(&CountFindFirst)},
                 {reinterpret_cast<const void*>(g_findNext), reinterpret_cast<const void*>(&CountFindNext)},
                 {reinterpret_cast<const void*>(g_createFile), reinterpret_cast<const void*>(&CountCreateFile)}};
    for (const auto& c : cells) ReplaceDllImport(Module, L"kernel32.dll", c.Proc, c.Counter);
}

// ---- The tree ---------------------------------------------------------------------------------------

std::string Utf8(const std::wstring& W)
{
    char b[MAX_PATH * 3];
    WideCharToMultiByte(CP_UTF8, 0, W.c_str(), -1, b, sizeof b, nullptr, nullptr);
    return b;
}

std::string UnitName(int I)
{
    char b[16];
    std::snprintf(b, sizeof b, "U%04d", I);
    return b;
}

// Where unit I lives: -1 missing (every tenth), else one of the 40 directories (a quarter of them in
// the last 10).
int UnitDir(int I)
{
    if (I % 10 == 9) return -1;
    return I % 4 == 3 ? 30 + (I * 7) % 10 : (I * 13) % 30;
}

void Touch(const std::string& Path)
{
    HANDLE h = CreateFileA(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot create %s (%lu)\n", Path.c_str(), GetLastError());
        std::exit(2);
    }
    CloseHandle(h);
}

std::string DirName(const std::string& Root, int D)
{
    char b[16];
    std::snprintf(b, sizeof b, "\\D%02d", D);
    return Root + b;
}
std::string IncludeDir(const std::string& Root, int D) { return Root + "\\I" + std::to_string(D); }

// The tree under the temporary folder, made when its marker is missing.
std::string Tree()
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::string root = Utf8(temp) + "BrevantoFileSearchBench";
    const std::string marker = root + "\\complete-1";
    if (GetFileAttributesA(marker.c_str()) != INVALID_FILE_ATTRIBUTES) return root;
    std::fprintf(stderr, "making the tree in %s\n", root.c_str());
    CreateDirectoryA(root.c_str(), nullptr);
    std::vector<int> files(kDirs, 0);
    for (int d = 0; d < kDirs; ++d) CreateDirectoryA(DirName(root, d).c_str(), nullptr);
    for (int d = 0; d < kIncludeDirs; ++d) CreateDirectoryA(IncludeDir(root, d).c_str(), nullptr);
    for (int i = 0; i < kUnits; ++i) {
        const int d = UnitDir(i);
        if (d < 0) continue;
        for (const char* ext : {".dcu", ".pas"}) Touch(DirName(root, d) + "\\" + UnitName(i) + ext);
        files[d] += 2;
        for (int k = 0; k < 3; ++k)
            Touch(IncludeDir(root, (i + k) % kIncludeDirs) + "\\" + UnitName(i) + "_" + std::to_string(k) + ".inc");
    }
    for (int d = 0; d < kDirs; ++d)
        for (int f = files[d]; f < kFilesPerDir; ++f) Touch(DirName(root, d) + "\\Other" + std::to_string(f) + ".txt");
    Touch(marker);
    return root;
}

// ---- Workloads ----------------------------------------------------------------------------------------

void SetPaths(const TCompiler& C, const std::string& Root)
{
    C.Clear();
    for (int kind : {1, 5})
        for (int d = 0; d < kDirs; ++d) C.Add(kind, DirName(Root, d).c_str());
    for (int d = 0; d < kIncludeDirs; ++d) C.Add(3, IncludeDir(Root, d).c_str());
    C.SetCompState(1);
}

// A build over units First.. (Step apart, Count of them) of Kind; the sum of the answers.
uint64_t Build(const TCompiler& C, int Kind, int First, int Step, int Count, bool Includes)
{
    uint64_t sum = 0;
    char result[260];
    for (int n = 0, i = First; n < Count; ++n, i = (i + Step) % kUnits) {
        const std::string u = UnitName(i);
        sum += C.Search(nullptr, Kind, (u + ".dcu").c_str(), 0, result);
        sum += C.Search(nullptr, Kind, (u + ".pas").c_str(), 0, result);
        if (!Includes) continue;
        for (int k = 0; k < 3; ++k) sum += C.Search(nullptr, 3, (u + "_" + std::to_string(k) + ".inc").c_str(), 0, result);
    }
    return sum;
}

using TCounter = LONG (*)();
using TReset = void (*)();
TCounter g_callbacks = nullptr;
TReset g_resetCallbacks = nullptr;

struct TSideCounts {
    uint64_t Sum;
    TFsCounts Fs;
    LONG CompilerSearches, OwnChecks, Callbacks;
    TFileSearchStats Cache;
};

// One run of a side with every counter reset first; what it counted.
TSideCounts CountedRun(const TCompiler& C, const std::function<uint64_t()>& Run)
{
    g_fs = {};
    C.ResetOwnChecks();
    C.ResetSearches();
    g_resetCallbacks();
    const TFileSearchStats before = GetFileSearchStats();
    TSideCounts r{};
    r.Sum = Run();
    r.Fs = g_fs;
    r.CompilerSearches = C.Searches();
    r.OwnChecks = C.OwnChecks();
    r.Callbacks = g_callbacks();
    const TFileSearchStats after = GetFileSearchStats();
    r.Cache = {after.Listings - before.Listings, after.EntriesListed - before.EntriesListed,
               after.ByNameAnswers - before.ByNameAnswers, after.ResultCacheAnswers - before.ResultCacheAnswers,
               after.PreviousCalls - before.PreviousCalls, after.CompilerCalls - before.CompilerCalls,
               after.Aborts - before.Aborts, after.Rebuilds - before.Rebuilds};
    return r;
}

void PrintCounts(const char* Case, const std::string& Side, const TSideCounts& C)
{
    bench::Count(Case, Side + "-answer-sum", static_cast<int64_t>(C.Sum % 1000000007));
    bench::Count(Case, Side + "-attribute-queries", C.Fs.AttributeQueries);
    bench::Count(Case, Side + "-enumerations", C.Fs.Enumerations);
    bench::Count(Case, Side + "-entries-fetched", C.Fs.EntriesFetched);
    bench::Count(Case, Side + "-opens", C.Fs.Opens);
    bench::Count(Case, Side + "-compiler-searches", C.CompilerSearches);
    bench::Count(Case, Side + "-own-existence-checks", C.OwnChecks);
    bench::Count(Case, Side + "-ide-age-callbacks", C.Callbacks);
    if (Side != "new") return;
    bench::Count(Case, "new-listings", C.Cache.Listings);
    bench::Count(Case, "new-index-answers", C.Cache.ByNameAnswers);
    bench::Count(Case, "new-result-cache-answers", C.Cache.ResultCacheAnswers);
}

}  // namespace

int main()
{
    const std::wstring bin = bench::IdeBin();
    const std::string root = Tree();
    HMODULE core = bench::LoadOrExit(bin + L"\\coreide140.bpl");
    TCompiler patched(bin + L"\\dcc140.dll");
    TCompiler host(bench::HostCompilerCopy(L"dcc140-filesearch-unpatched.dll"));
    int (*installCallbacks)(HMODULE) = nullptr;
    bench::BindExport(core, installCallbacks, "StandInInstallFileCallbacks");
    bench::BindExport(core, g_callbacks, "StandInFileAgeCallbacks");
    bench::BindExport(core, g_resetCallbacks, "StandInResetFileAgeCallbacks");
    installCallbacks(host.Module);
    installCallbacks(patched.Module);
    TakeSystemEntries();
    for (HMODULE m : {host.Module, patched.Module, core, GetModuleHandleW(nullptr)}) CountFileSystemCalls(m);

    SetEnvironmentVariableW(L"Brevanto.DisabledPatches", nullptr);
    BorlandIDEServices = nullptr;
    ChangeDirectoryNotify::Initialize();
    CompilerFileChecks::NoteMainThread();
    CompilerFileChecks::InstallBackgroundCompilerFileExists(patched.Module);
    CompilerFileSearch::Install();
    if (GetPatchReport(true).find(L"Compiler.") != std::wstring::npos) {
        std::fwprintf(stderr, L"not every patch applied:\n%ls\n", GetPatchReport(true).c_str());
        return 2;
    }
    SetCurrentDirectoryA(root.c_str());

    // BREVANTO_BENCH_UNITS: a first part of the unit names only (the host's searches take minutes
    // under Wine on the whole tree).
    int units = kUnits;
    if (const char* n = std::getenv("BREVANTO_BENCH_UNITS")) units = std::max(1, std::min(kUnits, std::atoi(n)));
    auto firstBuild = [&](const TCompiler& C) {
        SetPaths(C, root);
        return Build(C, 1, 0, 1, units, true);
    };
    auto secondBuild = [&](const TCompiler& C) {
        C.SetCompState(2);
        return Build(C, 1, 0, 1, units, true);
    };
    auto insight = [&](const TCompiler& C) {
        uint64_t sum = 0;
        for (int r = 0; r < 20; ++r) sum += Build(C, 5, r * 37, 7, std::max(1, units / 20), r % 4 == 0);
        return sum;
    };
    // One timed run per side and case (the host's file system questions cost seconds under Wine),
    // counted as it runs; the new side's caches stay from the case before, as in the IDE.
    const bench::Options once{0, 1};
    const struct {
        const char* Name;
        std::function<uint64_t(const TCompiler&)> Run;
    } cases[] = {{"FirstBuild", firstBuild}, {"BuildAfterSetCompState", secondBuild}, {"CodeInsight20", insight}};
    for (const auto& c : cases) {
        TSideCounts hostCounts{}, newCounts{};
        bench::Compare(c.Name, units, [&] { hostCounts = CountedRun(host, [&] { return c.Run(host); }); },
                       [&] { newCounts = CountedRun(patched, [&] { return c.Run(patched); }); }, once);
        PrintCounts(c.Name, "host", hostCounts);
        PrintCounts(c.Name, "new", newCounts);
        std::fflush(stdout);
    }
    CompilerFileSearch::Finalize();
    ChangeDirectoryNotify::Finalize();
    return 0;
}
