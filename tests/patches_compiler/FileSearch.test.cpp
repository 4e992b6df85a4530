// The directory cache on the stand-in compiler, host against replacement in one process: a copy of
// the compiler stays unpatched, the loaded one gets "Compiler.FileSearchCache",
// "Compiler.KibitzGetValidSymbols" and "Compiler.DirectorySearch", and both search the same tree on
// the file system with the same search paths. With BREVANTO_FSEARCH_CASE set, one anchor is broken
// (or a patch disabled) first instead, one process per case.
#include "patches/compiler/ChangeDirectoryNotify.h"
#include "patches/compiler/CompilerFileChecks.h"
#include "patches/compiler/CompilerFileSearch.h"
#include "patches/compiler/DccFind.h"
#include "patches/compiler/FileSearchTargets.h"

#include "delphi/DccStructs.h"
#include "delphi/HostSeh.h"
#include "delphi/ToolsApi.h"
#include "registry/PatchRegistry.h"
#include "standin/kit/CompilerSearch.h"
#include "standin/kit/StandIn.h"
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

constexpr wchar_t kDcc[] = L"dcc140.dll";
constexpr wchar_t kCore[] = L"coreide140.bpl";
constexpr wchar_t kDelphi[] = L"delphicoreide140.bpl";

// One copy of the compiler, reached through its own exports.
struct TCompiler : workbench::TCompilerSearch {
    intptr_t (*Create)(int, const char*) = nullptr;
    int(__stdcall* Kibitz)(char*, int, int, int) = nullptr;
    TSearchPathEntry** Heads = nullptr;

    void Open(HMODULE M)
    {
        if (!Bind(M)) ADD_FAILURE() << "missing a search entry";
        Create = workbench::Export<intptr_t (*)(int, const char*)>(M, "StandInCreateOutputFile");
        Kibitz = workbench::Export<int(__stdcall*)(char*, int, int, int)>(M, "KibitzGetValidSymbols");
        if (!Create || !Kibitz) ADD_FAILURE() << "missing export";
        TDccModules modules(M);
        TDirectorySearchTargets T{};
        FindDirectorySearchTargets(modules, T);  // read before anything is patched
        Heads = T.ListHeads;
        StandIn<int (*)(HMODULE)>(kCore, "StandInInstallFileCallbacks")(M);
    }
};

TCompiler g_host;  // unpatched copy
TCompiler g_new;   // the loaded compiler, patched
std::string g_root;  // the tree's folder, per process
std::wstring g_folder;

struct TAnswer {
    uint32_t Time;
    std::string Path;  // ASCII letters folded: the replacement may give the spelling on disk
    bool operator==(const TAnswer& O) const { return Time == O.Time && Path == O.Path; }
};
std::ostream& operator<<(std::ostream& S, const TAnswer& A) { return S << A.Time << " '" << A.Path << "'"; }

std::string Fold(std::string S)
{
    for (char& c : S)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return S;
}

// A search with garbage above the kind byte; the bytes after the 260-byte buffer must stay.
TAnswer Ask(const TCompiler& C, const char* Dir, int Kind, const std::string& Name, int Arg = 0)
{
    char result[300];
    std::memset(result, 0x5A, sizeof result);
    const uint32_t time = C.Search(Dir, Kind | 0x3C00, Name.c_str(), Arg, result);
    for (size_t i = 260; i < sizeof result; ++i)
        if (result[i] != 0x5A) ADD_FAILURE() << "result buffer overrun for " << Name;
    if (!std::memchr(result, 0, 260)) ADD_FAILURE() << "result not terminated for " << Name;
    return {time, Fold(result)};
}

std::string Path(const std::string& Rel) { return g_root + "\\" + Rel; }

