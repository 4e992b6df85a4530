// "Debugger.ErrorMode" and "Debugger.wsprintf.truncargs" on the stand-in kernel and integration:
// real child processes (Debuggee.exe) started through the kernel's start entry, unpatched and
// patched, with a hot-patch spy on CreateProcessW that sees the creation flags.
#include "tests/support/PatchFixture.h"

#include "engine/Hooking.h"
#include "engine/ImportHooking.h"
#include "patches/debugger/DebuggerPatches.h"
#include "tests/support/BdsRunner.h"
#include "tests/support/CodeSites.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

const wchar_t kKernel[] = L"bordbk140N.dll";
const wchar_t kIntegration[] = L"dbkdebugide140.bpl";

// ---- A hot-patch spy on CreateProcessW ----------------------------------------------------------

using TCreateProcessW = decltype(&CreateProcessW);
TCreateProcessW SpyNext = nullptr;
std::vector<DWORD> SpyFlags;

BOOL WINAPI Spy(LPCWSTR A, LPWSTR C, LPSECURITY_ATTRIBUTES P, LPSECURITY_ATTRIBUTES T, BOOL I, DWORD F, LPVOID E,
                LPCWSTR D, LPSTARTUPINFOW S, LPPROCESS_INFORMATION Info)
{
    SpyFlags.push_back(F);
    return SpyNext(A, C, P, T, I, F, E, D, S, Info);
}

