// The debug file-table index against the stand-in compiler's own GetFileIndex: every scenario runs
// before installation (the linear search) and after (the index), in one process, and must answer the
// same. A broken anchor runs per process (BREVANTO_FILEINDEX_CASE), since a patch registers once.
// Also the registered-and-ignored "IDE.KibitzNoClearUnitCache".
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "delphi/DccStructs.h"
#include "engine/Signatures.h"
#include "patches/compiler/CompilerDbgGetFileIndexOptimization.h"
#include "patches/compiler/KibitzNoClearUnitCache.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
TDebugFileTable* StandInNewFileTable();
void StandInAddFile(TDebugFileTable* T, const char* Name, int32_t Index);
void StandInClearFileTable(TDebugFileTable* T);
void StandInFreeFileTable(TDebugFileTable* T);
void StandInRemakeFileTable(TDebugFileTable* T, const char* const* Names, int32_t Count);
void StandInRenameFile(TDebugFileTable* T, int32_t Position, const char* Name);
int StandInGetFileIndex(TDebugFileTable* T, const char* Name);
uint32_t StandInFileIndexWorkload(int Files, int Lookups, uint32_t Seed);
void* StandInFileIndexRoutine();
LONG StandInFileNameCompares();
LONG StandInFileIndexScans();
}