// A file with a fixed age: 2020-01-01 plus Seconds.
void MakeFile(const std::string& Rel, int Seconds = 0)
{
    wchar_t wide[MAX_PATH];
    MultiByteToWideChar(CP_UTF8, 0, Path(Rel).c_str(), -1, wide, MAX_PATH);
    HANDLE h = CreateFileW(wide, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << Rel;
    StandInSetWriteTime(h, SYSTEMTIME{2020, 1, 0, 1, 10, 0, 0, 0}, Seconds);
    CloseHandle(h);
}
void MakeDir(const std::string& Rel) { CreateDirectoryA(Path(Rel).c_str(), nullptr); }

// Folder and everything in it.
void RemoveTree(const std::wstring& Folder)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((Folder + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = Folder + L"\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(Folder.c_str());
}

struct TSearchPath {
    int Kind;
    std::string Path;
};

// The same search paths for both compilers, set as the IDE does before a build.
void SetPaths(const std::vector<TSearchPath>& Paths)
{
    for (TCompiler* c : {&g_host, &g_new}) {
        c->Clear();
        for (const TSearchPath& p : Paths) c->Add(p.Kind, p.Path.c_str());
        c->SetCompState(1);
    }
}

TFileSearchStats Stats() { return GetFileSearchStats(); }

struct TQuery {
    const char* Dir;  // relative to the tree when it starts with "+"
    int Kind;
    std::string Name;
    int Arg;
};

std::string Resolve(const char* S) { return S && S[0] == '+' ? Path(S + 1) : std::string(S ? S : ""); }

// Both answers of each query, twice (the second round answered by the caches).
void ExpectSameAnswers(const std::vector<TQuery>& Queries)
{
    for (int round = 0; round < 2; ++round)
        for (const TQuery& q : Queries) {
            const std::string dir = Resolve(q.Dir);
            const char* d = q.Dir ? dir.c_str() : nullptr;
            const TAnswer host = Ask(g_host, d, q.Kind, q.Name, q.Arg);
            EXPECT_EQ(Ask(g_new, d, q.Kind, q.Name, q.Arg), host)
                << "round " << round << ": " << (q.Dir ? q.Dir : "nil") << " kind " << q.Kind << " " << q.Name;
        }
}

void EnterTree(const std::string& Rel = "T")
{
    ASSERT_TRUE(SetCurrentDirectoryA(Path(Rel).c_str()));
}

// ---- Broken anchors (one process per case) ------------------------------------------------------

struct TBrokenCase {
    const char* Name;
    const char* Routine;  // nullptr: an export
    const char* Export;
    int Offset;
    uint8_t Value;  // 0: every bit flipped
    const wchar_t* Disabled;
    const char* Search;  // expected states of the three patches
    const char* Kibitz;
    const char* Directory;
};
const TBrokenCase kBroken[] = {
    {"FileSearch", "FileSearch", nullptr, 16, 0, L"", "failed ", "failed ", "applied"},
    {"Kibitz", nullptr, "KibitzGetValidSymbols", 0, 0xCC, L"", "applied", "failed ", "applied"},
    {"AddSearchPath", "AddSearchPath", nullptr, 8, 0, L"", "applied", "applied", "failed "},
    {"ClearSearchPaths", "ClearSearchPaths", nullptr, 13, 0, L"", "applied", "applied", "failed "},
    {"CreateFile2", "CreateOutputFile2", nullptr, 22, 0, L"", "applied", "applied", "failed "},
    {"SetCompState", nullptr, "SetCompState", 0, 0xCC, L"", "applied", "applied", "failed "},
    {"DisabledBackground", nullptr, nullptr, 0, 0, L"Compiler.BackgroundCompilerFileExists", "applied", "applied",
     "failed "},
    {"DisabledSearch", nullptr, nullptr, 0, 0, L"Compiler.FileSearchCache", "", "", "applied"},
};
const TBrokenCase* g_broken = nullptr;

uint8_t* Site(HMODULE M, const char* Routine, const char* Export)
{
    if (Export) return reinterpret_cast<uint8_t*>(GetProcAddress(M, Export));
    auto routine = reinterpret_cast<void* (*)(const char*)>(GetProcAddress(M, "StandInRoutine"));
    return static_cast<uint8_t*>(routine(Routine));
}

// The entries every patch writes over, with what they held before installation.
struct TSites {
    struct TEntry {
        const char* Routine;
        const char* Export;
        const char* Patch;
        std::vector<uint8_t> Before;
    };
    std::vector<TEntry> Entries = {
        {"FileSearch", nullptr, "search", {}},     {nullptr, "KibitzGetValidSymbols", "kibitz", {}},
        {"AddSearchPath", nullptr, "dirs", {}},    {"ClearSearchPaths", nullptr, "dirs", {}},
        {"CreateOutputFile", nullptr, "dirs", {}}, {"CreateOutputFile2", nullptr, "dirs", {}},
        {nullptr, "SetCompState", "dirs", {}}};
    void Take(HMODULE M)
    {
        for (TEntry& e : Entries) {
            const uint8_t* p = Site(M, e.Routine, e.Export);
            e.Before.assign(p, p + 12);
        }
    }
    bool Unchanged(HMODULE M, const char* Patch) const
    {
        for (const TEntry& e : Entries)
            if (std::strcmp(e.Patch, Patch) == 0 && std::memcmp(Site(M, e.Routine, e.Export), e.Before.data(), 12) != 0)
                return false;
        return true;
    }
};
TSites g_sites;
TSites g_hostSites;
TFileExistsProc g_existsBefore = nullptr;

class FileSearchEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        HMODULE dcc = LoadStandIn(kDcc);
        ASSERT_NE(dcc, nullptr);
        ASSERT_NE(LoadStandIn(kCore), nullptr);
        ASSERT_NE(LoadStandIn(kDelphi), nullptr);
        // The unpatched copy, loaded after the original so that its imports are the loaded modules.
        const std::wstring folder = TempFolder((L"FileSearch" + std::to_wstring(GetCurrentProcessId())).c_str());
        g_folder = folder;
        const std::wstring copy = folder + L"\\dcc140host.dll";
        wchar_t original[MAX_PATH];
        GetModuleFileNameW(dcc, original, MAX_PATH);
        ASSERT_TRUE(CopyFileW(original, copy.c_str(), FALSE));
        HMODULE host = LoadLibraryW(copy.c_str());
        ASSERT_NE(host, nullptr);
        g_host.Open(host);
        g_new.Open(dcc);
        char root[MAX_PATH];
        WideCharToMultiByte(CP_UTF8, 0, folder.c_str(), -1, root, MAX_PATH, nullptr, nullptr);
        g_root = root;

        if (const char* name = std::getenv("BREVANTO_FSEARCH_CASE")) {
            for (const TBrokenCase& c : kBroken)
                if (std::strcmp(c.Name, name) == 0) g_broken = &c;
            ASSERT_NE(g_broken, nullptr) << name;
            SetEnvironmentVariableW(L"Brevanto.DisabledPatches", g_broken->Disabled);
        }
        g_sites.Take(dcc);
        g_hostSites.Take(host);
        std::unique_ptr<TBrokenByte> broken;
        if (g_broken && (g_broken->Routine || g_broken->Export)) {
            uint8_t* at = Site(dcc, g_broken->Routine, g_broken->Export) + g_broken->Offset;
            broken = g_broken->Value ? std::make_unique<TBrokenByte>(at, g_broken->Value) : std::make_unique<TBrokenByte>(at);
        }
        BorlandIDEServices = StandIn<void* (*)()>(kCore, "StandInIdeServices")();
        ChangeDirectoryNotify::Initialize();
        CompilerFileChecks::NoteMainThread();
        CompilerFileChecks::InstallBackgroundCompilerFileExists(dcc);
        g_existsBefore = FileExistsProc;
        CompilerFileSearch::Install();
    }
    void TearDown() override
    {
        CompilerFileSearch::Finalize();
        ChangeDirectoryNotify::Finalize();
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        SetCurrentDirectoryW(temp);
        FreeLibrary(g_host.Module);
        RemoveTree(g_folder);
    }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new FileSearchEnvironment);

