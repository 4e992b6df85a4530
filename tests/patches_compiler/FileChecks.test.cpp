// The file-name and output-file patches on the stand-in compiler: every scenario runs once on the
// unpatched compiler, then the patches are installed and it runs again with the same data; results
// and files must be equal. With BREVANTO_DCC_FILE_CASE set, one anchor is broken first instead
// (one process per case) and that patch must stay failed with its bytes unchanged.
#include "delphi/DccStructs.h"
#include "patches/compiler/CompilerFileChecks.h"
#include "engine/Decoder.h"
#include "registry/PatchRegistry.h"
#include "tests/support/CodeSites.h"
#include "tests/support/BdsRunner.h"
#include "tests/support/PatchFixture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

const wchar_t kDcc[] = L"dcc140.dll";

// An export of a stand-in module; a missing one fails the test.
template <typename F>
F Export(const wchar_t* Module, const char* Name)
{
    F f = StandIn<F>(Module, Name);
    if (!f) ADD_FAILURE() << "missing export " << Name;
    return f;
}

template <typename F>
F Dcc(const char* Name)
{
    return Export<F>(kDcc, Name);
}

// The offsets in kSites and kBroken count from the address returned here. The tests read code
// bytes there, and the file search test also calls the routine directly.
uint8_t* Routine(const char* Name) { return static_cast<uint8_t*>(Dcc<void* (*)(const char*)>("StandInRoutine")(Name)); }

// ---- Sites and what each patch writes -------------------------------------------------------------

struct TSite {
    const wchar_t* Id;
    const char* Routine;
    int Offset;   // where the patch writes
    int Written;  // bytes it writes
    int Window;   // bytes compared before and after
};
// Bytes outside Offset to Offset + Written must stay as they were: for WriteResourceDescription
// bytes 35 to 41 may change, 0 to 34 and 42 to 49 may not. A row with Written 0 is code its patch
// depends on but leaves alone; with a byte of Setvbuf changed, for instance, the DRC patch has to
// fail.
const TSite kSites[] = {
    {L"Compiler.CompareFileName", "CompareFileName", 0, 5, 48},
    {L"Compiler.MapFileBuffer", "MapWriteText", 0, 22, 166},
    {L"Compiler.DrcFileBuffer", "WriteResourceDescription", 35, 7, 50},
    {L"Compiler.DrcFileBuffer", "Setvbuf", 0, 0, 40},
    {L"Compiler.NoDiscardUnitsAfterCompile", "DiscardDecision", 8, 7, 110},
    {L"Compiler.SymLookupScope", "SymLookupScope", 44, 30, 87},
    {L"Compiler.ImportedSymbol", "ImportedSymbol", 21, 23, 110},
    {L"Compiler.InterfaceToClassName", "CallStackLine", 21, 6, 45},
    {L"Compiler.SourceOutdated.1", "SourceOutdated", 21, 4, 32},
    {L"Compiler.SourceOutdated.2", "FirstAge", 0, 30, 70},
    {L"Compiler.BackgroundCompilerFileExists", "FileAge", 0, 5, 40},
    {L"Compiler.BackgroundCompilerFileExists", "AddMemoryFile", 0, 0, 32},
    {L"Compiler.FileExists", "FileExists", 0, 4, 40},
};
// In installation order.
const wchar_t* const kIds[] = {L"Compiler.CompareFileName", L"Compiler.MapFileBuffer", L"Compiler.DrcFileBuffer",
                               L"Compiler.SourceOutdated.1", L"Compiler.SourceOutdated.2",
                               L"Compiler.BackgroundCompilerFileExists", L"Compiler.FileExists",
                               L"Compiler.NoDiscardUnitsAfterCompile", L"Compiler.SymLookupScope",
                               L"Compiler.ImportedSymbol", L"Compiler.InterfaceToClassName"};

// Keyed by routine name, so a routine may have only one row in kSites; a second row would replace
// the copy, perhaps with one of another length. The copies are taken after a broken case has
// changed its byte, so they contain that byte.
std::map<std::string, std::vector<uint8_t>> g_before;

// Returns a copy, because the code at this address changes when the patches are installed.
std::vector<uint8_t> Code(const TSite& S)
{
    const uint8_t* p = Routine(S.Routine);
    return std::vector<uint8_t>(p, p + S.Window);
}

// ---- Compare scenario ---------------------------------------------------------------------------------

struct TPair {
    std::string A, B;
    int Expected;  // 2: whatever the compiler answers
};

std::string Repeat(const std::string& S, int N)
{
    std::string r;
    for (int i = 0; i < N; ++i) r += S;
    return r;
}

// Strings are passed with c_str(), so a pair must not contain a zero byte. Literals such as "\xBE"
// "a" are split because a hexadecimal escape would otherwise take the following letter as another
// digit. The long rows repeat a two-byte character 40,000 times, which makes 80,000 bytes, and
// some of them differ only at the very end.
const std::vector<TPair>& Pairs()
{
    static const std::vector<TPair> pairs = {
        {"abc", "ABC", 0},
        {"a", "b", -1},
        {"b", "a", 1},
        {"", "a", -1},
        {"", "", 0},
        {"C:\\Src\\Unit1.pas", "c:\\src\\UNIT1.PAS", 0},
        {"unit", "unit1", -1},                      // a prefix is smaller
        {"unit1.pas", "unit", 1},
        {"\xC3\x9Cnit.pas", "\xC3\xBCnit.PAS", 0},  // "Ünit" / "ünit": Unicode path
        {"\xC3\xA4", "A", 1},                       // "ä" / "A": bytes, A upper-cased
        {"a\xC3\xA4", "Ab", 1},
        {"_", "a", 1},                              // "_" (5F) against "A" (41) after mapping
        {"\xD0\x9C\xD0\xBE", "\xD0\xBC\xD0\x9E", 0}, // "Мо" / "мО"
        {"\xD0\x9C\xD0\xBE" "a", "\xD0\xBC\xD0\x9E" "b", -1},
        {"x\xFF\xFEy", "x\xFF\xFEz", -1},            // invalid UTF-8 differing in ASCII after it
        {"x\xC3\x28", "x\xC3\x29", -1},              // invalid: must not compare equal
        {"x\xC3\x28", "X\xC3\x28", 0},
        {"\xE9t\xE9", "\xC9t\xC9", 1},               // Latin-1 bytes, not UTF-8
        {"a\xFF" "b", "a\xFE" "b", 1},                // invalid, first difference >= $80
        {"\xC3\x9C\xFF", "\xC3\xBC\xFE", -1},          // valid start, invalid later: bytes
        {Repeat("\xC3\x9C", 40000), Repeat("\xC3\xBC", 40000), 0},
        {Repeat("\xC3\x9C", 40000) + "a", Repeat("\xC3\xBC", 40000) + "b", -1},
        {Repeat("\xC3\x9C", 40000), Repeat("\xC3\xBC", 39999), 1},
        {Repeat("\xC3\x9C", 32752) + "\xC3\xA4", Repeat("\xC3\xBC", 32752) + "\xC3\x84", 0},
        {Repeat("x", 40000) + "\xC3\xA4", Repeat("X", 40000) + "\xC3\xB6", -1},
    };
    return pairs;
}

// The same export is called before and after installation, so any difference in the answers comes
// from the patch.
std::vector<int> CompareAll()
{
    auto compare = Dcc<int (*)(const char*, const char*)>("StandInCompareFileName");
    std::vector<int> r;
    for (const TPair& p : Pairs()) r.push_back(compare(p.A.c_str(), p.B.c_str()));
    return r;
}