namespace {

const char* Case() { return std::getenv("BREVANTO_FILEINDEX_CASE"); }

struct TLookups {
    TDebugFileTable* T;
    std::string Out;
    void Find(const char* Name)
    {
        Out += std::to_string(StandInGetFileIndex(T, Name)) + " ";
    }
};

TDebugFileTable* Table(std::initializer_list<std::pair<const char*, int>> Files)
{
    TDebugFileTable* T = StandInNewFileTable();
    for (const auto& [name, index] : Files) StandInAddFile(T, name, index);
    return T;
}

// Exact names in other case (ASCII and non-ASCII), one base name in several folders (exact wins,
// else the longest suffix, else the first), stored indexes, "/" separators, a name without folder,
// a new base name (appended, then found), a base name that differs from a known one only where one
// has a byte >= $80; an empty table answers 0 and stays empty.
std::string NamesScenario(unsigned)
{
    TDebugFileTable* T = Table({{"C:\\A\\Unit1.pas", 0},
                                {"C:\\B\\Unit1.pas", 0},
                                {"C:\\A\\Sub\\Unit1.pas", 7},
                                {"C:\\\xC3\x84\\\xC3\x9C" "ber.pas", 0},  // C:\Ä\Über.pas
                                {"C:\\X\\Form.pas", 12},
                                {"D:\\Deep\\x\\y\\Form.pas", 0}});
    TLookups L{T};
    for (const char* n : {"c:\\b\\UNIT1.PAS", "C:\\A\\Unit1.pas", "C:\\A\\SUB\\unit1.pas",
                          "C:\\\xC3\xA4\\\xC3\xBC" "BER.PAS",  // c:\ä\üBER.PAS
                          "E:\\Z\\A\\Unit1.pas", "E:\\Sub\\Unit1.pas", "Q:\\Unit1.pas", "Unit1.pas",
                          "x/y/Form.pas", "D:/Deep/x/y/form.pas", "E:\\deep\\X\\Y\\FORM.pas",
                          "C:\\A\\New.pas", "c:\\a\\NEW.pas", "C:\\Other\\new.PAS",
                          "C:\\\xC3\x84\\Uber.pas", "C:\\A\\Uber.pas"})
        L.Find(n);
    L.Out += "count=" + std::to_string(T->Count);
    StandInFreeFileTable(T);
    TDebugFileTable* empty = StandInNewFileTable();
    L.Out += " empty=" + std::to_string(StandInGetFileIndex(empty, "C:\\A\\Unit1.pas")) + "/" + std::to_string(empty->Count);
    StandInFreeFileTable(empty);
    return L.Out;
}

// A table grown by the compiler (its entry array moved) between look-ups, and look-ups that switch
// between two tables.
std::string GrowthScenario(unsigned)
{
    TDebugFileTable* A = Table({{"C:\\Src\\Main.pas", 0}, {"C:\\Src\\Util.pas", 3}});
    TDebugFileTable* B = Table({{"C:\\Src\\Util.pas", 0}});
    TLookups L{A};
    L.Find("C:\\Src\\Util.pas");
    char name[64];
    for (int i = 0; i < 300; ++i) {
        std::snprintf(name, sizeof name, "C:\\Src\\Dir%d\\Unit%d.pas", i % 7, i % 50);
        StandInAddFile(A, name, i % 5 == 0 ? 500 + i : 0);
        if (i % 60 == 0) {
            L.Find(name);
            L.Out += std::to_string(StandInGetFileIndex(B, "C:\\Src\\Util.pas")) + "b ";
        }
    }
    for (int i = 0; i < 50; i += 7) {
        std::snprintf(name, sizeof name, "c:\\src\\dir3\\UNIT%d.pas", i);
        L.Find(name);
        std::snprintf(name, sizeof name, "F:\\Elsewhere\\Dir2\\Unit%d.pas", i);
        L.Find(name);
    }
    L.Find("C:\\Src\\Main.pas");
    StandInFreeFileTable(A);
    StandInFreeFileTable(B);
    return L.Out;
}

// A table emptied and refilled at its address: with fewer entries, then with more entries of the
// same names in another order (the entry array may come back at its old address).
std::string RemadeScenario(unsigned)
{
    TDebugFileTable* T = Table({{"C:\\P\\One.pas", 0}, {"C:\\P\\Two.pas", 0}, {"C:\\P\\Three.pas", 0}});
    TLookups L{T};
    for (const char* n : {"C:\\P\\Three.pas", "C:\\P\\Two.pas"}) L.Find(n);
    StandInClearFileTable(T);
    StandInAddFile(T, "C:\\Q\\Two.pas", 0);
    for (const char* n : {"C:\\P\\Two.pas", "C:\\P\\Three.pas"}) L.Find(n);
    StandInClearFileTable(T);
    for (const char* n : {"C:\\P\\Three.pas", "C:\\P\\Two.pas", "C:\\P\\One.pas", "C:\\P\\Four.pas"}) StandInAddFile(T, n, 0);
    for (const char* n : {"C:\\P\\One.pas", "C:\\P\\Two.pas", "C:\\P\\Three.pas", "C:\\P\\Four.pas"}) L.Find(n);
    L.Out += "count=" + std::to_string(T->Count) + " | ";
    // Remade in the entry array it had, with as many entries (the heap may hand out the old ones).
    const char* const first[] = {"C:\\X\\Unit.pas", "C:\\Y\\Unit.pas", "C:\\Z\\Other.pas", "C:\\P\\Four.pas"};
    const char* const second[] = {"C:\\X\\Unit.pas", "C:\\Y\\Other.pas", "C:\\Z\\Other.pas", "C:\\Z\\Unit.pas"};
    StandInRemakeFileTable(T, first, 3);
    L.Find("C:\\X\\unit.pas");  // fewer entries: indexed anew
    StandInAddFile(T, first[3], 0);
    for (const char* n : {"Q:\\Y\\Unit.pas", "Q:\\Y\\Other.pas"}) L.Find(n);
    StandInRemakeFileTable(T, second, 4);
    for (const char* n : {"Q:\\Y\\Unit.pas", "Q:\\Y\\Other.pas", "Q:\\Z\\Unit.pas"}) L.Find(n);
    L.Out += "count=" + std::to_string(T->Count);
    StandInFreeFileTable(T);
    return L.Out;
}

// Entries renamed at their addresses between look-ups, one to a base name already indexed (a table
// remade where the heap handed back the freed entries).
std::string RenamedScenario(unsigned)
{
    TDebugFileTable* T = Table({{"C:\\X\\Unit.pas", 0}, {"C:\\Y\\Other.pas", 0}, {"C:\\Z\\Other.pas", 0}, {"C:\\Z\\Unit.pas", 0}});
    TLookups L{T};
    for (const char* n : {"Q:\\Y\\Unit.pas", "Q:\\Z\\Other.pas"}) L.Find(n);
    StandInRenameFile(T, 1, "C:\\X\\Renamed.pas");
    StandInRenameFile(T, 4, "C:\\A\\Other.pas");
    for (const char* n : {"Q:\\X\\Renamed.pas", "Q:\\Z\\Unit.pas", "C:\\A\\Other.pas", "Q:\\X\\Unit.pas"}) L.Find(n);
    L.Out += "count=" + std::to_string(T->Count);
    StandInFreeFileTable(T);
    return L.Out;
}

std::string WorkloadScenario(unsigned Seed)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", StandInFileIndexWorkload(600, 6000, Seed));
    return buf;
}