TEST(FileSearchAnchors, ABrokenAnchorFailsItsPatchAndItsDependantsWithNothingWritten)
{
    if (!g_broken) GTEST_SKIP() << "no broken anchor in this run";
    EXPECT_EQ(PatchState(L"Compiler.FileSearchCache"), g_broken->Search);
    EXPECT_EQ(PatchState(L"Compiler.KibitzGetValidSymbols"), g_broken->Kibitz);
    EXPECT_EQ(PatchState(L"Compiler.DirectorySearch"), g_broken->Directory);
    // The broken byte is back; every entry of a patch that is not applied holds its own bytes.
    const struct {
        const char* State;
        const char* Patch;
    } patches[] = {{g_broken->Search, "search"}, {g_broken->Kibitz, "kibitz"}, {g_broken->Directory, "dirs"}};
    for (const auto& p : patches)
        if (std::strcmp(p.State, "applied") != 0) {
            EXPECT_TRUE(g_sites.Unchanged(g_new.Module, p.Patch)) << p.Patch;
        }
    if (std::strcmp(g_broken->Directory, "applied") != 0) {
        EXPECT_EQ(FileExistsProc, g_existsBefore);
    }
    // What stays unpatched still works as the host does.
    MakeDir("B");
    MakeFile("B\\a.pas", 4);
    SetPaths({{1, Path("B")}});
    EXPECT_EQ(Ask(g_new, nullptr, 1, "a.pas"), Ask(g_host, nullptr, 1, "a.pas"));
    EXPECT_EQ(Ask(g_new, nullptr, 1, "a.pas").Path, Fold(Path("B\\a.pas")));
}

class FileSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (g_broken) GTEST_SKIP() << "broken-anchor run";
    }
};

TEST_F(FileSearch, AllThreeAreApplied)
{
    EXPECT_EQ(PatchState(L"Compiler.FileSearchCache"), "applied");
    EXPECT_EQ(PatchState(L"Compiler.KibitzGetValidSymbols"), "applied");
    EXPECT_EQ(PatchState(L"Compiler.DirectorySearch"), "applied");
    EXPECT_NE(FileExistsProc, g_existsBefore);
    EXPECT_FALSE(g_sites.Unchanged(g_new.Module, "search") || g_sites.Unchanged(g_new.Module, "dirs"));
    EXPECT_TRUE(g_hostSites.Unchanged(g_host.Module, "search") && g_hostSites.Unchanged(g_host.Module, "dirs"));
}

TEST_F(FileSearch, AnswersAsTheHostDoes)
{
    for (const char* d : {"T", "T\\lib", "T\\lib\\sub", "T\\lib2", "T\\inc", "T\\out", "T\\100%", "T\\100%\\x",
                          "T\\%A%", "T\\%A%\\x"})
        MakeDir(d);
    MakeFile("T\\lib\\a.pas", 2);
    MakeFile("T\\lib\\dup.pas", 4);
    MakeFile("T\\lib\\b.dcu", 6);
    MakeFile("T\\lib\\sub\\Foo.pas", 8);
    MakeFile("T\\lib2\\dup.pas", 10);
    MakeFile("T\\lib2\\Foo.pas", 12);
    MakeFile("T\\inc\\same.inc", 14);
    MakeFile("T\\out\\same.inc", 16);
    MakeFile("T\\100%\\x\\pct.pas", 18);
    MakeFile("T\\%A%\\x\\hidden.pas", 20);
    MakeFile("T\\cur.pas", 22);
    EnterTree();
    const std::string lib = Path("T\\lib");
    SetPaths({{1, lib}, {1, lib + "\\"}, {1, "lib"}, {1, "LIB\\"}, {1, Path("T\\lib2")}, {1, Path("T\\100%\\x")},
              {1, Path("T\\%A%\\x")}, {5, Path("T\\lib2")}, {5, lib}, {3, Path("T\\inc")}, {0, Path("T\\out")}});
    const TFileSearchStats before = Stats();
    const std::string n259(259, 'x'), n260(260, 'x'), n261(261, 'x');
    ExpectSameAnswers({
        {nullptr, 1, "a.pas", 0},           {nullptr, 1, "A.PAS", 0},          {nullptr, 1, "a.pas", 7},
        {nullptr, 1, "dup.pas", 0},         {nullptr, 5, "dup.pas", 0},        {nullptr, 1, "Foo.pas", 0},
        {nullptr, 1, "sub\\Foo.pas", 0},    {nullptr, 5, "sub\\foo.pas", 0},   {nullptr, 1, "pct.pas", 0},
        {nullptr, 1, "missing.pas", 0},     {nullptr, 1, "cur.pas", 0},        {nullptr, 0, "same.inc", 0},
        {nullptr, 3, "same.inc", 0},        {nullptr, 0, "same.inc", 0},       {"+T\\lib", 0, "b.dcu", 0},
        {"+T\\lib\\", 4, "a.pas", 0},       {"lib", 2, "a.pas", 0},            {"+T\\lib", 2, "nothere.pas", 0},
        {nullptr, 1, lib + "\\a.pas", 0},   {nullptr, 3, Path("T\\inc\\same.inc"), 0},
        {nullptr, 1, lib + "\\zzz.pas", 0}, {nullptr, 1, n259, 0},             {nullptr, 1, n260, 0},
        {nullptr, 1, n261, 0},              {"+T\\lib", 0, n259, 0},           {"+T\\lib", 4, n261, 0},
        {n261.c_str(), 0, "a.pas", 0},
    });
    const TFileSearchStats after = Stats();
    // lib in four spellings, lib2, 100%\x, inc and out: one listing each.
    EXPECT_EQ(after.Listings - before.Listings, 5);
    EXPECT_GT(after.ByNameAnswers, before.ByNameAnswers);
    EXPECT_GT(after.ResultCacheAnswers, before.ResultCacheAnswers);
    // "%A%\x" is no search directory for the patched compiler; "100%\x" is.
    EXPECT_EQ(Ask(g_host, nullptr, 1, "hidden.pas").Path, Fold(Path("T\\%A%\\x\\hidden.pas")));
    EXPECT_EQ(Ask(g_new, nullptr, 1, "hidden.pas").Time, 0u);
    for (const TSearchPathEntry* e = g_new.Heads[1]; e; e = e->Next) EXPECT_EQ(std::strstr(e->Path, "%A%"), nullptr);
    // The first spelling of the directory is the one answered; the earlier directory wins.
    EXPECT_EQ(Ask(g_new, nullptr, 1, "dup.pas").Path, Fold(lib + "\\dup.pas"));
    EXPECT_EQ(Ask(g_new, nullptr, 5, "dup.pas").Path, Fold(Path("T\\lib2\\dup.pas")));
    EXPECT_EQ(Ask(g_new, nullptr, 3, "same.inc").Path, Fold(Path("T\\inc\\same.inc")));
    // An absolute name is asked of the directory cache, never of the result cache.
    const TFileSearchStats cached = Stats();
    Ask(g_new, nullptr, 1, lib + "\\a.pas");
    EXPECT_EQ(Stats().ResultCacheAnswers, cached.ResultCacheAnswers);
    EXPECT_EQ(Stats().CompilerCalls, cached.CompilerCalls);
}