// ---- Map file scenario --------------------------------------------------------------------------------

struct TMapRow {
    const char* Name;
    // A function and not a string, so that a text of several megabytes exists only while its row
    // runs.
    std::function<std::string()> Text;
    long long Limit;  // the write routine's limit; -1 none
};

// The letters run from a to w and start over every 23 bytes, while an LF ends each line of
// LineEvery bytes; 0 gives no LF. With lines of 40 the second line starts with 'r' (40 % 23 = 17),
// so neighbouring lines differ and a piece lost or written twice shows in the file.
std::string Text(size_t Length, size_t LineEvery)
{
    std::string s(Length, 'x');
    for (size_t i = 0; i < Length; ++i) s[i] = static_cast<char>('a' + i % 23);
    if (LineEvery)
        for (size_t i = LineEvery - 1; i < Length; i += LineEvery) s[i] = '\n';
    return s;
}

// A text whose byte at Position is an LF, in lines of 61.
std::string LfAt(size_t Length, size_t Position)
{
    std::string s = Text(Length, 61);
    // The LF replaces a letter. With 98,213 bytes the last regular LF is at 98,209, so the one at
    // 98,212 is there only because of this line.
    if (Position < Length) s[Position] = '\n';
    return s;
}

// MapFilesAreTheCompilersInFewerWrites picks rows 0 and 7 to 11 by index, so new rows belong at
// the end. The rows with a limit of 0 or more make the write routine fail part-way, which compares
// the error results as well as the files.
const std::vector<TMapRow>& MapRows()
{
    static const std::vector<TMapRow> rows = {
        {"empty", [] { return std::string(); }, -1},
        {"one byte", [] { return std::string("x"); }, -1},
        {"one LF", [] { return std::string("\n"); }, -1},
        {"98213, LF last", [] { return LfAt(98213, 98212); }, -1},
        {"98214, LF last", [] { return LfAt(98214, 98213); }, -1},
        {"98215, LF last", [] { return LfAt(98215, 98214); }, -1},
        {"98215, LF at 98213", [] { return LfAt(98215, 98213); }, -1},
        {"LF only", [] { return std::string(300000, '\n'); }, -1},
        {"5 MB", [] { return Text(5 * 1024 * 1024, 52); }, -1},
        {"fails at once", [] { return Text(4000, 40); }, 0},
        {"fails after 1000", [] { return Text(4000, 40); }, 1000},
        {"LF only, fails after 150001", [] { return std::string(200000, '\n'); }, 150001},
        {"fails after 777777", [] { return Text(2 * 1024 * 1024, 52); }, 777777},
    };
    return rows;
}

// The process id keeps the files apart when the broken cases run as processes side by side.
std::wstring TempFile(const wchar_t* Name)
{
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    return std::wstring(dir) + L"brevanto-i17-" + std::to_wstring(GetCurrentProcessId()) + L"-" + Name;
}

