// Stand-in for bordbk140N.dll: the debugger kernel, loaded on demand by the modules that use it.
// The routines the debugger patches target are byte-exact asm (Kernel.S); what they call is here.
#include "standin/kit/StandIn.h"

#include "delphi/DebugKernel.h"

#include <psapi.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

STANDIN_COUNTER(ProcessAttached)
STANDIN_COUNTER(PageMissReports)
STANDIN_COUNTER(PageTraces)
STANDIN_COUNTER(Breakpoints)

extern "C" {

// The kernel's trace switch, tested by the page look-up (a byte the routine compares with 0).
__declspec(dllexport) volatile uint8_t StandInPageTraceOn = 0;

void __cdecl DbkPageTrace(char*, const char*, void*, void*) { StandInCount(PageTraces); }
uint32_t __cdecl DbkPageOf(uint32_t Address) { return Address & ~0xFFFu; }
void __cdecl DbkReportMiss(const char*, const char*, const char*) { StandInCount(PageMissReports); }

// A process as the page look-up reads it: Process+0x40 -> table (+0x20 records, +0x24 count),
// Count records of 116 bytes whose page (at +0x10) is 0x10000000 + Index * 0x1000.
struct TStandInPages {
    uint8_t Process[0x44];
    uint8_t Table[0x28];
    std::vector<uint8_t> Records;
};
__declspec(dllexport) void* StandInCreatePages(int32_t Count)
{
    auto* P = new TStandInPages{{}, {}, std::vector<uint8_t>(static_cast<size_t>(Count) * 116)};
    for (int32_t I = 0; I < Count; ++I) {
        const uint32_t Page = 0x10000000u + static_cast<uint32_t>(I) * 0x1000u;
        std::memcpy(&P->Records[I * 116 + 0x10], &Page, 4);
    }
    uint8_t* First = P->Records.data();
    uint8_t* Table = P->Table;
    std::memcpy(P->Table + 0x20, &First, 4);
    std::memcpy(P->Table + 0x24, &Count, 4);
    std::memcpy(P->Process + 0x40, &Table, 4);
    return P;
}
// Record Index (Count gives the end of the records).
__declspec(dllexport) uint8_t* StandInPageRecord(void* Pages, int32_t Index)
{
    return static_cast<TStandInPages*>(Pages)->Records.data() + Index * 116;
}
__declspec(dllexport) void StandInFreePages(void* Pages) { delete static_cast<TStandInPages*>(Pages); }

static volatile uint32_t LastBreakpoint = 0;
void __cdecl DbkSetBreakpoint(uint32_t Address)
{
    LastBreakpoint = Address;
    StandInCount(Breakpoints);
}
__declspec(dllexport) uint32_t StandInLastBreakpoint() { return LastBreakpoint; }

// The module file name routine's body: a UTF-16 block taken per call and never freed (the
// host's leak), the name converted to UTF-8 into Buffer (nothing when it does not fit); answers
// the UTF-16 length.
STANDIN_COUNTER(FileNameBlocks)
int __cdecl DbkModuleFileNameBody(HANDLE Process, HMODULE Module, char* Buffer, int Size)
{
    if (!Buffer || Size <= 0) return 0;
    auto* Wide = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, (Size + 1) * sizeof(wchar_t)));
    if (!Wide) return 0;
    StandInCount(FileNameBlocks);
    DWORD N = GetModuleFileNameExW(Process, Module, Wide, Size);
    if (N == 0) return 0;
    Buffer[0] = 0;
    WideCharToMultiByte(CP_UTF8, 0, Wide, N + 1 < static_cast<DWORD>(Size) ? N + 1 : N, Buffer, Size, nullptr, nullptr);
    return N;
}
void __cdecl DbkFileNameTrace(char*, const char*, void*, void*, void*, void*) { StandInCount(PageTraces); }

// The symbol table's look-up behind the debug-hook routine: the name's length plus 0x1000, 0 for
// the debug hook, for which it takes a block it never frees.
STANDIN_COUNTER(DebugHookBlocks)
STANDIN_COUNTER(SymbolLookups)
int __cdecl DbkLookupSymbol(void*, const char* Name, int)
{
    StandInCount(SymbolLookups);
    if (lstrcmpA(Name, "___CPPdebugHook") == 0) {
        if (HeapAlloc(GetProcessHeap(), 0, 64)) StandInCount(DebugHookBlocks);
        return 0;
    }
    return lstrlenA(Name) + 0x1000;
}

// The C run-time's toupper, called by the kernel's stricmp for every byte.
STANDIN_COUNTER(ToUpperCalls)
int __cdecl DbkToUpper(int C)
{
    StandInCount(ToUpperCalls);
    return toupper(C);
}

// The kernel's start entry: the command line formatted the host's way (wsprintfA, which cuts its
// text at 1024 characters) into the kernel's buffer, then CreateProcessW through the kernel's own
// imports. Info receives the started process; false when it did not start.
static std::string LastCommandLine;
__declspec(dllexport) BOOL StandInStartProcess(const char* Exe, const char* Args, const wchar_t* Environment,
                                               PROCESS_INFORMATION* Info)
{
    std::vector<char> Line(kDbkCommandLineBufferSize);
    wsprintfA(Line.data(), "%c%s%c %s", '"', Exe, '"', Args);
    LastCommandLine.assign(Line.data(), strnlen(Line.data(), Line.size()));
    int N = MultiByteToWideChar(CP_ACP, 0, LastCommandLine.c_str(), -1, nullptr, 0);
    std::vector<wchar_t> Wide(N > 0 ? N : 1);
    MultiByteToWideChar(CP_ACP, 0, LastCommandLine.c_str(), -1, Wide.data(), N);
    STARTUPINFOW Startup{};
    Startup.cb = sizeof Startup;
    return CreateProcessW(nullptr, Wide.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                          const_cast<wchar_t*>(Environment), nullptr, &Startup, Info);
}
// The command line of the last start, as formatted.
__declspec(dllexport) const char* StandInLastCommandLine() { return LastCommandLine.c_str(); }

} // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) StandInCount(ProcessAttached);
    return TRUE;
}
