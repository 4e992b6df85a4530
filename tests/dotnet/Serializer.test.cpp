// "Start.XmlSerializer" in this process, with the real csc.exe stand-in as the child and the
// local application-data folder pointed through "User Shell Folders": the framework's serializer
// compile (the assembly stand-in's driver) served from the cache or run and cached.
#include "dotnet/DotNetTesting.h"
#include "engine/Hooking.h"
#include "standin/csc/CompilerLog.h"
#include "tests/support/BdsRunner.h"
#include "tests/support/PatchFixture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace DotNetXmlSerializerOptimize {
void Initialize();
void Finalize();
}

namespace {

const wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

std::wstring Framework()
{
    const std::wstring Bin = testsupport::IdeBinDir();
    // Replaces the last folder of the IDE's path, so the framework folder is looked for beside it.
    return Bin.substr(0, Bin.find_last_of(L'\\')) + L"\\Microsoft.NET\\Framework\\v2.0.50727";
}
std::wstring Root() { return testsupport::TestBinDir() + L"\\xmlserializer"; }
std::wstring Work() { return Root() + L"\\work"; }
std::wstring AppData() { return Root() + L"\\appdata"; }
std::wstring Cache() { return AppData() + L"\\Brevanto"; }
std::wstring CacheFile(const std::wstring& Type, const wchar_t* Ext)
{
    // Must match the name the unit gives its files. If the two drift apart, the checks that
    // nothing was cached would still pass.
    return Cache() + L"\\dynxmlserializer.7.0.1_" + Type + Ext;
}
bool Exists(const std::wstring& P) { return GetFileAttributesW(P.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A missing file reads as an empty string, so two missing files compare equal; a comparison proves
// something only when one of them is known to exist.
std::string Read(const std::wstring& P)
{
    std::ifstream F(std::filesystem::path(P), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
}

void SetLocalAppData(const std::wstring& Value)
{
    HKEY K;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &K, nullptr), 0);
    // The size is in bytes and includes the ending null: a path of 10 characters gives 22.
    RegSetValueExW(K, L"Local AppData", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(Value.c_str()),
                   DWORD((Value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(K);
}

int CompilerRuns() { return csclog::Runs(Root() + L"\\csc.log"); }

// The names in a folder, sorted.
std::vector<std::wstring> Listing(const std::wstring& Folder)
{
    std::vector<std::wstring> Names;
    WIN32_FIND_DATAW Found;
    HANDLE F = FindFirstFileW((Folder + L"\\*").c_str(), &Found);
    // A missing folder gives an empty list, so "not there before, not there after" compares equal.
    if (F == INVALID_HANDLE_VALUE) return Names;
    do {
        if (std::wstring(Found.cFileName) != L"." && std::wstring(Found.cFileName) != L"..") Names.push_back(Found.cFileName);
    } while (FindNextFileW(F, &Found));
    FindClose(F);
    std::sort(Names.begin(), Names.end());
    return Names;
}

struct TCompile {
    int Code;
    uint32_t Hash;
};

// Flags is 0 for a plain compile; the tests pass 1 for a failing one and 2 for pipes as standard
// handles. Variant changes the generated source, and a repeated Type and Variant must give the
// same source, or a second compile could not hit the cache.
TCompile Compile(const wchar_t* Type, int Variant, int Flags = 0)
{
    using TDriver = int (*)(const wchar_t*, const wchar_t*, const wchar_t*, int, int, int, uint32_t*);
    auto Driver = testsupport::StandIn<TDriver>(L"Borland.Studio.Delphi.dll", "StandInCompileSerializer");
    // -100 stays when the driver is not found, so that case cannot pass for a successful compile.
    TCompile R{-100, 0};
    if (Driver) R.Code = Driver(Framework().c_str(), Work().c_str(), Type, Variant, 0, Flags, &R.Hash);
    return R;
}

// A fresh install of the unit: its hook in place again.
void Install()
{
    // An earlier test may have left its hook in place, as OtherProgramsKeepTheHook does. It comes
    // out before the patch states are cleared, so Initialize starts from stock code.
    DotNetXmlSerializerOptimize::Finalize();
    testsupport::ResetRegistry();
    DotNetXmlSerializerOptimize::Initialize();
    // A failed ASSERT leaves Install only; the calling test goes on.
    ASSERT_EQ(testsupport::PatchState(L"Start.XmlSerializer"), "applied");
    ASSERT_TRUE(DotNetXmlSerializerTesting::Hooked());
}

// Starts Command through CreateProcessW (the hook, while installed) and waits for it.
DWORD RunProcess(std::wstring Command, PROCESS_INFORMATION* Kept = nullptr)
{
    STARTUPINFOW Si{};
    Si.cb = sizeof Si;
    PROCESS_INFORMATION Pi{};
    // CreateProcessW may write to its command line, hence the by-value Command and data(). 0xDEAD
    // here and 0xBAD below match no code the tests expect, so a failed launch or query shows up.
    if (!CreateProcessW(nullptr, Command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &Si, &Pi))
        return 0xDEAD;
    // With Kept the handles go to the caller unwaited, and 0 says only that the launch succeeded.
    if (Kept) {
        *Kept = Pi;
        return 0;
    }
    WaitForSingleObject(Pi.hProcess, 60000);
    DWORD Code = 0xBAD;
    GetExitCodeProcess(Pi.hProcess, &Code);
    if (Pi.hThread) CloseHandle(Pi.hThread);
    CloseHandle(Pi.hProcess);
    return Code;
}

// The thread's exit code is its number of wrong answers, from 0 to 8.
DWORD WINAPI StartPrograms(LPVOID)
{
    DWORD Bad = 0;
    for (int I = 0; I < 8; ++I) Bad += RunProcess(L"cmd /c exit 5") != 5;
    return Bad;
}

class Serializer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NE(testsupport::LoadStandIn(L"Borland.Studio.Delphi.dll"), nullptr);
        // Cached files from an earlier run would turn the first compile of a type into a hit.
        RunProcess(L"cmd /c rmdir /s /q \"" + Root() + L"\"");
        // CreateDirectoryW makes one level at a time, so Root comes before the folders inside it.
        CreateDirectoryW(Root().c_str(), nullptr);
        CreateDirectoryW(Work().c_str(), nullptr);
        CreateDirectoryW(AppData().c_str(), nullptr);
        // The compiler runs as a child process and gets the log's path through the inherited
        // environment.
        SetEnvironmentVariableW(L"STANDIN_CSC_LOG", (Root() + L"\\csc.log").c_str());
        SetLocalAppData(AppData());
    }
    static void TearDownTestSuite() { DotNetXmlSerializerOptimize::Finalize(); }
};

} // namespace

TEST_F(Serializer, MissThenHitThenReplaced)
{
    Install();
    const int Runs = CompilerRuns();
    const TCompile First = Compile(L"Alpha", 1);
    EXPECT_EQ(First.Code, 0);
    EXPECT_NE(First.Hash, 0u);
    EXPECT_EQ(CompilerRuns(), Runs + 1);
    ASSERT_TRUE(Exists(CacheFile(L"Alpha", L".dll")));
    EXPECT_EQ(Read(CacheFile(L"Alpha", L".dll")), Read(Work() + L"\\Alpha.dll"));
    EXPECT_EQ(Read(CacheFile(L"Alpha", L".cs")), Read(Work() + L"\\Alpha.cs"));
    EXPECT_FALSE(DotNetXmlSerializerTesting::Hooked()); // after the first compiler call

    // Hit: no process, the same output, the wait returns at once with exit code 0.
    Install();
    // Otherwise the old output would still be there, and a hit that delivered nothing would look
    // right.
    DeleteFileW((Work() + L"\\Alpha.dll").c_str());
    const auto Start = std::chrono::steady_clock::now();
    const TCompile Hit = Compile(L"Alpha", 1);
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(10));
    EXPECT_EQ(Hit.Code, 0);
    EXPECT_EQ(Hit.Hash, First.Hash);
    EXPECT_EQ(CompilerRuns(), Runs + 1);
    EXPECT_FALSE(DotNetXmlSerializerTesting::FakePending());

    // A second compile in the same process runs for real: the hook is gone.
    EXPECT_EQ(Compile(L"Alpha", 1).Code, 0);
    EXPECT_EQ(CompilerRuns(), Runs + 2);

    // Changed source: compiled, both cache files replaced.
    Install();
    // Variant 2 changes the source, so the cached .cs no longer matches and the old assembly must
    // not be served.
    const TCompile Changed = Compile(L"Alpha", 2);
    EXPECT_EQ(Changed.Code, 0);
    EXPECT_NE(Changed.Hash, First.Hash);
    EXPECT_EQ(CompilerRuns(), Runs + 3);
    EXPECT_NE(Read(CacheFile(L"Alpha", L".cs")).find("variant 2"), std::string::npos);
    EXPECT_EQ(Read(CacheFile(L"Alpha", L".dll")), Read(Work() + L"\\Alpha.dll"));
}

TEST_F(Serializer, FakedRunKeepsOtherExitCodesAndNamesNoProcess)
{
    Install();
    ASSERT_EQ(Compile(L"Beta", 1).Code, 0); // cached
    Install();
    // Uses the response file that the compile above left in the work folder.
    const std::wstring Csc = L"\"" + Framework() + L"\\csc.exe\" /noconfig @\"" + Work() + L"\\Beta.cmdline\"";
    const int Runs = CompilerRuns();
    PROCESS_INFORMATION Fake{};
    ASSERT_EQ(RunProcess(Csc, &Fake), 0u);
    EXPECT_EQ(CompilerRuns(), Runs);
    EXPECT_TRUE(DotNetXmlSerializerTesting::FakePending());
    EXPECT_NE(Fake.dwProcessId, GetCurrentProcessId());
    // Process and thread share one made-up number. OpenProcess must fail for it, so a caller that
    // ends the compiler by its id cannot hit another process.
    EXPECT_EQ(Fake.dwProcessId, Fake.dwThreadId);
    HANDLE ByPid = OpenProcess(PROCESS_TERMINATE, FALSE, Fake.dwProcessId);
    EXPECT_EQ(ByPid, nullptr);
    if (ByPid) CloseHandle(ByPid);

    // While the exit-code query is redirected, a real process's code still reads right.
    EXPECT_EQ(RunProcess(L"cmd /c exit 7"), 7u);
    EXPECT_EQ(WaitForSingleObject(Fake.hProcess, 10000), WAIT_OBJECT_0);
    DWORD Code = 99;
    // Set to a value other than 0 first, so the check below shows that the faked answer clears the
    // last error.
    SetLastError(5);
    EXPECT_TRUE(GetExitCodeProcess(Fake.hProcess, &Code));
    EXPECT_EQ(Code, 0u);
    EXPECT_EQ(GetLastError(), 0u);
    // One exit-code query for the faked process uses up the fake.
    EXPECT_FALSE(DotNetXmlSerializerTesting::FakePending());
    CloseHandle(Fake.hProcess);
    // The redirect is gone: the stock routine answers for real processes again.
    EXPECT_EQ(RunProcess(L"cmd /c exit 3"), 3u);
}

TEST_F(Serializer, OtherProgramsKeepTheHook)
{
    Install();
    EXPECT_EQ(RunProcess(L"cmd /c exit 4"), 4u);
    EXPECT_TRUE(DotNetXmlSerializerTesting::Hooked());
    // csc.exe without a response file, and with one that has no /out:.
    EXPECT_EQ(RunProcess(L"\"" + Framework() + L"\\csc.exe\" /noconfig"), 2u);
    EXPECT_TRUE(DotNetXmlSerializerTesting::Hooked());
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // compiler reads it.
    std::ofstream(std::filesystem::path(Work() + L"\\NoOut.cmdline")) << "/noconfig \"" << testsupport::Utf8(Work()) << "\\NoOut.cs\"\r\n";
    EXPECT_EQ(RunProcess(L"\"" + Framework() + L"\\csc.exe\" /noconfig @\"" + Work() + L"\\NoOut.cmdline\""), 1u);
    EXPECT_TRUE(DotNetXmlSerializerTesting::Hooked());
}

TEST_F(Serializer, NothingCachedWithoutACleanRun)
{
    // A failed compile, even with a stale output beside it.
    Install();
    std::ofstream(std::filesystem::path(Work() + L"\\Gamma.dll")) << "stale";
    // An output file exists although the compile failed, so its presence alone must not lead to
    // caching.
    EXPECT_EQ(Compile(L"Gamma", 1, 1).Code, 1);
    EXPECT_FALSE(Exists(CacheFile(L"Gamma", L".dll")));
    EXPECT_FALSE(Exists(CacheFile(L"Gamma", L".cs")));

    // Pipes as standard handles: no wait inside the launch, so no cache, and no deadlock.
    Install();
    const TCompile Piped = Compile(L"Delta", 1, 2);
    EXPECT_EQ(Piped.Code, 0);
    // The compile did produce its output; only the caching was left out.
    EXPECT_NE(Piped.Hash, 0u);
    EXPECT_FALSE(Exists(CacheFile(L"Delta", L".dll")));

    // The source copy fails (the caller removed it): the assembly alone is no hitting pair.
    Install();
    SetEnvironmentVariableW(L"STANDIN_CSC_DELETE_SOURCE", L"1");
    EXPECT_EQ(Compile(L"Epsilon", 1).Code, 0);
    // Cleared at once, or the next compile would lose its source too.
    SetEnvironmentVariableW(L"STANDIN_CSC_DELETE_SOURCE", nullptr);
    EXPECT_FALSE(Exists(CacheFile(L"Epsilon", L".cs")));
    Install();
    const int Runs = CompilerRuns();
    // A hit needs both the .dll and the .cs in the cache. The .cs is missing, so the compiler runs
    // again.
    EXPECT_EQ(Compile(L"Epsilon", 1).Code, 0);
    EXPECT_EQ(CompilerRuns(), Runs + 1);

    // A key that is no plain name: nothing written anywhere but the compiler's own output.
    Install();
    const auto AppDataBefore = Listing(AppData());
    const auto CacheBefore = Listing(Cache());
    const std::wstring Cs = Work() + L"\\Evil.cs";
    // The text after "Write" is ..\..\x, which as part of a path would climb out of the cache
    // folder. That is why the folder above the cache is listed as well.
    std::ofstream(std::filesystem::path(Cs)) << "namespace Microsoft.Xml.Serialization.GeneratedAssembly {\r\n void Write..\\..\\x(object o) {}\r\n}\r\n";
    std::ofstream(std::filesystem::path(Work() + L"\\Evil.cmdline")) << "/D:_DYNAMIC_XMLSERIALIZER_COMPILATION /out:\"" << testsupport::Utf8(Work())
                                              << "\\Evil.dll\" \"" << testsupport::Utf8(Cs) << "\"\r\n";
    // Taken after both input files are written, so Evil.dll is the one name to add. Listing sorts
    // its names and vectors compare in order, hence the sort below.
    auto WorkBefore = Listing(Work());
    WorkBefore.push_back(L"Evil.dll");
    std::sort(WorkBefore.begin(), WorkBefore.end());
    EXPECT_EQ(RunProcess(L"\"" + Framework() + L"\\csc.exe\" /noconfig @\"" + Work() + L"\\Evil.cmdline\""), 0u);
    EXPECT_EQ(Listing(AppData()), AppDataBefore);
    EXPECT_EQ(Listing(Cache()), CacheBefore);
    EXPECT_EQ(Listing(Work()), WorkBefore);
}

TEST_F(Serializer, NoFolderNoCache)
{
    wchar_t Cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, Cwd);
    // The first two characters are the drive, such as "C:". An empty folder setting would turn the
    // cache path into one at the root of that drive.
    const std::wstring AtRoot = std::wstring(Cwd, 2) + L"\\Brevanto";
    // If the folder were there already, the check after the compile would prove nothing.
    ASSERT_FALSE(Exists(AtRoot));
    SetLocalAppData(L"");
    Install();
    EXPECT_EQ(Compile(L"Zeta", 1).Code, 0);
    // Put back right after the compile, since later tests need the suite's own folder.
    SetLocalAppData(AppData());
    EXPECT_FALSE(Exists(AtRoot));
    EXPECT_FALSE(Exists(CacheFile(L"Zeta", L".dll")));
}