// Binary mode, since text mode would turn CR LF into LF and hide what the compiler wrote. A file
// that cannot be opened reads as empty, which is how the failed open of the resource scenario ends
// up in the results.
std::string ReadFile(const std::wstring& Path)
{
    std::ifstream f(Path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

struct TMapResult {
    int Result;
    std::string File;
    long Writes;
};

// All rows use one path, so each file has to be read before the next row writes its own. The
// counter starts from zero for each row and therefore holds the writes of that row alone.
std::vector<TMapResult> WriteMaps()
{
    auto write = Dcc<int (*)(const wchar_t*, const char*, int)>("StandInWriteMapFile");
    auto limit = Dcc<void (*)(long long)>("StandInSetWriteLimit");
    std::vector<TMapResult> r;
    const std::wstring path = TempFile(L"map.map");
    for (const TMapRow& row : MapRows()) {
        const std::string text = row.Text();
        ResetCounter(kDcc, "MapWriteCalls");
        limit(row.Limit);
        int result = write(path.c_str(), text.data(), static_cast<int>(text.size()));
        // Lifted at once, so that a failing row does not limit the next one or a later scenario.
        limit(-1);
        r.push_back({result, ReadFile(path), Counter(kDcc, "MapWriteCalls")});
    }
    DeleteFileW(path.c_str());
    return r;
}

// ---- Resource file scenario ------------------------------------------------------------------------

std::string ResourceText(size_t Bytes)
{
    std::string s;
    // Adds whole lines until the size is reached, so the text may be longer than asked: 100 gives
    // three lines, 120 bytes, and 2 MiB gives 52,429 lines, 2,097,160 bytes. A size of 0 would
    // give an empty text.
    for (int i = 0; s.size() < Bytes; ++i) {
        char line[48];
        std::snprintf(line, sizeof line, "RES_%08d = \"resource text %08d\"\n", i, i * 7);  // 40 bytes
        s += line;
    }
    return s;
}

struct TResourceResult {
    int Result;
    std::string File;
    std::string Diagnostics;
    // The two counts show the effect of the patch: with a larger buffer there are fewer stream
    // writes, and Setvbufs tells how often a buffer was set. The other members must be the same
    // with and without the patch.
    long StreamWrites;
    long Setvbufs;
};

std::string TakeDiagnostics()
{
    char buf[1024];
    Dcc<int (*)(char*, int)>("StandInTakeDiagnostics")(buf, sizeof buf);
    return buf;
}

// Diagnostics and counters are cleared first, so the result belongs to this one file. The unnamed
// call of TakeDiagnostics drops messages left by earlier scenarios.
TResourceResult WriteResource(const std::string& AnsiPath, const std::string& Text)
{
    ResetCounter(kDcc, "StreamWriteCalls");
    ResetCounter(kDcc, "SetvbufCalls");
    TakeDiagnostics();
    int r = Dcc<int (*)(const char*, const char*, int)>("StandInWriteResourceFile")(AnsiPath.c_str(), Text.data(),
                                                                                    static_cast<int>(Text.size()));
    std::wstring wide(AnsiPath.begin(), AnsiPath.end());
    // A braced list is evaluated from left to right, and all of it before the file is deleted
    // below; reading later would give an empty text.
    TResourceResult out{r, ReadFile(wide), TakeDiagnostics(), Counter(kDcc, "StreamWriteCalls"),
                        Counter(kDcc, "SetvbufCalls")};
    DeleteFileA(AnsiPath.c_str());
    return out;
}

std::string AnsiTemp(const char* Name)
{
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    return std::string(dir) + "brevanto-i17-" + std::to_string(GetCurrentProcessId()) + "-" + Name;
}

// ResourceFileGetsOneBufferPerOpen relies on this order: rows 0 to 2 open their file, row 3 names
// a directory that does not exist and fails.
std::vector<TResourceResult> WriteResources()
{
    return {
        WriteResource(AnsiTemp("big.drc"), ResourceText(2 * 1024 * 1024)),
        WriteResource(AnsiTemp("small.drc"), ResourceText(100)),
        WriteResource(AnsiTemp("empty.drc"), ""),
        WriteResource(AnsiTemp("no such dir\\x.drc"), ResourceText(1000)),  // the open fails
    };
}

// ---- Reordered checks -----------------------------------------------------------------------------

const char* const kStrings[] = {nullptr, "", "x", "y"};

// Every (Flag, Value, A, B): the decision, in the order of the loops.
std::vector<int> Decisions()
{
    // Gives 2 * 2 * 4 * 4 = 64 answers; the one for a combination is at 32 * flag + 16 * value + 4
    // * a + b, counting positions in the lists. Index 1 is thus flag 0, value 0, nil and "". The
    // test walks the same loops and must keep their nesting.
    auto decide = Dcc<int (*)(int, int, const char*, const char*)>("StandInDiscardDecision");
    std::vector<int> r;
    for (int flag : {0, 1})
        for (int value : {0, 7})
            for (const char* a : kStrings)
                for (const char* b : kStrings) r.push_back(decide(flag, value, a, b));
    return r;
}

struct TSearchResult {
    std::vector<int> Found;
    long CompareNames;
};

// The seed is part of the scenario: with the same numbers the runs before and after installation
// can be compared entry by entry. The buffer takes at most 64 answers and is then cut to the count
// returned. The test takes an entry below zero as a search without a match.
TSearchResult Search(int Which, int Candidates, int PassPercent, uint32_t Seed)
{
    auto search = Dcc<int (*)(int, int, int, uint32_t, int*, int)>("StandInSymbolSearches");
    std::vector<int> found(64);
    ResetCounter(kDcc, "CompareNameCalls");
    int n = search(Which, Candidates, PassPercent, Seed, found.data(), 64);
    found.resize(static_cast<size_t>(n));
    return {found, Counter(kDcc, "CompareNameCalls")};
}

// Rows 0 and 3 have the long walks for which the test demands a clear drop in name comparisons.
// Row 2 has no candidates at all, and in rows 3 and 4 none is meant to pass.
std::vector<TSearchResult> Searches()
{
    return {Search(0, 2000, 5, 1), Search(0, 500, 50, 2), Search(0, 0, 5, 3), Search(1, 3000, 0, 4),
            Search(1, 40, 0, 5)};
}

std::string StackLine(const char* ClassName)
{
    char line[160] = "";
    Dcc<void (*)(int)>("StandInSetCallStackService")(1);
    Dcc<void (*)(char*, const char*, int, int, int)>("StandInCallStackLine")(line, ClassName, 0x401000, 17, 42);
    Dcc<void (*)(int)>("StandInSetCallStackService")(0);
    return line;
}

// ---- File tests ---------------------------------------------------------------------------------------

const wchar_t kCore[] = L"coreide140.bpl";

template <typename F>
F Core(const char* Name)
{
    return Export<F>(kCore, Name);
}

// Runs Body on a thread of its own (the background compilation's) and waits for it.
template <typename B>
void OnOtherThread(B&& Body)
{
    // A Win32 thread procedure gets a single pointer, so this struct carries the address of Body.
    // Both live in the caller's frame, which stays valid because the wait below has no time limit.
    // Body has to be a temporary, as the lambdas here are: for a named one B would be a reference
    // type, and B* would not compile.
    struct TCall {
        B* Body;
        static DWORD WINAPI Run(void* P)
        {
            (*static_cast<TCall*>(P)->Body)();
            return 0;
        }
    } call{&Body};
    HANDLE h = CreateThread(nullptr, 0, &TCall::Run, &call, 0, nullptr);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
}

std::string g_dir;  // a directory of this process for the files of the file tests

std::string DirFile(const char* Name) { return g_dir + "\\" + Name; }

// Creates the file empty; one that exists already is emptied.
void MakeFile(const std::string& Path)
{
    HANDLE h = CreateFileA(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(h);
}

// The names of the file-test rows.
std::vector<std::string> FileTestNames()
{
    // BackgroundFileTestFindsInMemoryFiles indexes the answers with an enum in this order. The
    // fourth name is the first in another letter case, and the last is far longer than MAX_PATH.
    return {DirFile("Mem.pas"), DirFile("OnDisk.pas"), DirFile("Nowhere.pas"), DirFile("mEM.PAS"),
            DirFile((std::string(600, 'x') + ".pas").c_str())};
}

// Each name's answer on the main thread and on another, with the IDE's callbacks and without.
struct TFileTests {
    std::vector<uint32_t> Main, Other, MainNoCallbacks, OtherNoCallbacks;
    long MainCallbacks, MainOwnChecks;
    bool operator==(const TFileTests&) const = default;
};

// Makes four passes over the names: both threads with the callback table, then both without it.
// Running it again after installation gives answers that can be compared position by position.
TFileTests RunFileTests()
{
    auto age = Dcc<uint32_t (*)(const char*)>("StandInFileAge");
    TFileSystemCallbacks** variable = Dcc<TFileSystemCallbacks** (*)()>("StandInFileSystemCallbacksVariable")();
    TFileTests r{};
    ResetCounter(kCore, "FileAgeCallbacks");
    ResetCounter(kDcc, "OwnFileChecks");
    for (const std::string& n : FileTestNames()) r.Main.push_back(age(n.c_str()));
    // Read before the other thread starts, so both counts cover the main thread's pass alone.
    r.MainCallbacks = Counter(kCore, "FileAgeCallbacks");
    r.MainOwnChecks = Counter(kDcc, "OwnFileChecks");
    OnOtherThread([&] {
        for (const std::string& n : FileTestNames()) r.Other.push_back(age(n.c_str()));
    });
    // The table is only taken out for two passes. It has to go back in, because later scenarios
    // such as OpenSources count calls that go through it.
    TFileSystemCallbacks* table = *variable;
    *variable = nullptr;
    for (const std::string& n : FileTestNames()) r.MainNoCallbacks.push_back(age(n.c_str()));
    OnOtherThread([&] {
        for (const std::string& n : FileTestNames()) r.OtherNoCallbacks.push_back(age(n.c_str()));
    });
    *variable = table;
    return r;
}

// Sources opened after FileExists: results, diagnostics and the file queries made.
struct TOpenSources {
    std::vector<int> Results;
    std::string Diagnostics;
    long Queries;
};

TOpenSources OpenSources()
{
    auto open = Dcc<int (*)(const char*)>("StandInOpenSource");
    TOpenSources r{};
    TakeDiagnostics();
    ResetCounter(kCore, "FileAgeCallbacks");
    // One name that is on disk, one that is nowhere and one that exists only in memory. The files
    // were set up by PrepareFileTests.
    for (const char* n : {"OnDisk.pas", "Nowhere.pas", "Mem.pas"}) r.Results.push_back(open(DirFile(n).c_str()));
    r.Diagnostics = TakeDiagnostics();
    r.Queries = Counter(kCore, "FileAgeCallbacks");
    return r;
}

// ---- Age checks ---------------------------------------------------------------------------------------

struct TAgeResult {
    // One character per unit in project order, '1' for a unit that has to be rebuilt; index 33 is
    // the unit U0033Ext.
    std::string Decisions;
    long AgeCalls;
};

// The buffer starts zeroed and has room for 1,500 characters and the terminator, which ends the
// string made from it.
TAgeResult AgeDecisions()
{
    std::vector<char> out(2000);
    ResetCounter(kDcc, "FileSearchCalls");
    Dcc<int (*)(char*, int)>("StandInAgeDecisions")(out.data(), static_cast<int>(out.size()));
    return {out.data(), Counter(kDcc, "FileSearchCalls")};
}

// 1,500 units with their files: up to date, then after touching a main source, an include named like
// its unit and an include of a unit with a longer name.
std::vector<TAgeResult> AgeChecks()
{
    auto touch = Dcc<void (*)(const char*)>("StandInTouchAgeFile");
    const std::string dir = g_dir + "\\age";
    CreateDirectoryA(dir.c_str(), nullptr);
    Dcc<int (*)(const char*, int)>("StandInMakeAgeProject")(dir.c_str(), 1500);
    std::vector<TAgeResult> r;
    r.push_back(AgeDecisions());
    // The touched files stay newer for the later steps, so the number of outdated units grows from
    // 0 to 1, 2 and 3.
    touch("U0010.pas");
    r.push_back(AgeDecisions());
    touch("U0020.inc");
    r.push_back(AgeDecisions());
    touch("U0033.inc");
    r.push_back(AgeDecisions());
    // Has to come before RemoveDirectoryA, which takes only an empty directory.
    Dcc<void (*)()>("StandInClearAgeProject")();
    RemoveDirectoryA(dir.c_str());
    return r;
}

std::vector<std::pair<uint32_t, long>> FirstAges()
{
    std::vector<std::pair<uint32_t, long>> r;
    // Each pair is the number of items and the index of the first one with an answer. In {100,
    // 100} that index is past the end, so no item has one, and {0, 0} is the empty list.
    for (auto [items, first] : {std::pair{100, 10}, {100, 0}, {100, 100}, {1, 0}, {0, 0}}) {
        ResetCounter(kDcc, "ItemAgeCalls");
        uint32_t age = Dcc<uint32_t (*)(int, int)>("StandInFirstAge")(items, first);
        r.push_back({age, Counter(kDcc, "ItemAgeCalls")});
    }
    return r;
}

void PrepareFileTests()
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    g_dir = std::string(temp) + "brevanto-i17-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(g_dir.c_str(), nullptr);
    MakeFile(DirFile("OnDisk.pas"));
    ASSERT_TRUE(Core<int (*)(HMODULE)>("StandInInstallFileCallbacks")(LoadStandIn(kDcc)));
    Dcc<void (*)(const char*)>("StandInAddMemoryFile")("Mem.pas");
    Core<void (*)(const char*, int)>("StandInOpenModule")(DirFile("Mem.pas").c_str(), 0);  // never saved
}

// ---- Environment ------------------------------------------------------------------------------------

struct THost {
    // The members stand in the order of the braced list in FileChecksEnvironment::SetUp, which is
    // also the order in which the scenarios run. A new member needs its place in both.
    std::vector<int> Compares;
    std::vector<TMapResult> Maps;
    std::vector<TResourceResult> Resources;
    LONG CompareCalls;
    std::vector<int> Decisions;
    std::vector<TSearchResult> Searches;
    std::string StackLine, StackLineNoInterface;
    TFileTests FileTests;
    TOpenSources Sources;
    std::vector<TAgeResult> Ages;
    std::vector<std::pair<uint32_t, long>> FirstAges;
};
THost g_host;
// True only after the unpatched run has filled g_host. Without it there is nothing to compare
// with, and the FileChecks tests skip themselves.
bool g_baseline = false;

// One process per case: a byte of a site changed, or patches disabled; then the patches' states.
struct TBrokenCase {
    const char* Name;
    const char* Routine;  // nullptr: no byte changed
    int Offset;
    const wchar_t* Disabled;
    std::vector<std::pair<const wchar_t*, const char*>> States;  // others "applied"; "" unregistered
};
// A state is compared as a whole, including the blank at the end of "failed ". The rows also fix
// how patches depend on each other: with a byte of FileAge changed, BackgroundCompilerFileExists
// fails and FileExists is not even registered, and disabling the group SourceOutdated removes both
// of its parts. Each changed byte lies within the window its routine has in kSites.
const TBrokenCase kBroken[] = {
    {"CompareFileName", "CompareFileName", 20, nullptr, {{L"Compiler.CompareFileName", "failed "}}},
    {"MapWriteText", "MapWriteText", 57, nullptr, {{L"Compiler.MapFileBuffer", "failed "}}},
    {"MapWriteCall", "MapWriteText", 94, nullptr, {{L"Compiler.MapFileBuffer", "failed "}}},
    {"Setvbuf", "Setvbuf", 17, nullptr, {{L"Compiler.DrcFileBuffer", "failed "}}},
    {"DrcOpen", "WriteResourceDescription", 38, nullptr, {{L"Compiler.DrcFileBuffer", "failed "}}},
    {"DiscardDecision", "DiscardDecision", 16, nullptr, {{L"Compiler.NoDiscardUnitsAfterCompile", "failed "}}},
    {"SymLookupScope", "SymLookupScope", 60, nullptr, {{L"Compiler.SymLookupScope", "failed "}}},
    {"ImportedSymbol", "ImportedSymbol", 40, nullptr, {{L"Compiler.ImportedSymbol", "failed "}}},
    {"CallStackLine", "CallStackLine", 30, nullptr, {{L"Compiler.InterfaceToClassName", "failed "}}},
    {"SourceOutdated1", "SourceOutdated", 30, nullptr, {{L"Compiler.SourceOutdated.1", "failed "}}},
    {"SourceOutdated2", "FirstAge", 22, nullptr, {{L"Compiler.SourceOutdated.2", "failed "}}},
    {"FileAge", "FileAge", 12, nullptr,
     {{L"Compiler.BackgroundCompilerFileExists", "failed "}, {L"Compiler.FileExists", ""}}},
    {"MemoryFiles", "AddMemoryFile", 6, nullptr,
     {{L"Compiler.BackgroundCompilerFileExists", "failed "}, {L"Compiler.FileExists", ""}}},
    {"FileExists", "FileExists", 14, nullptr, {{L"Compiler.FileExists", "failed "}}},
    {"DisabledBackground", nullptr, 0, L"Compiler.BackgroundCompilerFileExists",
     {{L"Compiler.BackgroundCompilerFileExists", ""}, {L"Compiler.FileExists", ""}}},
    {"DisabledGroup", nullptr, 0, L"Compiler.SourceOutdated",
     {{L"Compiler.SourceOutdated.1", ""}, {L"Compiler.SourceOutdated.2", ""}}},
    {"DisabledFirst", nullptr, 0, L"Compiler.SourceOutdated.1", {{L"Compiler.SourceOutdated.1", ""}}},
};
// Null in a normal run. Otherwise it selects the broken-anchor test and turns off the baseline.
const TBrokenCase* g_broken = nullptr;
std::vector<std::pair<std::wstring, bool>> g_finds;  // each finder's Complete() before installation

// Every finder gets a fresh context, so Complete() speaks for that finder alone and a missing
// anchor cannot affect the next entry. An entry without a Find function is recorded as incomplete.
void RunFinders()
{
    std::size_t n = 0;
    const TPatchFinder* finders = CompilerFileChecks::AllFinders(n);
    for (std::size_t i = 0; i < n; ++i) {
        TProcessModules ctx;
        ctx.Provide(L"dcc140.dll", LoadStandIn(kDcc));
        if (finders[i].Find) finders[i].Find(ctx);
        g_finds.push_back({finders[i].Id, finders[i].Find && ctx.Complete()});
    }
}
// Held beyond SetUp so that the changed byte stays in place during installation and the checks;
// the broken-anchor test puts it back at its end.
TBrokenByte* g_brokenByte = nullptr;

// Nine installers cover the eleven ids of kIds, so there is not one call per id;
// InstallSourceOutdated, for one, stands for the parts .1 and .2. The main thread is noted first,
// on the thread that runs the tests, because the file test answers differently there.
void InstallAll()
{
    HMODULE dcc = LoadStandIn(kDcc);
    CompilerFileChecks::NoteMainThread();
    CompilerFileChecks::InstallCompareFileName(dcc);
    CompilerOutputBuffers::InstallMapFileBuffer(dcc);
    CompilerOutputBuffers::InstallDrcFileBuffer(dcc);
    CompilerFileChecks::InstallSourceOutdated(dcc);
    CompilerFileChecks::InstallBackgroundCompilerFileExists(dcc);
    CompilerCheckReordering::InstallNoDiscardUnitsAfterCompile(dcc);
    CompilerCheckReordering::InstallSymLookupScope(dcc);
    CompilerCheckReordering::InstallImportedSymbol(dcc);
    CompilerCheckReordering::InstallInterfaceToClassName(dcc);
}

class FileChecksEnvironment : public ::testing::Environment {
public:
    // The order matters: modules and files first, then the broken byte, then the copies of the
    // code, the finders and the unpatched results, and installation last. Once the patches are in,
    // neither the original bytes nor the compiler's own answers can be recorded any more.
    void SetUp() override
    {
        ASSERT_NE(LoadStandIn(kDcc), nullptr);
        ASSERT_NE(LoadStandIn(kCore), nullptr);
        PrepareFileTests();
        if (const char* name = std::getenv("BREVANTO_DCC_FILE_CASE")) {
            for (const TBrokenCase& c : kBroken)
                if (std::strcmp(c.Name, name) == 0) g_broken = &c;
            // A mistyped case name must fail here; otherwise the process would go on as a normal
            // run and the broken case would never be tested.
            ASSERT_NE(g_broken, nullptr) << name;
            // For cases without a Disabled entry the pointer is null, which deletes the variable,
            // so a value inherited from the caller cannot switch patches off.
            SetEnvironmentVariableW(L"Brevanto.DisabledPatches", g_broken->Disabled);
            if (g_broken->Routine) g_brokenByte = new TBrokenByte(Routine(g_broken->Routine) + g_broken->Offset);
        }
        for (const TSite& s : kSites) g_before[s.Routine] = Code(s);
        RunFinders();
        if (!g_broken) {
            ResetCounter(kDcc, "CompareFileNameCalls");
            // The scenarios run from left to right as written. The 0 keeps the place of
            // CompareCalls, whose count is known only when the whole list has been evaluated.
            g_host = {CompareAll(), WriteMaps(), WriteResources(), 0, Decisions(), Searches(),
                      StackLine("TEditorModule"), StackLine(nullptr), RunFileTests(), OpenSources(), AgeChecks(),
                      FirstAges()};
            g_host.CompareCalls = Counter(kDcc, "CompareFileNameCalls");
            g_baseline = true;
        }
        InstallAll();
    }
};
// Registers the environment during static initialisation, so its SetUp runs before the first test.
// GoogleTest owns the object; the variable exists only to make the call.
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new FileChecksEnvironment);

class FileChecks : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, so the bodies can use g_host
        // without asking.
        if (!g_baseline) GTEST_SKIP() << "broken-anchor run";
    }
};

