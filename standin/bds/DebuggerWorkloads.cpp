// The "debugger" script command: every debugger workload of the stand-in modules, each printing its
// results and the host's counts on one line, so a run with the patches and one without can be
// compared line by line.
#include "standin/bds/DebuggerWorkloads.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "delphi/HostCall.h"
#include "standin/bds/Ide.h"
#include "standin/bds/ModuleExports.h"
#include "standin/bds/Transcript.h"

namespace bds {
namespace {

// Reads a counter through a pair of exports: "SymbolScans" uses StandInSymbolScans and
// StandInResetSymbolScans. A missing getter gives -1. With Reset the value is read before it is
// cleared, so a workload can drop earlier counts, run, and then read only its own.
long Count(const wchar_t* Module, const char* Name, bool Reset = false)
{
    auto Get = Export<long (*)()>(Module, (std::string("StandIn") + Name).c_str());
    auto Clear = Export<void (*)()>(Module, (std::string("StandInReset") + Name).c_str());
    long V = Get ? Get() : -1;
    if (Reset && Clear) Clear();
    return V;
}

void Line(const std::string& S) { TranscriptLine("debugger " + S); }

// Page look-up, both callers, a key present and one absent.
void PageLoop()
{
    auto ByProcess = Export<uint8_t* (*)(void*, uint8_t**, uint32_t)>(L"bordbk140N.dll", "StandInPageLoopByProcess");
    auto ByRecord = Export<uint8_t* (*)(void*, uint8_t**, uint32_t, void*)>(L"bordbk140N.dll", "StandInPageLoopByRecord");
    auto Create = Export<void* (*)(int)>(L"bordbk140N.dll", "StandInCreatePages");
    auto Record = Export<uint8_t* (*)(void*, int)>(L"bordbk140N.dll", "StandInPageRecord");
    auto Free = Export<void (*)(void*)>(L"bordbk140N.dll", "StandInFreePages");
    if (!ByProcess || !ByRecord || !Create || !Record || !Free) return Line("pageloop: no kernel");
    void* Process = Create(200);
    // Cleared after Create, so that the count covers only the three look-ups below.
    Count(L"bordbk140N.dll", "PageMissReports", true);
    uint8_t* Out = nullptr;
    // Turns a record pointer into its index, since addresses differ between runs. Records lie 116
    // bytes apart, so a pointer 232 bytes past record 0 prints 2.
    auto Index = [&](uint8_t* R) { return std::to_string((R - Record(Process, 0)) / 116); };
    // The present key is 0x10000000 + 77 * 0x1000 = 0x1004D000; the absent one, 0x0F000000, lies
    // below that base.
    std::string S = "pageloop: present " + Index(ByProcess(Process, &Out, 0x10000000u + 77 * 0x1000u));
    S += " absent " + Index(ByProcess(Process, &Out, 0x0F000000u));
    S += " by record " + Index(ByRecord(Process, &Out, 0x10000000u + 77 * 0x1000u, Record(Process, 77)));
    Free(Process);
    Line(S + "; reports " + std::to_string(Count(L"bordbk140N.dll", "PageMissReports")));
}

void StepOut()
{
    auto Step = Export<uint32_t (*)(uint32_t)>(L"bordbk140N.dll", "StandInStepOut");
    if (!Step) return Line("stepout: no kernel");
    // Only the distance from the address passed in is printed: a result of 0x401003 gives +3.
    Line("stepout: breakpoint at return address +" + std::to_string(Step(0x401000) - 0x401000));
}

void CRtl()
{
    auto Stricmp = Export<int (*)(const char*, const char*)>(L"bordbk140N.dll", "StandInStricmp");
    auto Memmove = Export<void* (*)(void*, const void*, size_t)>(L"bordbk140N.dll", "StandInMemmove");
    auto Memset = Export<void* (*)(void*, int, size_t)>(L"bordbk140N.dll", "StandInMemset");
    if (!Stricmp || !Memmove || !Memset) return Line("crtl: no kernel");
    Count(L"bordbk140N.dll", "ToUpperCalls", true);
    // A C comparison promises only the sign of its result, so 32 and 1 must both print as 1 for
    // two implementations to compare equal.
    auto Sign = [](int V) { return std::to_string((V > 0) - (V < 0)); };
    // The underscore (0x5F) sorts between "A" (0x41) and "a" (0x61), so the first pair shows which
    // way case is folded: to upper case it gives 1, to lower case -1.
    std::string S = "crtl: compare " + Sign(Stricmp("_", "a")) + " " + Sign(Stricmp("abc", "ABC")) + " " +
                    Sign(Stricmp("abc", "ab"));
    uint32_t Sum = 0;
    // Moves 0 to 70 bytes from offset 40 to five destinations. Offsets 20 and 60 overlap the
    // source once N exceeds 20, 0 and 80 once it exceeds 40, and 40 moves in place, so both copy
    // directions are exercised. The furthest move ends at 80 + 70 = 150 and the furthest fill at
    // 120 + 39 = 159, both inside the 160 bytes.
    for (size_t N = 0; N <= 70; ++N)
        for (size_t To : {0u, 20u, 40u, 60u, 80u}) {
            uint8_t B[160];
            for (int I = 0; I < 160; ++I) B[I] = static_cast<uint8_t>(I * 7 + 3);
            Memmove(B + To, B + 40, N);
            Memset(B + 120, 0x5A, N % 40);
            // Multiplying by 31 makes the sum depend on the position of a byte as well as its
            // value; it carries on over all 355 rounds and wraps as unsigned arithmetic.
            for (int I = 0; I < 160; ++I) Sum = Sum * 31 + B[I];
        }
    Line(S + "; moves " + std::to_string(Sum) + "; toupper calls " + std::to_string(Count(L"bordbk140N.dll", "ToUpperCalls")));
}

void DebugHookFilter()
{
    auto Lookup = Export<int (*)(void*, const char*, int, int)>(L"bordbk140N.dll", "StandInSymbolLookup");
    if (!Lookup) return Line("debughook: no kernel");
    uint8_t Context[0x80] = {};
    Context[0x21] = 1;
    Count(L"bordbk140N.dll", "DebugHookBlocks", true);
    int R = 0;
    // Each round asks for the debug-hook name and for an ordinary one, so the sum and the block
    // count both cover twenty look-ups.
    for (int I = 0; I < 10; ++I) R += Lookup(Context, "___CPPdebugHook", 0, 0) + Lookup(Context, "main", 0, 0);
    Line("debughook: sum " + std::to_string(R) + "; blocks " + std::to_string(Count(L"bordbk140N.dll", "DebugHookBlocks")));
}

void FileName()
{
    auto Name = Export<int (*)(void*, HANDLE, HMODULE, char*, int)>(L"bordbk140N.dll", "StandInModuleFileName");
    if (!Name) return Line("filename: no kernel");
    Count(L"bordbk140N.dll", "FileNameBlocks", true);
    char Buffer[2048] = {};
    Name(nullptr, GetCurrentProcess(), nullptr, Buffer, sizeof Buffer);
    const char* Tail = std::strrchr(Buffer, '\\');
    Line(std::string("filename: ") + (Tail ? Tail + 1 : Buffer) + "; blocks " +
         std::to_string(Count(L"bordbk140N.dll", "FileNameBlocks")));
}

// The kernel starts Debuggee.exe with 2,000 characters of arguments.
void CommandLine(TIde& Ide)
{
    auto Start = Export<BOOL (*)(const char*, const char*, const wchar_t*, PROCESS_INFORMATION*)>(L"bordbk140N.dll",
                                                                                                  "StandInStartProcess");
    auto Last = Export<const char* (*)()>(L"bordbk140N.dll", "StandInLastCommandLine");
    if (!Start || !Last) return Line("cmdline: no kernel");
    const std::wstring WExe = Ide.BinDir() + L"\\Debuggee.exe";
    std::string Exe(WExe.size() * 3 + 1, '\0');
    // Given length -1, the conversion counts the terminating zero too, hence the minus 1: a
    // 20-character ASCII path returns 21 and Exe keeps 20.
    Exe.resize(WideCharToMultiByte(CP_ACP, 0, WExe.c_str(), -1, Exe.data(), static_cast<int>(Exe.size()), nullptr, nullptr) - 1);
    const std::string Args(2000, 'a');
    PROCESS_INFORMATION Info{};
    const bool Started = Start(Exe.c_str(), Args.c_str(), nullptr, &Info);
    if (Started) {
        // A debuggee that has not ended after 20 seconds is killed, so it cannot hang the script.
        if (WaitForSingleObject(Info.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(Info.hProcess, 1);
        CloseHandle(Info.hThread);
        CloseHandle(Info.hProcess);
    }
    // Only the length is compared: a 30-character path expects 30 + 3 + 2000 = 2033.
    const size_t Whole = Exe.size() + 3 + Args.size();
    Line(std::string("cmdline: started ") + (Started ? "yes" : "no") + "; arguments " +
         (std::strlen(Last()) == Whole ? "whole" : "cut at " + std::to_string(std::strlen(Last()))));
}

// A burst of 2,000 log lines, 200 ms of messages, then a clear.
void Log()
{
    auto Create = Export<void* (*)()>(L"coreide140.bpl", "StandInCreateDebuggerMgr");
    auto Add = Export<void (*)(void*, const wchar_t*)>(L"coreide140.bpl", "StandInLogLine");
    auto Clear = Export<void (*)(void*)>(L"coreide140.bpl", "StandInClearLog");
    auto Free = Export<void (*)(void*)>(L"coreide140.bpl", "StandInFreeDebuggerMgr");
    auto LastLines = Export<LONG (*)()>(L"coreide140.bpl", "StandInLastRefreshLines");
    auto Pump = Export<void (*)(DWORD)>(L"vcl140.bpl", "StandInPumpFor");
    if (!Create || !Add || !Clear || !Free || !LastLines || !Pump) return Line("log: no debugger manager");
    void* Mgr = Create();
    Count(L"coreide140.bpl", "LogRefreshes", true);
    for (int I = 0; I < 2000; ++I) Add(Mgr, (L"line " + std::to_wstring(I)).c_str());
    Pump(200);
    // Reading with a reset here keeps the refreshes of the burst apart from those of the clear.
    const long Refreshes = Count(L"coreide140.bpl", "LogRefreshes", true);
    // Must be read before Clear, whose own refresh may replace the value; the later call to
    // LastLines prints that one.
    const long Seen = LastLines();
    Clear(Mgr);
    const long ClearRefreshes = Count(L"coreide140.bpl", "LogRefreshes", true);
    Free(Mgr);
    // Timing decides how many refreshes fit into the burst, so counts up to 4 print the same text
    // and do not make two runs differ.
    Line("log: last refresh saw " + std::to_string(Seen) + " lines; refreshes " +
         (Refreshes <= 4 ? "at most 4" : std::to_string(Refreshes)) + "; clear refreshes " + std::to_string(ClearRefreshes) +
         " (saw " + std::to_string(LastLines()) + ")");
}

void Symbols()
{
    auto Load = Export<void (*)(void*, void*, int32_t)>(L"comp32x.dll", "StandInLoadSymbols");
    auto Lookup = Export<int (*)(const char*, int)>(L"comp32x.dll", "StandInSymbolLookup");
    auto Current = Export<void**>(L"comp32x.dll", "StandInCurrentContext");
    auto Hook = Export<void*>(L"win32debugide140.bpl", "@Win32debug@TWin32Process@GetDebugHook$qqrv");
    if (!Load || !Lookup || !Current || !Hook) return Line("symbols: no symbol reader");
    // Passed to comp32x.dll as a bare pointer, so the field order and sizes must match what that
    // module reads.
    struct TSym { const char* Name; int32_t Kind; int32_t Value; };
    static TSym Table[] = {{"alpha", 1, 11}, {"beta", 1, 22}, {"gamma", 2, 33}};
    // Lives on this stack, so the module's current-context pointer is set to it only for the calls
    // below and is nulled before returning.
    uint8_t Context[0x140] = {};
    Load(Context, Table, 3);
    *Current = Context;
    Count(L"comp32x.dll", "SymbolScans", true);
    int Sum = 0;
    // Two names are asked for with the kind they have in the table and one is not in it, 300
    // look-ups in all.
    for (int I = 0; I < 100; ++I) Sum += Lookup("alpha", 1) + Lookup("gamma", 2) + Lookup("none", 1);
    const int HookValue = HostCall<int32_t(void*)>(Hook, nullptr);
    *Current = nullptr;
    Line("symbols: sum " + std::to_string(Sum) + "; debug hook " + std::to_string(HookValue) + "; scans " +
         std::to_string(Count(L"comp32x.dll", "SymbolScans")));
}

void HostApp(TIde& Ide)
{
    auto Create = Export<void*>(L"dbkdebugide140.bpl",
                                "@Debug@TDebugKernel@CreateProcess$qqrx47System@%DelphiInterface$t19Dbk@IDbkProcClntOps%"
                                "uix20System@UnicodeString20System@UnicodeStringt3p15Dbk@DbkEnvBlockt3t4ui");
    auto Last = Export<const wchar_t* (*)()>(L"dbkdebugide140.bpl", "StandInLastExeName");
    if (!Create || !Last) return Line("hostapp: no debugger integration");
    wchar_t Saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, Saved);
    // Makes the bare name Debuggee.exe resolvable from the current directory. The setting is
    // process-wide, so the saved directory is put back before the line is written.
    SetCurrentDirectoryW(Ide.BinDir().c_str());
    std::wstring Args = L"-x";
    auto Run = [&](const wchar_t* Exe) {
        HostCall<int(void*, void*, uint32_t, const wchar_t*, wchar_t*, const wchar_t*, void*, const wchar_t*, wchar_t*,
                     uint32_t)>(Create, nullptr, nullptr, 0u, Exe, Args.data(), L"", nullptr, L"", nullptr, 0u);
        std::wstring Got = Last();
        // Prints how the recorded name relates to the one passed in, not the name itself, which
        // may hold the install directory. For Debuggee.exe, the unchanged name is "as given", the
        // bin directory plus the name is "full path", and anything else is "other".
        return Got == Exe ? std::string("as given") : Got == Ide.BinDir() + L"\\" + Exe ? std::string("full path") : std::string("other");
    };
    const std::string Present = Run(L"Debuggee.exe"), Missing = Run(L"Missing.exe");
    SetCurrentDirectoryW(Saved);
    Line("hostapp: present " + Present + "; missing " + Missing);
}

}  // namespace

// Runs the workloads in a fixed order. Each writes exactly one line even when its exports are
// missing, so two transcripts stay aligned. The result is true whatever they print; differences
// show only when the transcripts are compared.
bool CmdDebugger(TIde& Ide, const std::wstring&)
{
    PageLoop();
    StepOut();
    CRtl();
    DebugHookFilter();
    FileName();
    CommandLine(Ide);
    Log();
    Symbols();
    HostApp(Ide);
    return true;
}

}  // namespace bds