TEST_F(Serializer, SuspendedChildIsNotWaitedFor)
{
    Install();
    const int Runs = CompilerRuns();
    ASSERT_EQ(Compile(L"Eta", 1).Code, 0); // its response file and source, compiled once
    Install();
    DeleteFileW(CacheFile(L"Eta", L".cs").c_str()); // a miss: the real compiler must run
    std::wstring Cmd = L"\"" + Framework() + L"\\csc.exe\" /noconfig @\"" + Work() + L"\\Eta.cmdline\"";
    STARTUPINFOW Si{};
    Si.cb = sizeof Si;
    PROCESS_INFORMATION Pi{};
    // Called directly because RunProcess has fixed flags. A hook that waited for this child would
    // block, as the child cannot end before ResumeThread below.
    ASSERT_TRUE(CreateProcessW(nullptr, Cmd.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW,
                               nullptr, nullptr, &Si, &Pi));
    EXPECT_EQ(WaitForSingleObject(Pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT)); // returned before it ran
    ResumeThread(Pi.hThread);
    EXPECT_EQ(WaitForSingleObject(Pi.hProcess, 60000), WAIT_OBJECT_0);
    CloseHandle(Pi.hThread);
    CloseHandle(Pi.hProcess);
    // Two runs: the compile that prepared the files and this one.
    EXPECT_EQ(CompilerRuns(), Runs + 2);
    // Nobody inside the launch waited for the result, so nothing was copied to the cache.
    EXPECT_FALSE(Exists(CacheFile(L"Eta", L".cs")));
}