// ---- Tests ----------------------------------------------------------------------------------------------

TEST_F(FileChecks, AreAppliedAndWriteOnlyTheirBytes)
{
    for (const wchar_t* id : kIds) EXPECT_EQ(PatchState(id), "applied") << Utf8(id);
    for (const TSite& s : kSites) {
        SCOPED_TRACE(s.Routine);
        std::vector<uint8_t> now = Code(s);
        const std::vector<uint8_t>& before = g_before[s.Routine];
        // For rows with Written 0 the condition holds for the whole window, so every byte is
        // compared.
        for (int k = 0; k < s.Window; ++k)
            if (k < s.Offset || k >= s.Offset + s.Written) EXPECT_EQ(now[k], before[k]) << "byte " << k;
    }
    const uint8_t* cmp = Routine("CompareFileName");
    // $E9 is a near jump with a four-byte relative operand, the five bytes that kSites allows for
    // this site.
    EXPECT_EQ(cmp[0], 0xE9);
    EXPECT_TRUE(InImage(RelTarget(cmp)));
    const uint8_t* map = Routine("MapWriteText");
    // The wildcards cover the operand of the call, which depends on where the modules were loaded;
    // the next line checks its target instead. The pattern is 22 bytes long, as many as the site's
    // Written.
    EXPECT_EQ(PatternMismatch(map, "89 F8 8B 55 10 8B 4D 08 E8 ?? ?? ?? ?? 89 C3 E9 8A 00 00 00 90 90"), -1);
    EXPECT_TRUE(InImage(RelTarget(map + 8)));
    const uint8_t* drc = Routine("WriteResourceDescription");
    EXPECT_EQ(PatternMismatch(drc + 35, "E8 ?? ?? ?? ?? 90 90"), -1);
    EXPECT_TRUE(InImage(RelTarget(drc + 35)));
}

