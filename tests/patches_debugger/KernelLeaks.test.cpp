// "Debugger.FileNameMemLeak" and the debug-hook symbol filter on the stand-in bordbk140N.dll: the
// same answers as the kernel's routines without the blocks they leak; the file name of a live
// child whose path holds non-ASCII letters, cut on a character when the buffer is small.
#include "tests/support/PatchFixture.h"

#include "patches/debugger/DebuggerPatches.h"
#include "tests/support/BdsRunner.h"
#include "tests/support/CodeSites.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace testsupport;

namespace {

const wchar_t kKernel[] = L"bordbk140N.dll";

using TFileName = int (*)(void*, HANDLE, HMODULE, char*, int);
using TLookup = int (*)(void*, const char*, int, int);

// With a length of -1 the count N includes the terminating zero, hence a string of N - 1
// characters; the second call writes that zero over the string's own terminator. An empty input
// gives N = 1 and an empty result.
std::string Utf8(const std::wstring& S)
{
    int N = WideCharToMultiByte(CP_UTF8, 0, S.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string R(N - 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, S.c_str(), -1, R.data(), N, nullptr, nullptr);
    return R;
}

// Debuggee.exe copied into a folder with "\u00e4" and "\u0394" in its name, started and kept
// waiting on an event until Stop (bounded waits throughout).
struct TLiveChild {
    std::wstring Dir, Exe;
    HANDLE Go = nullptr;
    PROCESS_INFORMATION Info{};

    TLiveChild()
    {
        wchar_t Temp[MAX_PATH];
        GetTempPathW(MAX_PATH, Temp);
        // The process id keeps the folder and event names of concurrent test runs apart.
        const std::wstring Tag = std::to_wstring(GetCurrentProcessId());
        Dir = std::wstring(Temp) + L"dbg-\u00e4\u0394-" + Tag;
        CreateDirectoryW(Dir.c_str(), nullptr);
        Exe = Dir + L"\\Debuggee.exe";
        CopyFileW(IdeModule(L"Debuggee.exe").c_str(), Exe.c_str(), FALSE);
        const std::wstring Event = L"BrevantoLeakChild-" + Tag, Report = Dir + L"\\report.txt";
        // The event exists, unsignalled, before the child starts, so the child can find it by
        // name. It is manual-reset and stays signalled once set.
        Go = CreateEventW(nullptr, TRUE, FALSE, Event.c_str());
        // The child inherits these two variables at creation, so they must be set before
        // CreateProcessW; they are removed afterwards so that later children do not get them.
        SetEnvironmentVariableW(L"BREVANTO_DEBUGGEE_REPORT", Report.c_str());
        SetEnvironmentVariableW(L"BREVANTO_DEBUGGEE_EVENT", Event.c_str());
        STARTUPINFOW Startup{};
        Startup.cb = sizeof Startup;
        // Quotes keep a temporary path with spaces in one piece, and the wstring gives
        // CreateProcessW the writable buffer it requires.
        std::wstring Line = L"\"" + Exe + L"\"";
        // The report file appearing is the sign that the child is up. The wait is at most 400
        // polls of 50 ms, about 20 seconds; if creation fails, hProcess stays null and the test
        // asserts on it.
        if (CreateProcessW(nullptr, Line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup, &Info))
            for (int I = 0; I < 400 && GetFileAttributesW(Report.c_str()) == INVALID_FILE_ATTRIBUTES; ++I) Sleep(50);
        SetEnvironmentVariableW(L"BREVANTO_DEBUGGEE_REPORT", nullptr);
        SetEnvironmentVariableW(L"BREVANTO_DEBUGGEE_EVENT", nullptr);
        DeleteFileW(Report.c_str());
    }
    // The order matters: the child is released and waited for, or ended after 10 seconds, before
    // its program file is deleted, because Windows refuses to delete a running image. The folder
    // goes last, since it must be empty.
    ~TLiveChild()
    {
        SetEvent(Go);
        if (Info.hProcess) {
            if (WaitForSingleObject(Info.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(Info.hProcess, 1);
            CloseHandle(Info.hThread);
            CloseHandle(Info.hProcess);
        }
        CloseHandle(Go);
        DeleteFileW(Exe.c_str());
        RemoveDirectoryW(Dir.c_str());
    }
};

struct TName {
    int Result;
    std::string Text;
    long Blocks;
};

TName FileName(HANDLE Process, int Size)
{
    ResetCounter(kKernel, "FileNameBlocks");
    // Sixteen extra bytes of 0x7F follow the Size bytes the routine is told about, so a write just
    // past the end shows at Buffer[Size]. The counter is reset first, so Blocks belongs to this
    // one call.
    std::string Buffer(Size + 16, '\x7F');
    TName R;
    R.Result = StandIn<TFileName>(kKernel, "StandInModuleFileName")(nullptr, Process, nullptr, Buffer.data(), Size);
    EXPECT_EQ(Buffer[Size], '\x7F') << "written beyond Size";
    R.Text = Buffer.substr(0, Buffer.find('\0'));
    R.Blocks = Counter(kKernel, "FileNameBlocks");
    return R;
}

} // namespace

TEST(FileNameMemLeak, LiveChildNameWithoutLeakCutOnACharacter)
{
    ASSERT_NE(LoadStandIn(kKernel), nullptr);
    auto* Routine = static_cast<uint8_t*>(ModuleExport(kKernel, "StandInModuleFileName"));
    TLiveChild Child;
    ASSERT_NE(Child.Info.hProcess, nullptr);
    const std::string Expected = Utf8(Child.Exe);

    // Unpatched: the name, and a block leaked per call.
    TName Host = FileName(Child.Info.hProcess, 2048);
    EXPECT_EQ(Host.Text, Expected);
    EXPECT_EQ(Host.Blocks, 1);

    // The first byte, one inside and the last of the 37 bytes: damage at any of these places must
    // stop the installation before it writes.
    for (uint8_t* Broken : {Routine + 0, Routine + 20, Routine + 36}) {
        ResetRegistry();
        TCodeSnapshot Before(Routine, 37);
        {
            TBrokenByte Break(Broken);
            DbkGetModuleFileNameExMemLeakFix::Install();
        }
        EXPECT_TRUE(Before.Unchanged());
        EXPECT_EQ(PatchState(L"Debugger.FileNameMemLeak"), "failed ");
    }

    ResetRegistry();
    DbkGetModuleFileNameExMemLeakFix::Install();
    EXPECT_EQ(PatchState(L"Debugger.FileNameMemLeak"), "applied");
    // The jump takes 5 bytes and four NOPs fill the rest of the 9 replaced; the three pushes after
    // them must be untouched. The result -1 means no mismatch.
    EXPECT_EQ(PatternMismatch(Routine, "E9 ?? ?? ?? ?? 90 90 90 90 53 56 57"), -1);

    // Patched: the same name from the live child, the bytes stored answered, nothing leaked.
    for (int Size : {2048, 300}) {
        TName Ours = FileName(Child.Info.hProcess, Size);
        EXPECT_EQ(Ours.Text, Expected);
        EXPECT_EQ(Ours.Result, static_cast<int>(Expected.size()));
        EXPECT_EQ(Ours.Blocks, 0);
    }
    // Small buffers: the longest whole-character prefix that fits with its zero.
    const size_t Wide = Expected.find("\xC3\xA4"); // the 2-byte letter
    ASSERT_NE(Wide, std::string::npos);
    // The sizes step across the two 2-byte letters. Wide + 1 leaves room for everything before the
    // first; Wide + 2 has one byte more, which would split it, so the cut stays at Wide; Wide + 3
    // takes it whole. Wide + 5 takes both letters and Wide + 6 the hyphen after them.
    for (int Size : {8, int(Wide) + 1, int(Wide) + 2, int(Wide) + 3, int(Wide) + 5, int(Wide) + 6}) {
        TName Ours = FileName(Child.Info.hProcess, Size);
        // One byte is kept for the zero. The loop then steps back while the first byte left out is
        // a UTF-8 continuation byte (10xxxxxx), so the cut never falls inside a character.
        size_t Fits = std::min<size_t>(Size - 1, Expected.size());
        while (Fits > 0 && Fits < Expected.size() && (Expected[Fits] & 0xC0) == 0x80) --Fits;
        EXPECT_EQ(Ours.Text, Expected.substr(0, Fits)) << Size;
        EXPECT_EQ(Ours.Result, static_cast<int>(Fits)) << Size;
    }
    // No buffer, no room.
    EXPECT_EQ(StandIn<TFileName>(kKernel, "StandInModuleFileName")(nullptr, Child.Info.hProcess, nullptr, nullptr, 64), 0);
    char One = 'x';
    // A size of 1 has room for the zero alone: it is stored and the answer is 0.
    EXPECT_EQ(StandIn<TFileName>(kKernel, "StandInModuleFileName")(nullptr, Child.Info.hProcess, nullptr, &One, 1), 0);
    EXPECT_EQ(One, 0);
    DbkGetModuleFileNameExMemLeakFix::Finalize();
}

TEST(DebugHookFilter, DebugHookAnsweredWithoutTheKernelsBlock)
{
    ASSERT_NE(LoadStandIn(kKernel), nullptr);
    auto* Routine = static_cast<uint8_t*>(ModuleExport(kKernel, "StandInSymbolLookup"));
    auto Lookup = StandIn<TLookup>(kKernel, "StandInSymbolLookup");
    uint8_t Context[0x80] = {};
    Context[0x21] = 1;
    // The near misses, one underscore short and one letter long, check that the filter compares
    // the whole name; "main" with two values of A checks that other look-ups still pass through.
    struct { const char* Name; int A; } Cases[] = {
        {"___CPPdebugHook", 0}, {"__CPPdebugHook", 0}, {"___CPPdebugHookX", 0}, {"main", 0}, {"main", 77}};
    auto Run = [&](std::vector<int>& Results) {
        ResetCounter(kKernel, "DebugHookBlocks");
        for (const auto& C : Cases) Results.push_back(Lookup(Context, C.Name, C.A, 0));
        // One look-up runs with this context byte cleared. It is set again at once, so the host
        // and patched runs start from the same context.
        Context[0x21] = 0;
        Results.push_back(Lookup(Context, "main", 0, 0));
        Context[0x21] = 1;
        return Counter(kKernel, "DebugHookBlocks");
    };
    std::vector<int> Host, Ours;
    // Of the six look-ups only one costs the kernel a block.
    EXPECT_EQ(Run(Host), 1);

    // This filter has no registry state to read, so unchanged code is the evidence that a damaged
    // routine was refused.
    for (uint8_t* Broken : {Routine + 0, Routine + 19, Routine + 43}) {
        TCodeSnapshot Before(Routine, 48);
        {
            TBrokenByte Break(Broken);
            DbkCppDebugHookMemFix::Install();
        }
        EXPECT_TRUE(Before.Unchanged());
    }
    DbkCppDebugHookMemFix::Install();
    EXPECT_EQ(Routine[0], 0xE9);
    EXPECT_EQ(Run(Ours), 0);
    // All six answers must agree, so the block is saved without changing what a caller sees.
    EXPECT_EQ(Ours, Host);
    EXPECT_EQ(PatchState(L"Debugger.CppDebugHook"), "") << "never registered";
}