TEST_F(FileSearch, SkipsAnAbsentSecondPathAndTakesAnEmptyOneAsTheCurrentDirectory)
{
    for (const char* d : {"S", "S\\lib"}) MakeDir(d);
    MakeFile("S\\here.pas", 30);
    EnterTree("S");
    SetPaths({{1, Path("S\\lib")}, {5, Path("S\\lib")}});
    ExpectSameAnswers({{nullptr, 1, "here.pas", 0}, {nullptr, 5, "here.pas", 0}});
    EXPECT_EQ(Ask(g_new, nullptr, 1, "here.pas").Time, 0u);
    char empty[] = "";
    for (TCompiler* c : {&g_host, &g_new}) {
        c->Heads[1]->SecondPath = empty;
        c->SetCompState(1);
    }
    ExpectSameAnswers({{nullptr, 1, "here.pas", 0}, {nullptr, 5, "here.pas", 0}});
    EXPECT_EQ(Ask(g_new, nullptr, 1, "here.pas").Path, "here.pas");
    for (TCompiler* c : {&g_host, &g_new}) c->Heads[1]->SecondPath = nullptr;
}

TEST_F(FileSearch, ACaseVariantOfAnotherLengthLeavesTheCallersNameAsItIs)
{
    MakeDir("V");
    // "Ⱥ" (2 bytes) and its lower case "ⱥ" (3 bytes).
    const std::string lower = "\xE2\xB1\xA5.pas", upper = "\xC8\xBA.pas";
    MakeFile("V\\" + lower, 40);
    EnterTree("V");
    SetPaths({{1, Path("V")}});
    ASSERT_NE(Ask(g_new, nullptr, 1, lower).Time, 0u);
    std::string name = Path("V\\" + upper);
    const std::string original = name;
    name.reserve(name.size() + 8);
    FileExistsProc(name.data());
    EXPECT_EQ(std::string(name.c_str()), original);
    // The same length is written over a writable name, never over a constant.
    std::string same = Path("V\\" + Fold(lower));
    FileExistsProc(same.data());
    static const char constant[] = "C:\\NOWHERE\\X.PAS";
    FileExistsProc(constant);
    EXPECT_STREQ(constant, "C:\\NOWHERE\\X.PAS");
}

// A build: the age of every unit's .dcu and .pas along the unit paths, then its includes.
std::vector<TAnswer> Build(const TCompiler& C, int Units)
{
    std::vector<TAnswer> r;
    for (int i = 0; i < Units; ++i) {
        const std::string u = "U" + std::to_string(i);
        r.push_back(Ask(C, nullptr, 1, u + ".dcu"));
        r.push_back(Ask(C, nullptr, 1, u + ".pas"));
        r.push_back(Ask(C, nullptr, 3, u + ".inc"));
    }
    return r;
}