TEST_F(FileChecks, CompareFileNameAnswersAsTheCompiler)
{
    // Proves that the counter works at all, so that the zero after the patched run means
    // something.
    EXPECT_GT(g_host.CompareCalls, 0);
    ResetCounter(kDcc, "CompareFileNameCalls");
    // Taken before CompareAll, since each pair is counted there once and once more in the loop
    // below with its sides swapped.
    const long long unicodeBefore = GetFileCheckStats().UnicodeCompares;
    std::vector<int> now = CompareAll();
    EXPECT_EQ(Counter(kDcc, "CompareFileNameCalls"), 0);  // the compiler's own path no longer runs
    ASSERT_EQ(now.size(), Pairs().size());
    int unicodeExpected = 0;
    for (size_t i = 0; i < now.size(); ++i) {
        const TPair& p = Pairs()[i];
        SCOPED_TRACE("pair " + std::to_string(i) + " (" + std::to_string(p.A.size()) + " bytes)");
        EXPECT_EQ(now[i], g_host.Compares[i]);
        if (p.Expected != 2) EXPECT_EQ(now[i], p.Expected);
        // the patched comparison itself, also in the other order
        EXPECT_EQ(CompareFileName(p.B.c_str(), p.A.c_str()), -now[i]);
    }
    // Only pairs whose first difference after ASCII case is in two bytes >= $80 take the Unicode path (both orders).
    for (const TPair& p : Pairs()) {
        // Works out independently which pairs need the Unicode path. "Ünit.pas" and "ünit.PAS"
        // share $C3 and then differ in $9C and $BC, both at least $80, so they count twice, once
        // per order. "ä" against "A" differs in $C3 and $41 and counts nothing; equal ASCII names
        // end at the terminator and count nothing either.
        size_t k = 0;
        auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
        while (p.A[k] && up(p.A[k]) == up(p.B[k]) && !((p.A[k] & 0x80) && p.A[k] != p.B[k])) ++k;
        if ((p.A[k] & 0x80) && (p.B[k] & 0x80)) unicodeExpected += 2;
    }
    EXPECT_EQ(GetFileCheckStats().UnicodeCompares - unicodeBefore, unicodeExpected);
}