struct TScenario {
    const char* Name;
    std::string (*Run)(unsigned);
    unsigned Seed;
};

const TScenario kScenarios[] = {
    {"Names", &NamesScenario, 0},        {"Growth", &GrowthScenario, 0},     {"Remade", &RemadeScenario, 0},
    {"Renamed", &RenamedScenario, 0},    {"Workload", &WorkloadScenario, 5}, {"Workload", &WorkloadScenario, 6},
};

std::vector<std::string> RunAll()
{
    std::vector<std::string> r;
    for (const TScenario& s : kScenarios) r.push_back(s.Run(s.Seed));
    return r;
}

std::vector<std::string> g_host;
long g_hostCompares = 0;

// Compiler compares of 200 look-ups of known names in a table of 2,000.
long ComparesOfKnownNames()
{
    TDebugFileTable* T = StandInNewFileTable();
    char name[64];
    for (int i = 0; i < 2000; ++i) {
        std::snprintf(name, sizeof name, "C:\\Lib\\Part%d\\File%d.pas", i % 10, i);
        StandInAddFile(T, name, 0);
    }
    StandInGetFileIndex(T, "C:\\Lib\\Part0\\File0.pas");  // the index is built here
    const LONG before = StandInFileNameCompares();
    int wrong = 0;
    for (int i = 0; i < 2000; i += 10) {
        std::snprintf(name, sizeof name, "c:\\lib\\part%d\\FILE%d.pas", i % 10, i);
        wrong += StandInGetFileIndex(T, name) != i + 1;
    }
    const long compares = StandInFileNameCompares() - before;
    StandInFreeFileTable(T);
    return wrong ? -1 : compares;
}

class FileIndexEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NE(testsupport::LoadStandIn(L"dcc140.dll"), nullptr);
        g_host = RunAll();
        g_hostCompares = ComparesOfKnownNames();
        if (Case()) return;  // the cases install by themselves
        CompilerDbgGetFileIndexOptimization::Initialize();
        KibitzNoClearUnitCache::Initialize();
        RunDeferredInstallers();
    }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new FileIndexEnvironment);

#define SKIP_IN_CASES() \
    if (Case()) GTEST_SKIP() << "a broken-anchor process"

TEST(FileIndex, AppliesAndAnswersEveryScenarioAsTheCompiler)
{
    SKIP_IN_CASES();
    ASSERT_EQ(testsupport::PatchState(L"Compiler.DbkGetFileIndex"), "applied");
    const auto* entry = static_cast<const uint8_t*>(StandInFileIndexRoutine());
    EXPECT_EQ(entry[0], 0xE9);
    const auto patched = RunAll();
    ASSERT_EQ(patched.size(), g_host.size());
    for (size_t i = 0; i < patched.size(); ++i) EXPECT_EQ(patched[i], g_host[i]) << kScenarios[i].Name;
    // The host's answers themselves: the rules the index must follow.
    EXPECT_EQ(g_host[0], "2 1 7 4 1 7 1 1 12 12 6 7 7 7 8 8 count=8 empty=0/0") << g_host[0];
    EXPECT_EQ(g_host[2], "3 2 1 2 3 2 1 4 count=4 | 1 2 3 1 2 4 count=4") << g_host[2];
}