TEST_F(Serializer, BrokenPrologueWritesNothing)
{
    DotNetXmlSerializerOptimize::Finalize();
    uint8_t* Entry = static_cast<uint8_t*>(GetActualAddr(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateProcessW"))));
    ASSERT_NE(Entry, nullptr);
    const std::vector<uint8_t> Before(Entry, Entry + 8);
    // The stock entry starts with 8B FF. The test goes on only if the first byte is as expected.
    ASSERT_EQ(Before[0], 0x8B);
    testsupport::ResetRegistry();
    const uint8_t Broken = 0x90;
    // Only the second byte changes, from FF to 90, so the first still matches stock code. Until
    // the last line puts it back, no process may be started through this entry.
    ASSERT_TRUE(WriteProtectedMemory(Entry + 1, &Broken, 1));
    DotNetXmlSerializerOptimize::Initialize();
    // The blank at the end is part of the state text.
    EXPECT_EQ(testsupport::PatchState(L"Start.XmlSerializer"), "failed ");
    EXPECT_FALSE(DotNetXmlSerializerTesting::Hooked());
    EXPECT_EQ(Entry[0], Before[0]);
    // The byte at index 1 is left out because the test changed it; the others must be as before.
    EXPECT_EQ(std::vector<uint8_t>(Entry + 2, Entry + 8), std::vector<uint8_t>(Before.begin() + 2, Before.end()));
    ASSERT_TRUE(WriteProtectedMemory(Entry + 1, &Before[1], 1));
}

TEST_F(Serializer, ThreadsStartingProgramsKeepOneHook)
{
    Install();
    HANDLE T[3];
    // Three threads with eight launches each send 24 calls through the hooked entry at once.
    for (HANDLE& H : T) H = CreateThread(nullptr, 0, &StartPrograms, nullptr, 0, nullptr);
    DWORD Bad = 0;
    for (HANDLE H : T) {
        WaitForSingleObject(H, 120000);
        // Starts at 1 so that a failed query counts as bad. A thread that is still running gives
        // STILL_ACTIVE (259), which counts too.
        DWORD Code = 1;
        GetExitCodeThread(H, &Code);
        Bad += Code;
        CloseHandle(H);
    }
    EXPECT_EQ(Bad, 0u);
    // Still hooked exactly once: the entry holds the jump, and one restore gives the stock bytes.
    EXPECT_TRUE(DotNetXmlSerializerTesting::Hooked());
    uint8_t* Entry = static_cast<uint8_t*>(GetActualAddr(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateProcessW"))));
    // E9 is a near jump of five bytes, the length compared below. Had the hook been installed
    // twice, the second would have saved the first one's jump, and one Finalize would leave E9
    // here.
    EXPECT_EQ(Entry[0], 0xE9);
    DotNetXmlSerializerOptimize::Finalize();
    EXPECT_EQ(std::vector<uint8_t>(Entry, Entry + 5), (std::vector<uint8_t>{0x8B, 0xFF, 0x55, 0x8B, 0xEC}));
    EXPECT_EQ(RunProcess(L"cmd /c exit 6"), 6u);
}