TEST_F(FileChecks, MapFilesAreTheCompilersInFewerWrites)
{
    std::vector<TMapResult> now = WriteMaps();
    const auto& rows = MapRows();
    ASSERT_EQ(now.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].Name);
        EXPECT_EQ(now[i].Result, g_host.Maps[i].Result);
        EXPECT_TRUE(now[i].File == g_host.Maps[i].File) << now[i].File.size() << " vs " << g_host.Maps[i].File.size();
        // Not strictly fewer, because a short text may need no more than one write in either
        // version.
        EXPECT_LE(now[i].Writes, g_host.Maps[i].Writes);
    }
    // Complete writes answer the source length; the big file takes 55 writes instead of thousands.
    EXPECT_EQ(now[0].Result, 0);
    EXPECT_EQ(now[0].Writes, 0);
    EXPECT_EQ(now[7].Result, 300000);
    // Every LF is written as CR LF, so the file is twice as long as the text, while the result
    // counts bytes of the text.
    EXPECT_EQ(now[7].File.size(), 600000u);
    EXPECT_EQ(now[8].Result, 5 * 1024 * 1024);
    EXPECT_LT(now[8].Writes, 60);
    EXPECT_GT(g_host.Maps[8].Writes, 10000);
    EXPECT_EQ(now[9].Result, -1);
    // The 1,000 bytes that got through hold 24 whole lines of 41 bytes and 16 bytes more. The 24
    // added CRs are not part of the text, which leaves 976.
    EXPECT_EQ(now[10].Result, 1000 - 1000 / 41);   // 40 characters and one LF per line of 41 written bytes
    EXPECT_EQ(now[11].Result, 150001 / 2);          // never negative for LF-only text
    // The last byte is a CR whose LF was no longer written. It is in the file, but the result of
    // 75,000 counts only complete pairs.
    EXPECT_EQ(now[11].File.size(), 150001u);
}

TEST_F(FileChecks, ResourceFileGetsOneBufferPerOpen)
{
    std::vector<TResourceResult> now = WriteResources();
    ASSERT_EQ(now.size(), g_host.Resources.size());
    for (size_t i = 0; i < now.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(now[i].Result, g_host.Resources[i].Result);
        EXPECT_TRUE(now[i].File == g_host.Resources[i].File);
        EXPECT_EQ(now[i].Diagnostics, g_host.Resources[i].Diagnostics);
        // The unpatched compiler sets no buffer here, so the single call counted below comes from
        // the patch.
        EXPECT_EQ(g_host.Resources[i].Setvbufs, 0);
    }
    EXPECT_EQ(now[0].File.size(), g_host.Resources[0].File.size());
    EXPECT_GE(now[0].File.size(), 2u * 1024 * 1024);
    // The buffer belongs to the open and not to the amount of text, so the empty file gets one
    // too.
    for (int i : {0, 1, 2}) EXPECT_EQ(now[i].Setvbufs, 1) << i;
    // The text is slightly longer than 2 MiB, which is 32 full pieces and one more for the rest.
    EXPECT_EQ(now[0].StreamWrites, 33);             // 64 KiB pieces
    EXPECT_GT(g_host.Resources[0].StreamWrites, 4000);
    // A failed open: the compiler's own error, and no buffer for a stream that is not there.
    EXPECT_EQ(now[3].Result, 0);
    EXPECT_EQ(now[3].Setvbufs, 0);
    EXPECT_NE(now[3].Diagnostics.find("F2039 Could not create output file"), std::string::npos) << now[3].Diagnostics;
}

// Bytes written by the reordering patches: the moved calls keep their targets.
TEST_F(FileChecks, ReorderedCodeIsThePatchesBytes)
{
    const uint8_t* d = Routine("DiscardDecision");
    EXPECT_EQ(PatternMismatch(d + 8, "E8 ?? ?? ?? ?? EB 5F"), -1);
    EXPECT_TRUE(InImage(RelTarget(d + 8)));
    const uint8_t* s = Routine("SymLookupScope");
    EXPECT_EQ(PatternMismatch(s + 44, "F6 43 01 40 75 0A 3B FE 75 18 80 7B 03 00 75 12 8D 53 1E 8B C5 E8 ?? ?? ?? ?? 85 C0 75 04"), -1);
    // The operand of a call is relative to the call's own address, so moving the call means
    // computing it anew. The call is byte 21 of the pattern, at 44 + 21 = 65 in the routine; in
    // ImportedSymbol below it is 21 + 14 = 35.
    EXPECT_EQ(RelTarget(s + 65), Routine("CompareName"));
    const uint8_t* i = Routine("ImportedSymbol");
    EXPECT_EQ(PatternMismatch(i + 21, "8A 4F 03 3A 4D 03 75 43 8D 55 1E 8D 46 1E E8 ?? ?? ?? ?? 85 C0 75 34"), -1);
    EXPECT_EQ(RelTarget(i + 35), Routine("CompareName"));
    EXPECT_EQ(PatternMismatch(Routine("CallStackLine") + 21, "B9 00 00 00 00 90"), -1);
}

// Value 0: an empty string counts as unset; otherwise the compiler's decision stays.
TEST_F(FileChecks, DiscardDecisionDiffersOnlyForEmptyStringsWithValueZero)
{
    std::vector<int> now = Decisions();
    ASSERT_EQ(now.size(), g_host.Decisions.size());
    // Follows the order in which Decisions stored its answers, so k needs no formula.
    size_t k = 0;
    for (int flag : {0, 1})
        for (int value : {0, 7})
            for (const char* a : kStrings)
                for (const char* b : kStrings) {
                    SCOPED_TRACE(std::to_string(flag) + "/" + std::to_string(value) + " " + (a ? a : "nil") + "/" + (b ? b : "nil"));
                    // With a flag and a nonzero value the strings do not matter and the answer is
                    // 0.
                    const bool reached = flag == 0 || value == 0;
                    // For value 0 an empty string counts like a null pointer; for value 7 any
                    // pointer that is not null counts as set. With flag 0, nil against ""
                    // therefore gives 0 for value 0 and 1 for value 7.
                    const bool emptySet = value != 0;
                    auto set = [&](const char* x) { return x && (emptySet || *x); };
                    // The answer is 1 if just one string is set, or if both are and differ. strcmp
                    // is reached only when both are set, so it never gets a null pointer.
                    const int rule = set(a) != set(b) ? 1 : set(a) && std::strcmp(a, b) != 0 ? 1 : 0;
                    EXPECT_EQ(now[k], reached ? rule : 0);
                    const bool empty = (a && !*a) || (b && !*b);
                    // Equality with the unpatched compiler is required everywhere except where the
                    // patch is meant to differ: value 0 with an empty string on at least one side.
                    if (!(reached && value == 0 && empty)) EXPECT_EQ(now[k], g_host.Decisions[k]);
                    ++k;
                }
    EXPECT_EQ(g_host.Decisions[2 * 0 + 0 * 16 + 0 * 4 + 1], 1);  // flag 0, value 0, nil/"": host 1
    EXPECT_EQ(now[1], 0);                                         // patched: both unset
}