void* CreateProcessEntry() { return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateProcessW")); }

// ---- The child -----------------------------------------------------------------------------------

struct TChild {
    bool Started = false;
    bool Reported = false;
    size_t CommandLineLength = 0;
    std::string Path;
};

std::string Narrow(const std::wstring& S)
{
    int N = WideCharToMultiByte(CP_ACP, 0, S.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string R(N > 0 ? N - 1 : 0, '\0');
    WideCharToMultiByte(CP_ACP, 0, S.c_str(), -1, R.data(), N, nullptr, nullptr);
    return R;
}

// The current environment plus the child's two variables.
std::vector<wchar_t> ChildEnvironment(const std::wstring& Report, const std::wstring& Event)
{
    std::vector<wchar_t> Env;
    wchar_t* Block = GetEnvironmentStringsW();
    for (const wchar_t* P = Block; *P; P += lstrlenW(P) + 1) Env.insert(Env.end(), P, P + lstrlenW(P) + 1);
    FreeEnvironmentStringsW(Block);
    for (const std::wstring& V : {L"BREVANTO_DEBUGGEE_REPORT=" + Report, L"BREVANTO_DEBUGGEE_EVENT=" + Event})
        Env.insert(Env.end(), V.c_str(), V.c_str() + V.size() + 1);
    Env.push_back(0);
    return Env;
}

// Starts Debuggee.exe through Start (given the environment), reads its report (waiting at most
// 20 s), lets it end and waits for that (at most 10 s; then it is ended).
template <typename TStart>
TChild RunChild(TStart Start)
{
    static int Serial = 0;
    wchar_t Temp[MAX_PATH];
    GetTempPathW(MAX_PATH, Temp);
    const std::wstring Tag = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++Serial);
    const std::wstring Report = std::wstring(Temp) + L"debuggee-" + Tag + L".txt";
    const std::wstring EventName = L"BrevantoDebuggee-" + Tag;
    HANDLE Go = CreateEventW(nullptr, TRUE, FALSE, EventName.c_str());
    std::vector<wchar_t> Env = ChildEnvironment(Report, EventName);

    TChild R;
    PROCESS_INFORMATION Info{};
    R.Started = Start(Env.data(), &Info);
    if (R.Started) {
        for (int I = 0; I < 400 && GetFileAttributesW(Report.c_str()) == INVALID_FILE_ATTRIBUTES; ++I) Sleep(50);
        HANDLE F = CreateFileW(Report.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (F != INVALID_HANDLE_VALUE) {
            char Buffer[8192];
            DWORD N = 0;
            ReadFile(F, Buffer, sizeof Buffer, &N, nullptr);
            CloseHandle(F);
            std::string Text(Buffer, N);
            size_t Line = Text.find('\n');
            if (Line != std::string::npos) {
                R.Reported = true;
                R.CommandLineLength = std::stoul(Text.substr(0, Line));
                R.Path = Text.substr(Line + 1, Text.find('\n', Line + 1) - Line - 1);
            }
        }
        SetEvent(Go);
        if (WaitForSingleObject(Info.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(Info.hProcess, 1);
        CloseHandle(Info.hThread);
        CloseHandle(Info.hProcess);
    }
    CloseHandle(Go);
    DeleteFileW(Report.c_str());
    return R;
}

using TStartProcess = BOOL (*)(const char*, const char*, const wchar_t*, PROCESS_INFORMATION*);
using TLaunch = BOOL (*)(wchar_t*, const wchar_t*, PROCESS_INFORMATION*);

std::string DebuggeePath() { return Narrow(IdeModule(L"Debuggee.exe")); }

TChild StartThroughKernel(const std::string& Args)
{
    auto Start = StandIn<TStartProcess>(kKernel, "StandInStartProcess");
    const std::string Exe = DebuggeePath();
    return RunChild([&](const wchar_t* Env, PROCESS_INFORMATION* Info) { return Start(Exe.c_str(), Args.c_str(), Env, Info); });
}

TChild StartThroughIntegration()
{
    auto Launch = StandIn<TLaunch>(kIntegration, "StandInLaunch");
    std::wstring Line = L"\"" + IdeModule(L"Debuggee.exe") + L"\" x";
    return RunChild([&](const wchar_t* Env, PROCESS_INFORMATION* Info) { return Launch(Line.data(), Env, Info); });
}

std::string LastCommandLine() { return StandIn<const char* (*)()>(kKernel, "StandInLastCommandLine")(); }

void** OnlyCell(const wchar_t* Module, const wchar_t* Dll, void* Proc)
{
    std::vector<void**> Cells = FindDllImportCells(LoadStandIn(Module), Dll, Proc);
    return Cells.size() == 1 ? Cells[0] : nullptr;
}

} // namespace

TEST(ErrorMode, BothModulesStartProgramsWithTheDefaultErrorMode)
{
    ASSERT_TRUE(LoadStandIn(kKernel) && LoadStandIn(kIntegration));
    void** KernelCell = OnlyCell(kKernel, L"kernel32.dll", CreateProcessEntry());
    void** IntegrationCell = OnlyCell(kIntegration, L"kernel32.dll", CreateProcessEntry());
    ASSERT_TRUE(KernelCell && IntegrationCell);

    TWinApiHookInfo Hook;
    SpyNext = reinterpret_cast<TCreateProcessW>(HookWinApiProc(CreateProcessEntry(), ProcPtr(&Spy), Hook));
    ASSERT_NE(SpyNext, nullptr);

    // Unpatched: the flags as the callers give them.
    SpyFlags.clear();
    EXPECT_TRUE(StartThroughKernel("a").Reported);
    EXPECT_TRUE(StartThroughIntegration().Reported);
    ASSERT_EQ(SpyFlags.size(), 2u);
    for (DWORD F : SpyFlags) EXPECT_EQ(F & CREATE_DEFAULT_ERROR_MODE, 0u);

    // Either module's cell not found: failed, neither cell changed.
    for (void** Broken : {KernelCell, IntegrationCell}) {
        ResetRegistry();
        void* const K = *KernelCell;
        void* const I = *IntegrationCell;
        {
            TBrokenByte Break(Broken);
            DbkDefaultErrorModeFix::Install();
            EXPECT_EQ(*(Broken == KernelCell ? IntegrationCell : KernelCell), Broken == KernelCell ? I : K);
        }
        EXPECT_EQ(*KernelCell, K);
        EXPECT_EQ(*IntegrationCell, I);
        EXPECT_EQ(PatchState(L"Debugger.ErrorMode"), "failed ");
    }

    ResetRegistry();
    DbkDefaultErrorModeFix::Install();
    EXPECT_EQ(PatchState(L"Debugger.ErrorMode"), "applied");
    EXPECT_NE(*KernelCell, CreateProcessEntry());
    EXPECT_EQ(*KernelCell, *IntegrationCell);

    // Patched: both callers' starts reach CreateProcessW with the flag added, the rest unchanged,
    // and the programs run.
    SpyFlags.clear();
    TChild K = StartThroughKernel("a"), I = StartThroughIntegration();
    EXPECT_TRUE(K.Reported && I.Reported);
    ASSERT_EQ(SpyFlags.size(), 2u);
    for (DWORD F : SpyFlags) EXPECT_EQ(F, DWORD(CREATE_UNICODE_ENVIRONMENT | CREATE_DEFAULT_ERROR_MODE));

    EXPECT_TRUE(UnhookWinApiProc(Hook));
}

TEST(TruncArgs, FormatCommandLineReadsConversionsAsTheFormattingRoutine)
{
    // Below the formatting routine's cut the replacement writes what wsprintfA writes, in every
    // case mix of the command-line format, and answers the length.
    const char* Narrow = "C:\\prog.exe";
    const wchar_t* Wide = L"C:\\wide.exe";
    const char* NarrowArgs = "-a -b";
    const wchar_t* WideArgs = L"-w \u00e4";
    struct { const char* Format; } Cases[] = {{"%c%s%c %s"}, {"%C%S%C %S"}, {"%c%S%C %s"}, {"%C%s%c %S"},
                                              {"%d%s%c %s"}, {"%c%s%c  %s"}, {"%c%s%c %s!"}, {"%c%s%c_%s"}};
    for (const auto& C : Cases) {
        const bool WideProg = C.Format[3] == 'S', WideTail = C.Format[std::strlen(C.Format) - 1] == 'S';
        const void* Prog = WideProg ? static_cast<const void*>(Wide) : Narrow;
        const void* Args = WideTail ? static_cast<const void*>(WideArgs) : NarrowArgs;
        char Host[1024], Ours[1024];
        std::memset(Host, 0x55, sizeof Host);
        std::memset(Ours, 0x55, sizeof Ours);
        int HostLen = wsprintfA(Host, C.Format, '"', Prog, '"', Args);
        int OurLen = FormatCommandLine(Ours, C.Format, '"', Prog, '"', Args);
        EXPECT_STREQ(Ours, Host) << C.Format;
        EXPECT_EQ(OurLen, HostLen) << C.Format;
    }
    // A nil string reads as the formatting routine shows it.
    char Host[64], Ours[64];
    wsprintfA(Host, "%c%s%c %s", 'x', static_cast<const char*>(nullptr), 'y', "z");
    FormatCommandLine(Ours, "%c%s%c %s", 'x', static_cast<const char*>(nullptr), 'y', "z");
    EXPECT_STREQ(Ours, Host);

    // Beyond the cut: the whole text up to the kernel's 32768-byte buffer, zero included.
    std::vector<char> Out(40000, 'Q');
    const std::string Long(40000, 'L');
    EXPECT_EQ(FormatCommandLine(Out.data(), "%c%s%c %s", '"', "p", '"', Long.c_str()), 32767);
    EXPECT_EQ(Out[32767], 0);
    EXPECT_EQ(Out[32768], 'Q');
    EXPECT_EQ(std::string(Out.data(), 5), "\"p\" L");
}

TEST(TruncArgs, LongArgumentsReachTheProgramWhole)
{
    ASSERT_NE(LoadStandIn(kKernel), nullptr);
    void* Format = reinterpret_cast<void*>(&wsprintfA);
    void** Cell = OnlyCell(kKernel, L"user32.dll", Format);
    ASSERT_NE(Cell, nullptr);
    const std::string Exe = DebuggeePath();
    const std::string Args2000(2000, 'a'), Args40000(40000, 'b');
    const size_t Whole2000 = Exe.size() + 3 + 2000;

    // Unpatched: the formatting routine cuts the command line at 1024 characters.
    TChild Host = StartThroughKernel(Args2000);
    EXPECT_TRUE(Host.Reported);
    EXPECT_LT(Host.CommandLineLength, 1025u);
    EXPECT_LT(LastCommandLine().size(), 1025u);

    // The import cell not found: failed, the cell as it was.
    {
        ResetRegistry();
        TBrokenByte Break(Cell);
        void* const Before = *Cell;
        DbgTruncArgsFix::Install();
        EXPECT_EQ(*Cell, Before);
        EXPECT_EQ(PatchState(L"Debugger.wsprintf.truncargs"), "failed ");
    }

    ResetRegistry();
    DbgTruncArgsFix::Install();
    EXPECT_EQ(PatchState(L"Debugger.wsprintf.truncargs"), "applied");
    EXPECT_EQ(*Cell, reinterpret_cast<void*>(&FormatCommandLine));

    // Patched: 2,000 characters arrive whole and the program runs from the path it was given.
    TChild Whole = StartThroughKernel(Args2000);
    EXPECT_TRUE(Whole.Reported);
    EXPECT_EQ(Whole.CommandLineLength, Whole2000);
    EXPECT_EQ(LastCommandLine(), "\"" + Exe + "\" " + Args2000);
    EXPECT_EQ(Whole.Path.size() > 0, true);

    // 40,000: cut at the kernel's buffer (32767 characters and the zero), nothing beyond it written.
    StartThroughKernel(Args40000);
    EXPECT_EQ(LastCommandLine().size(), 32767u);
    EXPECT_EQ(LastCommandLine(), ("\"" + Exe + "\" " + Args40000).substr(0, 32767));
}