void ExpectSameBuild(int Units, const char* When)
{
    const std::vector<TAnswer> host = Build(g_host, Units);
    const std::vector<TAnswer> mine = Build(g_new, Units);
    ASSERT_EQ(host.size(), mine.size());
    for (size_t i = 0; i < host.size(); ++i) EXPECT_EQ(mine[i], host[i]) << When << " #" << i;
}

TEST_F(FileSearch, SeesChangesBetweenBuildsAndTheCompilersOwnFilesWithin)
{
    for (const char* d : {"I", "I\\out", "I\\a", "I\\b", "I\\inc", "I\\inc2"}) MakeDir(d);
    MakeFile("I\\inc2\\Late.inc", 40);
    for (int i = 0; i < 6; ++i) {
        MakeFile("I\\b\\U" + std::to_string(i) + ".pas", 50 + 2 * i);
        MakeFile("I\\b\\U" + std::to_string(i) + ".dcu", 70 + 2 * i);
        MakeFile("I\\inc\\U" + std::to_string(i) + ".inc", 90 + 2 * i);
    }
    EnterTree("I");
    SetPaths({{1, "out"}, {1, Path("I\\a")}, {1, Path("I\\b")}, {1, Path("I\\late")}, {3, Path("I\\inc")},
              {3, Path("I\\inc2")}, {0, Path("I\\out")}});
    ExpectSameBuild(6, "first build");

    // Outside changes between two builds: a file earlier in the path, one deleted, one touched, a
    // directory made, one removed.
    MakeFile("I\\a\\U1.pas", 200);
    DeleteFileA(Path("I\\b\\U2.dcu").c_str());
    MakeFile("I\\inc\\U3.inc", 300);
    MakeDir("I\\late");
    MakeFile("I\\late\\U6.pas", 310);
    MakeDir("I\\gone");
    for (TCompiler* c : {&g_host, &g_new}) c->SetCompState(2);
    ExpectSameBuild(7, "after SetCompState");
    EXPECT_EQ(Ask(g_new, nullptr, 1, "U1.pas").Path, Fold(Path("I\\a\\U1.pas")));

    // Within one state the compiler's own output is seen (it comes earlier than b's), through either
    // creation routine ...
    for (TCompiler* c : {&g_host, &g_new}) {
        CloseHandle(reinterpret_cast<HANDLE>(c->Create(1, Path("I\\out\\U0.dcu").c_str())));
        CloseHandle(reinterpret_cast<HANDLE>(c->Create(2, Path("I\\out\\U4.dcu").c_str())));
    }
    ExpectSameBuild(7, "after the compiler's own files");
    // ... also over an answer the result cache holds.
    ExpectSameAnswers({{nullptr, 3, "Late.inc", 0}});
    for (TCompiler* c : {&g_host, &g_new})
        CloseHandle(reinterpret_cast<HANDLE>(c->Create(1, Path("I\\inc\\Late.inc").c_str())));
    ExpectSameAnswers({{nullptr, 3, "Late.inc", 0}});
    EXPECT_EQ(Ask(g_new, nullptr, 3, "Late.inc").Path, Fold(Path("I\\inc\\Late.inc")));
    EXPECT_EQ(Ask(g_new, nullptr, 1, "U4.dcu").Path, "out\\u4.dcu");
    // ... and one it made and removed again before anyone asked is gone: b's is the answer.
    for (TCompiler* c : {&g_host, &g_new})
        CloseHandle(reinterpret_cast<HANDLE>(c->Create(1, Path("I\\out\\U3.dcu").c_str())));
    DeleteFileA(Path("I\\out\\U3.dcu").c_str());
    ExpectSameAnswers({{nullptr, 1, "U3.dcu", 0}});
    EXPECT_EQ(Ask(g_new, nullptr, 1, "U3.dcu").Path, Fold(Path("I\\b\\U3.dcu")));
    // ... while a file made by someone else is not: the directory stays as it was listed until the
    // next SetCompState.
    MakeFile("I\\a\\U5.pas", 400);
    EXPECT_EQ(Ask(g_host, nullptr, 1, "U5.pas").Path, Fold(Path("I\\a\\U5.pas")));
    EXPECT_EQ(Ask(g_new, nullptr, 1, "U5.pas").Path, Fold(Path("I\\b\\U5.pas")));
    g_new.SetCompState(3);
    EXPECT_EQ(Ask(g_new, nullptr, 1, "U5.pas").Path, Fold(Path("I\\a\\U5.pas")));

    // A new current directory rebuilds: "out" is another folder now.
    MakeDir("J");
    MakeDir("J\\out");
    MakeFile("J\\out\\U0.dcu", 500);
    const long long listings = Stats().Listings;
    const long long rebuilds = Stats().Rebuilds;
    EnterTree("J");
    ExpectSameBuild(7, "after SetCurrentDirectoryW");
    EXPECT_EQ(Ask(g_new, nullptr, 1, "U0.dcu").Path, "out\\u0.dcu");
    EXPECT_GT(Stats().Rebuilds, rebuilds);
    EXPECT_GT(Stats().Listings, listings);

    // A changed search path rebuilds without SetCompState.
    for (TCompiler* c : {&g_host, &g_new}) {
        c->Clear();
        c->Add(1, Path("I\\b").c_str());
        c->Add(3, Path("I\\inc").c_str());
    }
    ExpectSameBuild(7, "after new search paths");
    EXPECT_EQ(Ask(g_new, nullptr, 1, "U1.pas").Path, Fold(Path("I\\b\\U1.pas")));
}