TEST_F(FileChecks, SymbolSearchesAcceptTheSameWithFewerNameComparisons)
{
    std::vector<TSearchResult> now = Searches();
    ASSERT_EQ(now.size(), g_host.Searches.size());
    for (size_t i = 0; i < now.size(); ++i) {
        SCOPED_TRACE(i);
        // The accepted candidates must be identical; only the number of comparisons on the way may
        // change.
        EXPECT_EQ(now[i].Found, g_host.Searches[i].Found);
        EXPECT_LE(now[i].CompareNames, g_host.Searches[i].CompareNames);
    }
    // 2,000 candidates with 5 % passing: found and not found both occur, and names are compared
    // for a small part of the walk only.
    int found = 0;
    for (int f : now[0].Found) found += f >= 0;
    EXPECT_GT(found, 0);
    // Some of the 64 searches must fail as well, because a search without a match walks through
    // all candidates and is where the new order saves most.
    EXPECT_LT(found, 64);
    // Fewer than a fifth of the name comparisons may remain here, and fewer than half for row 3 in
    // the next line.
    EXPECT_LT(now[0].CompareNames * 5, g_host.Searches[0].CompareNames);
    EXPECT_LT(now[3].CompareNames * 2, g_host.Searches[3].CompareNames);
}

TEST_F(FileChecks, CallStackLinesLoseOnlyTheClassName)
{
    // First shows that the unpatched line has the class name as its only addition. The patched
    // line must then be the same with a class name and without.
    EXPECT_EQ(g_host.StackLine, g_host.StackLineNoInterface + " [TEditorModule]");
    EXPECT_EQ(StackLine("TEditorModule"), g_host.StackLineNoInterface);
    EXPECT_EQ(StackLine(nullptr), g_host.StackLineNoInterface);
    EXPECT_EQ(g_host.StackLineNoInterface, "00401000 Unit17 line 42");
}

// The main thread gets the IDE's answer alone; another thread also finds the compiler's in-memory
// files (in any letter case), and with no callback table every thread gets the disk's answer.
TEST_F(FileChecks, BackgroundFileTestFindsInMemoryFiles)
{
    const TFileTests& host = g_host.FileTests;
    TFileTests now = RunFileTests();
    // The positions in FileTestNames; both lists have to change together.
    enum { Mem, Disk, Nowhere, OtherCase, Long };
    // Host: the buffer on the main thread, the disk elsewhere (the in-memory file is missed).
    EXPECT_NE(host.Main[Mem], 0u);
    EXPECT_EQ(host.Other[Mem], 0u);
    EXPECT_NE(host.Main[Disk], 0u);
    // One callback for each of the five names and no check by the compiler itself, so the IDE
    // alone answers the main thread.
    EXPECT_EQ(host.MainCallbacks, 5);
    EXPECT_EQ(host.MainOwnChecks, 0);
    EXPECT_EQ(now.Main, host.Main);
    EXPECT_EQ(now.MainCallbacks, 5);
    EXPECT_EQ(now.MainOwnChecks, 0);
    // Memory files get the fixed answer 1 and not a time; it is nonzero, and 0 is what a missing
    // file gives.
    EXPECT_EQ(now.Other[Mem], 1u);
    EXPECT_EQ(now.Other[OtherCase], 1u);
    EXPECT_EQ(now.Other[Disk], host.Other[Disk]);
    EXPECT_EQ(now.Other[Nowhere], 0u);
    // The name of more than 600 characters has to be answered as missing on this path too.
    EXPECT_EQ(now.Other[Long], 0u);
    // No callback table: the disk's answer on every thread, the in-memory files on the other thread.
    EXPECT_EQ(now.MainNoCallbacks, host.MainNoCallbacks);
    // Main thread answers for a file on disk are the same through the callback and without it, so
    // taking the table away loses only the IDE's open buffers.
    EXPECT_EQ(now.MainNoCallbacks[Disk], host.Main[Disk]);
    EXPECT_EQ(now.OtherNoCallbacks[Mem], 1u);
    EXPECT_EQ(now.OtherNoCallbacks[Disk], host.OtherNoCallbacks[Disk]);
    EXPECT_EQ(now.OtherNoCallbacks[Nowhere], 0u);
    EXPECT_EQ(FileExistsProc != nullptr, true);
}

TEST_F(FileChecks, FileExistsCallersGiveTheSameDiagnosticsWithOneQueryLess)
{
    TOpenSources now = OpenSources();
    EXPECT_EQ(now.Results, g_host.Sources.Results);
    EXPECT_EQ(now.Diagnostics, g_host.Sources.Diagnostics);
    // Without this, two empty texts would count as equal diagnostics.
    EXPECT_NE(now.Diagnostics.find("Nowhere.pas"), std::string::npos);
    // One callback query per source before the patch and none after it, so the saving is one query
    // for each file opened.
    EXPECT_EQ(g_host.Sources.Queries, 3);
    EXPECT_EQ(now.Queries, 0);
}

// Same rebuild decisions; the unit's own source is aged once instead of twice.
TEST_F(FileChecks, AgeChecksDecideAsTheCompilerWithFewerQueries)
{
    std::vector<TAgeResult> now = AgeChecks();
    ASSERT_EQ(now.size(), g_host.Ages.size());
    // One more unit per step, as the files touched in AgeChecks stay newer.
    const int outdated[] = {0, 1, 2, 3};
    for (size_t i = 0; i < now.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(now[i].Decisions, g_host.Ages[i].Decisions);
        EXPECT_EQ(std::count(now[i].Decisions.begin(), now[i].Decisions.end(), '1'), outdated[i]);
        // one query fewer for every unit whose main source is not newer (from row 1 on, U0010's is)
        EXPECT_EQ(g_host.Ages[i].AgeCalls - now[i].AgeCalls, i == 0 ? 1500 : 1499) << g_host.Ages[i].AgeCalls;
    }
    EXPECT_EQ(now[3].Decisions[33], '1');  // "U0033Ext" with its "U0033.inc"
    EXPECT_EQ(now[2].Decisions[20], '1');  // "U0020" with its "U0020.inc"
    // The later loop stops asking once its answer is known.
    std::vector<std::pair<uint32_t, long>> ages = FirstAges();
    ASSERT_EQ(ages.size(), g_host.FirstAges.size());
    // The number of items asked until one has an answer: index 10 takes 11 calls and index 0 takes
    // one. When none has an answer all 100 are asked, and the empty list asks nothing.
    const long calls[] = {11, 1, 100, 1, 0};
    for (size_t i = 0; i < ages.size(); ++i) {
        EXPECT_EQ(ages[i].first, g_host.FirstAges[i].first) << i;
        EXPECT_EQ(ages[i].second, calls[i]) << i;
    }
    // The unpatched loop goes on to the last item although the answer was known at index 10; the
    // result is the same.
    EXPECT_EQ(g_host.FirstAges[0].second, 100);
}

// The find phases the report runs, before installation: every anchor there on the stand-in.
TEST_F(FileChecks, FindersFindEveryAnchor)
{
    // Also guards the index into kIds below, which must have an entry for every finder and in the
    // same order.
    ASSERT_EQ(g_finds.size(), std::size(kIds));
    for (size_t i = 0; i < g_finds.size(); ++i) {
        EXPECT_EQ(g_finds[i].first, kIds[i]);
        EXPECT_TRUE(g_finds[i].second) << Utf8(g_finds[i].first);
    }
}