TEST(FileIndex, KnownNamesNeedNoCompilerCompareAndNewOnesTheCompiler)
{
    SKIP_IN_CASES();
    EXPECT_GT(g_hostCompares, 200 * 200);
    EXPECT_EQ(ComparesOfKnownNames(), 0);

    TDebugFileTable* T = Table({{"C:\\A\\Known.pas", 0}, {"C:\\\xC3\x84\\\xC3\x9C" "ber.pas", 0}});
    const TFileIndexStats s0 = GetFileIndexStats();
    const LONG scans = StandInFileIndexScans();
    EXPECT_EQ(StandInGetFileIndex(T, "C:\\A\\Fresh.pas"), 3);  // the compiler appends it
    EXPECT_EQ(StandInFileIndexScans() - scans, 1);
    EXPECT_EQ(StandInGetFileIndex(T, "C:\\B\\fresh.pas"), 3);  // indexed since
    EXPECT_EQ(StandInGetFileIndex(T, "C:\\A\\Known.pas"), 1);
    EXPECT_EQ(StandInGetFileIndex(T, "c:\\\xC3\xA4\\\xC3\xBC" "BER.pas"), 2);  // non-ASCII case: the same base name
    EXPECT_EQ(StandInFileIndexScans() - scans, 1);
    EXPECT_EQ(GetFileIndexStats().CompilerCalls - s0.CompilerCalls, 1);
    StandInFreeFileTable(T);
}

TEST(FileIndex, PatternMatchesOnceInTheCompiler)
{
    if (!Case()) GTEST_SKIP() << "the patched entry no longer matches: checked in the one-case processes";
    HMODULE dcc = GetModuleHandleW(L"dcc140.dll");
    auto* found = static_cast<uint8_t*>(FindMethodPtr(dcc, CompilerDbgGetFileIndexOptimization::SigGetFileIndex, 0));
    EXPECT_EQ(found, StandInFileIndexRoutine());
    if (found) {
        EXPECT_EQ(FindMethodPtr(found + 1, CompilerDbgGetFileIndexOptimization::SigGetFileIndex, 0), nullptr);
    }
}

// One byte of the signature broken (BREVANTO_FILEINDEX_CASE=Offset<n>): the patch stays failed, the
// compiler module is unchanged and still answers as before.
TEST(FileIndexBrokenAnchor, NothingWrittenAndThePatchFailed)
{
    if (!Case()) GTEST_SKIP() << "one case per process";
    int offset = -1;
    ASSERT_EQ(std::sscanf(Case(), "Offset%d", &offset), 1) << Case();
    HMODULE dcc = GetModuleHandleW(L"dcc140.dll");
    testsupport::TBrokenByte broken(static_cast<uint8_t*>(StandInFileIndexRoutine()) + offset);
    const testsupport::TCodeSnapshot code = testsupport::ModuleCode(dcc);
    CompilerDbgGetFileIndexOptimization::Install();
    EXPECT_EQ(testsupport::PatchState(L"Compiler.DbkGetFileIndex"), "failed ");
    EXPECT_TRUE(code.Unchanged());
    broken.Restore();
    EXPECT_EQ(RunAll(), g_host);
}

TEST(KibitzNoClearUnitCache, RegisteredIgnoredAndNeverReported)
{
    SKIP_IN_CASES();
    EXPECT_TRUE(IsPatchRegistered(L"IDE.KibitzNoClearUnitCache"));
    EXPECT_EQ(GetPatchReport(false).find(L"KibitzNoClearUnitCache"), std::wstring::npos);
    EXPECT_FALSE(HasFailedPatches());
    // Registered means the user's list can name it and it is known once.
    EXPECT_THROW(RegisterPatch(L"ide.kibitznoclearunitcache", L"again"), EPatchRegistryError);
}

}  // namespace