// A code-insight request on the parser thread: both compilers asked for one name of kind 1.
struct TJob {
    std::string Name = "Saved.pas";
    TAnswer Host, Mine;
};
void AskBoth(void* J)
{
    auto* job = static_cast<TJob*>(J);
    job->Host = Ask(g_host, nullptr, 1, job->Name);
    job->Mine = Ask(g_new, nullptr, 1, job->Name);
}

TEST_F(FileSearch, FindsUnsavedBuffersWithTheirTimes)
{
    MakeDir("E");
    MakeFile("E\\Saved.pas", 600);
    EnterTree("E");
    auto open = StandIn<void (*)(const char*, int)>(kCore, "StandInOpenModule");
    auto modify = StandIn<void (*)(const char*, uint32_t)>(kCore, "StandInModifyModule");
    auto close = StandIn<void (*)(const char*)>(kCore, "StandInCloseModule");
    const std::string fresh = Path("E\\Fresh.pas"), saved = Path("E\\Saved.pas");
    open(fresh.c_str(), 0);
    open(saved.c_str(), 1);
    const uint32_t later = (static_cast<uint32_t>((45 << 9) | (6 << 5) | 15) << 16) | (12 << 11) | (30 << 5);
    modify(saved.c_str(), later);
    ResetCounter(kCore, "ModuleCallsOffMainThread");
    SetPaths({{1, Path("E")}});
    const TAnswer freshHost = Ask(g_host, nullptr, 1, "Fresh.pas");
    const TAnswer savedHost = Ask(g_host, nullptr, 1, "Saved.pas");
    EXPECT_NE(freshHost.Time, 0u);
    EXPECT_EQ(savedHost.Time, later);
    EXPECT_EQ(Ask(g_new, nullptr, 1, "Fresh.pas"), freshHost);
    EXPECT_EQ(Ask(g_new, nullptr, 1, "Saved.pas"), savedHost);
    EXPECT_EQ(FileExistsProc(saved.c_str()), later);
    EXPECT_GT(Counter(kCore, "ModuleListCalls"), 0);

    // A background request while a reload is due does not ask the IDE from its thread: it is
    // answered as the host answers there.
    void* parser = StandIn<void* (*)()>(kCore, "StandInNewParser")();
    auto run = StandIn<bool (*)(void*, void (*)(void*), void*, int)>(kCore, "StandInRunOnParser");
    TJob job{};
    ASSERT_TRUE(run(parser, [](void*) { g_new.SetCompState(4); }, nullptr, 5000));
    ASSERT_TRUE(run(parser, &AskBoth, &job, 5000));
    EXPECT_EQ(job.Mine, job.Host);
    EXPECT_NE(job.Host.Time, later);
    EXPECT_EQ(Counter(kCore, "ModuleCallsOffMainThread"), 0);
    StandIn<void (*)()>(kCore, "StandInFreeParser")();
    close(fresh.c_str());
    close(saved.c_str());
}