// What the directory cache will hook, as the stand-in compiler offers it: the routines found by their
// signatures (the second creation routine within $1000 bytes of the first), prologues a trampoline
// can copy, and the search behaviour it has to reproduce.
TEST_F(FileChecks, StandInOffersTheDirectoryCacheTargets)
{
    HMODULE dcc = LoadStandIn(kDcc);
    const struct {
        const char* Routine;
        const char* Pattern;
    } sites[] = {
        {"FileSearch", "55 8B EC 81 C4 E4 FE FF FF 53 56 57 89 4D F4 88 55 FB 89 45 FC 83 7D FC 00 8B 75 0C 74 0C 8B 45 FC 50 E8"},
        {"AddSearchPath", "53 81 C4 F4 FD FF FF 88 04 24 8D 44 24 04 8B C8 8B C2 8B D1 E8"},
        {"ClearSearchPaths", "53 56 57 55 51 8B FC BD ?? ?? ?? ?? C6 07 00 80 3F 08 7D ?? 0F BE 07 8B 74 85 00 85 F6 74 ?? 8B DE"},
        {"CreateOutputFile", "53 56 57 8B F0 A1 ?? ?? ?? ?? 85 C0 74 ?? 56 FF 50 04"},
        {"CreateOutputFile2", "53 56 81 C4 FC FE FF FF 8B F0 A1 ?? ?? ?? ?? 85 C0 74 ?? 56 FF 50 08"},
    };
    for (const auto& site : sites) EXPECT_EQ(PatternMismatch(Routine(site.Routine), site.Pattern), -1) << site.Routine;
    EXPECT_LT(Routine("CreateOutputFile2") - Routine("CreateOutputFile"), 0x1000);
    for (const char* name : {"SetCompState", "KibitzGetValidSymbols"}) {
        void* entry = reinterpret_cast<void*>(GetProcAddress(dcc, name));
        ASSERT_NE(entry, nullptr) << name;
        // A near jump takes five bytes, so at least that much must be movable from the start of
        // each routine.
        EXPECT_GE(GetStartCodeSize(entry, 5), 5) << name;
    }
    Dcc<void (*)(int)>("SetCompState")(7);
    EXPECT_EQ(Dcc<int (*)()>("StandInCompState")(), 7);

    // The creation routines go through the IDE's callbacks (+4, +8).
    ResetCounter(kCore, "FileCreateCallbacks");
    for (int which : {1, 2}) {
        intptr_t h = Dcc<intptr_t (*)(int, const char*)>("StandInCreateOutputFile")(which, DirFile("Out.dcu").c_str());
        EXPECT_NE(h, -1);
        CloseHandle(reinterpret_cast<HANDLE>(h));
    }
    // Read before the attempt in the missing directory, which could raise the count. Two calls for
    // two successful files show that both routines use the callbacks.
    EXPECT_EQ(Counter(kCore, "FileCreateCallbacks"), 2);
    EXPECT_EQ(Dcc<intptr_t (*)(int, const char*)>("StandInCreateOutputFile")(1, DirFile("no\\such\\x.dcu").c_str()), -1);
    DeleteFileA(DirFile("Out.dcu").c_str());

    // The file search: Dir + name with a delimiter added, the kind's list in order (first path, then the
    // second), the path as built; else Name copied and 0. KibitzGetValidSymbols sees relative paths
    // from the current directory.
    using TSearch = uint32_t(__attribute__((regparm(3), stdcall)) *)(const char*, int, const char*, int, char*);
    // The routine is called at its entry address and so needs its register convention: the first
    // three arguments go in registers, the others on the stack, which the routine clears itself.
    auto search = reinterpret_cast<TSearch>(Routine("FileSearch"));
    char result[260];
    EXPECT_NE(search(g_dir.c_str(), 0x7703, "OnDisk.pas", 0, result), 0u);  // garbage above the kind byte
    EXPECT_EQ(std::string(result), DirFile("OnDisk.pas"));
    // Without a directory only the list of this kind is searched, and that is still empty. The
    // buffer is filled even so, with the name as given.
    EXPECT_EQ(search(nullptr, 1, "OnDisk.pas", 0, result), 0u);
    EXPECT_EQ(std::string(result), "OnDisk.pas");
    // The first path does not contain the file, so the search has to go on to the second. That one
    // is added with a trailing backslash, which must not be doubled in the result.
    Dcc<void (*)(int, const char*)>("StandInAddSearchPath")(1, "Z:\\nowhere");
    Dcc<void (*)(int, const char*)>("StandInAddSearchPath")(1, (g_dir + "\\").c_str());
    EXPECT_NE(search(nullptr, 1, "ondisk.PAS", 0, result), 0u);
    EXPECT_EQ(std::string(result), g_dir + "\\ondisk.PAS");
    // Saved because the test changes the current directory of the whole process; it is restored
    // before the files are removed.
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    Dcc<void (*)(int, const char*)>("StandInAddSearchPath")(1, "rel");
    CreateDirectoryA(DirFile("rel").c_str(), nullptr);
    MakeFile(DirFile("rel\\Found.pas"));
    char symbols[256] = "";
    using TKibitz = int(__stdcall*)(char*, int, int, int);
    auto kibitz = reinterpret_cast<TKibitz>(GetProcAddress(dcc, "KibitzGetValidSymbols"));
    // The relative path "rel" is already in the list, yet no symbol is found from here. The same
    // call after the change of directory finds one, so the path is resolved at each call and not
    // when it is added.
    EXPECT_EQ(kibitz(symbols, sizeof symbols, 1, 0), 0);
    SetCurrentDirectoryA(g_dir.c_str());
    EXPECT_EQ(kibitz(symbols, sizeof symbols, 1, 0), 1);
    EXPECT_STREQ(symbols, "Found;");
    SetCurrentDirectoryW(cwd);
    // Empties the lists for whatever runs later; the next search must again find nothing.
    Dcc<void (*)()>("StandInClearSearchPaths")();
    EXPECT_EQ(search(nullptr, 1, "OnDisk.pas", 0, result), 0u);
    DeleteFileA(DirFile("rel\\Found.pas").c_str());
    RemoveDirectoryA(DirFile("rel").c_str());
}

TEST(FileChecksBrokenAnchor, LeavesThatPatchFailedAndItsBytesAlone)
{
    if (!g_broken) GTEST_SKIP() << "runs with BREVANTO_DCC_FILE_CASE set";
    // Patches not named in the broken case must be applied as usual, so one broken anchor must not
    // affect unrelated patches. An empty string stands for a patch that is not registered.
    auto expected = [](const wchar_t* Id) -> std::string {
        for (const auto& [id, state] : g_broken->States)
            if (std::wcscmp(id, Id) == 0) return state;
        return "applied";
    };
    for (const wchar_t* id : kIds) EXPECT_EQ(PatchState(id), expected(id)) << Utf8(id);
    EXPECT_EQ(PatchState(L"Compiler.SourceOutdated"), "");  // the group is never listed
    EXPECT_NE(GetPatchReport(false).find(L"Compiler.CompareFileName"), std::wstring::npos);
    // The copies were taken with the changed byte in place, so equality means that a failed,
    // disabled or unregistered patch wrote nothing at all.
    for (const TSite& s : kSites)
        if (expected(s.Id) != "applied") EXPECT_TRUE(Code(s) == g_before[s.Routine]) << s.Routine;
    EXPECT_EQ(FileExistsProc != nullptr, expected(L"Compiler.BackgroundCompilerFileExists") == "applied");
    // The report's find phase (run before installation) misses exactly the broken patch's anchor.
    for (const auto& [id, complete] : g_finds) EXPECT_EQ(complete, expected(id.c_str()) != "failed ") << Utf8(id);
    // Must stay last, because the comparison above expects the changed byte to be there still.
    if (g_brokenByte) g_brokenByte->Restore();
}

}  // namespace