TEST_F(FileSearch, AnAbortedRequestAnswersAsTheHostAndTheNextOneIsComplete)
{
    MakeDir("A");
    MakeDir("A\\big");
    for (int i = 0; i < 120; ++i) MakeFile("A\\big\\F" + std::to_string(i) + ".pas", 2 * i);
    EnterTree("A");
    SetPaths({{1, Path("A\\big")}, {3, Path("A")}});
    Ask(g_new, nullptr, 3, "none.inc");  // the rebuild, on the main thread
    void* parser = StandIn<void* (*)()>(kCore, "StandInNewParser")();
    auto run = StandIn<bool (*)(void*, void (*)(void*), void*, int)>(kCore, "StandInRunOnParser");
    TJob job{"F100.pas", {}, {}};
    // The main thread starts waiting while the directory is listed: its 50th file asks the second time.
    const TFileSearchStats before = Stats();
    StandIn<void (*)(int)>(kDelphi, "StandInSetMainThreadRequestAfter")(2);
    ASSERT_TRUE(run(parser, &AskBoth, &job, 5000));
    EXPECT_EQ(job.Mine, job.Host);
    EXPECT_EQ(job.Host.Path, Fold(Path("A\\big\\F100.pas")));
    const TFileSearchStats cut = Stats();
    EXPECT_EQ(cut.Aborts, before.Aborts + 1);
    EXPECT_EQ(cut.ByNameAnswers, before.ByNameAnswers);
    EXPECT_EQ(cut.EntriesListed, before.EntriesListed);  // the cut listing is not kept
    StandIn<void (*)(int)>(kDelphi, "StandInSetMainThreadRequest")(0);
    ASSERT_TRUE(run(parser, &AskBoth, &job, 5000));
    EXPECT_EQ(job.Mine, job.Host);
    EXPECT_EQ(Stats().ByNameAnswers, cut.ByNameAnswers + 1);
    EXPECT_EQ(Stats().EntriesListed, cut.EntriesListed + 120);
    StandIn<void (*)()>(kCore, "StandInFreeParser")();
}

TEST_F(FileSearch, TheIdesBuildWorkloadGivesTheSameChecksum)
{
    using TWorkload = int(__stdcall*)(const wchar_t*, wchar_t*, int);
    std::wstring summaries[2];
    int i = 0;
    for (TCompiler* c : {&g_host, &g_new}) {
        const std::wstring dir = TempFolder((L"FileSearch" + std::to_wstring(GetCurrentProcessId()) + L"\\W").c_str());
        wchar_t summary[128] = {};
        ASSERT_EQ(reinterpret_cast<TWorkload>(GetProcAddress(c->Module, "StandInFileSearchWorkload"))(dir.c_str(), summary, 128), 0);
        summaries[i++] = summary;
    }
    EXPECT_EQ(summaries[1], summaries[0]);
}

TEST_F(FileSearch, RunsTheSymbolQueryInTheDirectoryOfTheSearchPaths)
{
    for (const char* d : {"K", "K\\rel", "K\\other"}) MakeDir(d);
    MakeFile("K\\rel\\R1.pas", 2);
    MakeFile("K\\rel\\R2.pas", 4);
    EnterTree("K");
    SetPaths({{1, "rel"}});
    // The IDE changes directory after setting the paths, and a background search runs before the
    // query.
    EnterTree("K\\other");
    void* parser = StandIn<void* (*)()>(kCore, "StandInNewParser")();
    auto run = StandIn<bool (*)(void*, void (*)(void*), void*, int)>(kCore, "StandInRunOnParser");
    TJob job{"R1.pas", {}, {}};
    ASSERT_TRUE(run(parser, &AskBoth, &job, 5000));
    StandIn<void (*)()>(kCore, "StandInFreeParser")();
    EXPECT_EQ(job.Mine, job.Host);
    char buffer[256] = {};
    EXPECT_EQ(g_host.Kibitz(buffer, sizeof buffer, 1, 0), 0);
    EXPECT_EQ(g_new.Kibitz(buffer, sizeof buffer, 1, 0), 2);
    EXPECT_TRUE(std::strstr(buffer, "R1;") && std::strstr(buffer, "R2;")) << buffer;
    char current[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, current);
    EXPECT_EQ(Fold(current), Fold(Path("K\\other")));
    // The directory comes back also when the query raises.
    EXPECT_FALSE(HostTryExcept([&] { g_new.Kibitz(buffer, sizeof buffer, 1, 1); }));
    GetCurrentDirectoryA(MAX_PATH, current);
    EXPECT_EQ(Fold(current), Fold(Path("K\\other")));
}

}  // namespace
