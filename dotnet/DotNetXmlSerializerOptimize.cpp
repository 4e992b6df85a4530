// "Start.XmlSerializer": a per-user cache of the assemblies that the framework's XML serializer
// compiles with csc.exe while the IDE starts.
//
// CreateProcessW is redirected to CompilerLaunchHook. A serializer compile whose generated source
// is byte for byte the one compiled before gets the cached assembly copied to its output path and
// a process that has already ended (a dummy thread's handle, exit code 0) instead of a compiler
// run; any other compile runs for real and, when it succeeds, its source and assembly go into the
// cache. The hook stays only until the first compiler call.
//
// Cache files: <local application data>\Brevanto\dynxmlserializer.<key>.dll and .cs. The key is
// checked to be a plain name (SerializerKey), and no folder means no cache: nothing from the
// compile's files can choose where the cache writes.
#include "delphi/Utf8.h"
#include "dotnet/SerializerArguments.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"
#include "dotnet/DotNetTesting.h"
#include "registry/UnitTable.h"

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

// The stock GetExitCodeProcess entered past its hot-patch prologue (StockExitCodeBody: its +5).
extern "C" {
void* StockExitCodeBody = nullptr;
BOOL WINAPI StockExitCodeFromFrame(HANDLE Process, LPDWORD ExitCode);
}

// Re-creates the hot-patch prologue's frame and enters the stock routine past it.
asm(R"(
    .intel_syntax noprefix
    .text
    .balign 16
_StockExitCodeFromFrame@8:
    push ebp
    mov ebp, esp
    jmp dword ptr [_StockExitCodeBody]
    .att_syntax prefix
)");

namespace {

const wchar_t kPatchId[] = L"Start.XmlSerializer";
constexpr DWORD kCompileWaitMs = 5 * 60 * 1000;
constexpr DWORD kResponseFileLimit = 1 << 20;
const uint8_t kHotPatchPrologue[5] = {0x8B, 0xFF, 0x55, 0x8B, 0xEC}; // mov edi,edi; push ebp; mov ebp,esp

CRITICAL_SECTION Lock; // around every change of the two redirects and the faked-run state
bool LockReady = false;

void* CreateProcessEntry = nullptr;
TRedirectCode CreateProcessRedirect{};
bool Hooked = false;        // CreateProcessW leads to the hook now
bool CompilerSeen = false;  // after the first compiler call the hook stays removed

void* ExitCodeEntry = nullptr;
bool ExitCodeHotPatchable = false; // the stock routine can be entered at +5
TRedirectCode ExitCodeRedirect{};
HANDLE DummyThread = nullptr; // the process handle of the faked run, while one is pending
DWORD DummyThreadId = 0;      // its id: a closed handle's value, reused for something else, is not it

struct TLock {
    TLock() { EnterCriticalSection(&Lock); }
    ~TLock() { LeaveCriticalSection(&Lock); }
};

BOOL WINAPI CompilerLaunchHook(LPCWSTR App, LPWSTR Cmd, LPSECURITY_ATTRIBUTES Pa, LPSECURITY_ATTRIBUTES Ta,
                               BOOL Inherit, DWORD Flags, LPVOID Env, LPCWSTR Dir, LPSTARTUPINFOW Si,
                               LPPROCESS_INFORMATION Pi);
BOOL WINAPI FakeExitCode(HANDLE Process, LPDWORD ExitCode);

// ---- targets -------------------------------------------------------------------------------------

struct TSerializerTargets {
    void* CreateProcess;
    void* ExitCode;
    bool ExitCodeHotPatchable;
};

bool StartsWith(const void* Code, const uint8_t (&Bytes)[5])
{
    return Code && std::memcmp(Code, Bytes, sizeof Bytes) == 0;
}

// Reads only: CreateProcessW's code (its entry must be the hot-patch prologue, as the redirect
// covers exactly it) and GetExitCodeProcess's.
bool FindTargets(TFindContext& Ctx, TSerializerTargets& T)
{
    T.CreateProcess = Ctx.Need(Ctx.Export(L"kernel32.dll", "CreateProcessW"), L"CreateProcessW");
    T.ExitCode = Ctx.Need(Ctx.Export(L"kernel32.dll", "GetExitCodeProcess"), L"GetExitCodeProcess");
    if (T.CreateProcess) Ctx.Need(StartsWith(T.CreateProcess, kHotPatchPrologue), L"CreateProcessW prologue");
    T.ExitCodeHotPatchable = StartsWith(T.ExitCode, kHotPatchPrologue);
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TSerializerTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

// ---- redirects -------------------------------------------------------------------------------------

bool Redirect(void* Entry, const void* NewProc, TRedirectCode& Record)
{
    TPatchWrites W;
    W.EntryJump(Entry, NewProc, &Record);
    return W.Commit();
}

void Unhook()
{
    TLock L;
    if (Hooked && CodeRestore(CreateProcessRedirect)) Hooked = false;
}

void Rehook()
{
    TLock L;
    if (!Hooked && !CompilerSeen && Redirect(CreateProcessEntry, ProcPtr(&CompilerLaunchHook), CreateProcessRedirect))
        Hooked = true;
}

// ---- files ---------------------------------------------------------------------------------------

struct THandle {
    HANDLE H = INVALID_HANDLE_VALUE;
    explicit THandle(HANDLE V) : H(V) {}
    ~THandle()
    {
        if (H != INVALID_HANDLE_VALUE && H) CloseHandle(H);
    }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    bool Ok() const { return H != INVALID_HANDLE_VALUE && H; }
};

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool IsAbsolute(const std::wstring& P)
{
    return (P.size() >= 3 && P[1] == L':' && (P[2] == L'\\' || P[2] == L'/')) || P.starts_with(L"\\\\");
}

bool IsFile(const std::wstring& P)
{
    const DWORD A = GetFileAttributesW(P.c_str());
    return A != INVALID_FILE_ATTRIBUTES && !(A & FILE_ATTRIBUTE_DIRECTORY);
}

// At most Limit bytes of a file (opened with sharing allowed); false when it cannot be read.
bool ReadHead(const std::wstring& Path, DWORD Limit, std::string& Out)
{
    THandle F(CreateFileW(Path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!F.Ok()) return false;
    Out.assign(Limit, '\0');
    DWORD Total = 0;
    while (Total < Limit) {
        DWORD Got = 0;
        if (!ReadFile(F.H, &Out[Total], Limit - Total, &Got, nullptr)) return false;
        if (Got == 0) break;
        Total += Got;
    }
    Out.resize(Total);
    return true;
}

// Whether both files have the same size and bytes.
bool SameContents(const std::wstring& A, const std::wstring& B)
{
    THandle FA(CreateFileW(A.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    THandle FB(CreateFileW(B.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    LARGE_INTEGER SA{}, SB{};
    if (!FA.Ok() || !FB.Ok() || !GetFileSizeEx(FA.H, &SA) || !GetFileSizeEx(FB.H, &SB) || SA.QuadPart != SB.QuadPart)
        return false;
    std::vector<char> BA(65536), BB(65536);
    for (;;) {
        DWORD GA = 0, GB = 0;
        if (!ReadFile(FA.H, BA.data(), 65536, &GA, nullptr) || !ReadFile(FB.H, BB.data(), 65536, &GB, nullptr) ||
            GA != GB)
            return false;
        if (GA == 0) return true;
        if (std::memcmp(BA.data(), BB.data(), GA) != 0) return false;
    }
}

// Copies Source to Target in 64 KB blocks, Target created anew with Attributes; a partial Target
// is deleted.
bool CopyTo(const std::wstring& Source, const std::wstring& Target, DWORD Attributes)
{
    THandle In(CreateFileW(Source.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!In.Ok()) return false;
    bool Ok;
    {
        THandle Out(CreateFileW(Target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, Attributes, nullptr));
        if (!Out.Ok()) return false;
        std::vector<char> Buf(65536);
        Ok = true;
        for (;;) {
            DWORD Got = 0, Put = 0;
            if (!ReadFile(In.H, Buf.data(), 65536, &Got, nullptr)) {
                Ok = false;
                break;
            }
            if (Got == 0) break;
            if (!WriteFile(Out.H, Buf.data(), Got, &Put, nullptr) || Put != Got) {
                Ok = false;
                break;
            }
        }
    }
    if (!Ok) DeleteFileW(Target.c_str());
    return Ok;
}

// Target replaced by a copy of Source as one step: copied beside it first, then moved over it.
bool ReplaceWithCopy(const std::wstring& Source, const std::wstring& Target)
{
    const std::wstring Temp =
        Target + L".tmp" + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(GetCurrentThreadId());
    if (!CopyTo(Source, Temp, FILE_ATTRIBUTE_NORMAL)) return false;
    if (MoveFileExW(Temp.c_str(), Target.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    DeleteFileW(Temp.c_str());
    return false;
}

// <local application data>\Brevanto, or "" when the folder cannot be determined.
std::wstring CacheFolder()
{
    wchar_t Path[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, Path) != S_OK) return L"";
    std::wstring Folder = Path;
    while (!Folder.empty() && (Folder.back() == L'\\' || Folder.back() == L'/')) Folder.pop_back();
    if (!IsAbsolute(Folder + L"\\")) return L"";
    return Folder + L"\\Brevanto";
}

std::wstring CachedFile(const std::wstring& Folder, const std::wstring& Key, const wchar_t* Ext)
{
    return Folder + L"\\dynxmlserializer." + Key + Ext;
}

// ---- the compile -----------------------------------------------------------------------------------

struct TCompileCall {
    bool Compiler = false;   // a csc.exe call whose response file has /out:
    bool Serializer = false; // ... with /D:_DYNAMIC_XMLSERIALIZER_COMPILATION
    std::wstring Output;
    std::wstring Source;
    std::wstring Key;
};

bool ContainsNoCase(const std::wstring& S, const std::wstring& Part)
{
    if (Part.size() > S.size()) return false;
    for (size_t I = 0; I + Part.size() <= S.size(); ++I)
        if (CompareStringOrdinal(S.c_str() + I, int(Part.size()), Part.c_str(), int(Part.size()), TRUE) == CSTR_EQUAL)
            return true;
    return false;
}

// The response file's text: UTF-8 (with or without its mark), UTF-16 with its mark, else ANSI.
std::wstring ResponseText(const std::string& Bytes)
{
    if (Bytes.size() >= 2 && Bytes[0] == '\xFF' && Bytes[1] == '\xFE')
        return std::wstring(reinterpret_cast<const wchar_t*>(Bytes.data() + 2), (Bytes.size() - 2) / 2);
    std::string_view V = Bytes;
    if (V.starts_with("\xEF\xBB\xBF")) V.remove_prefix(3);
    const int N = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, V.data(), int(V.size()), nullptr, 0);
    if (N > 0 || V.empty()) return WideFromUtf8(V);
    std::wstring W(V.size(), L'\0');
    W.resize(size_t(MultiByteToWideChar(CP_ACP, 0, V.data(), int(V.size()), W.data(), int(W.size()))));
    return W;
}

// Steps 1 and 2: is this csc.exe with a response file, and what does that file say.
void Recognize(LPCWSTR Cmd, TCompileCall& Call)
{
    if (!Cmd) return;
    const std::wstring Line = Cmd;
    if (!ContainsNoCase(Line, L"\\csc.exe\"")) return;
    std::vector<std::wstring> Args;
    if (!SplitArguments(Args, Line, false)) return;
    const std::wstring Exe = Unquote(Args.front());
    if (CompareStringOrdinal(std::wstring(FileNamePart(Exe)).c_str(), -1, L"csc.exe", -1, TRUE) != CSTR_EQUAL) return;
    if (!Args.back().starts_with(L"@")) return;
    const std::wstring Rsp = Unquote(std::wstring_view(Args.back()).substr(1));
    std::string Bytes;
    if (!IsAbsolute(Rsp) || !ReadHead(Rsp, kResponseFileLimit, Bytes)) return;

    std::wstring Joined;
    const std::wstring Text = ResponseText(Bytes);
    for (wchar_t C : Text) Joined += (C == L'\r' || C == L'\n') ? L' ' : C;
    std::vector<std::wstring> Options;
    SplitArguments(Options, Joined, false);
    for (const std::wstring& O : Options) {
        if (O.starts_with(L"/out:")) {
            Call.Output = Unquote(std::wstring_view(O).substr(5));
            Call.Compiler = true;
        } else if (O == L"/D:_DYNAMIC_XMLSERIALIZER_COMPILATION") {
            Call.Serializer = true;
        }
    }
    if (!Options.empty()) Call.Source = Unquote(Options.back());
    if (!Call.Compiler || !Call.Serializer || !IsAbsolute(Call.Output) || !IsAbsolute(Call.Source)) return;
    std::string Head;
    if (ReadHead(Call.Source, kSerializerKeyHead, Head)) Call.Key = SerializerKey(Head);
}

// Step 3: the cached assembly copied to the output when the cached source is this one.
bool ServeFromCache(const TCompileCall& Call)
{
    const std::wstring Folder = CacheFolder();
    if (Folder.empty()) return false;
    const std::wstring Dll = CachedFile(Folder, Call.Key, L".dll");
    if (!IsFile(Dll) || !SameContents(CachedFile(Folder, Call.Key, L".cs"), Call.Source)) return false;
    return CopyTo(Dll, Call.Output, FILE_ATTRIBUTE_TEMPORARY);
}

DWORD WINAPI DummyThreadProc(LPVOID) { return 0; }

// Step 5, faked: a thread that ends at once stands in for the compiler process; its id is no
// process's id (thread and process ids share one table), so nobody can kill the IDE by it.
bool StartFakeRun(LPPROCESS_INFORMATION Pi)
{
    if (!Pi || !ExitCodeEntry) return false;
    TLock L;
    if (DummyThread) return false; // one faked compile at a time
    DWORD Tid = 0;
    HANDLE T = CreateThread(nullptr, 4096, &DummyThreadProc, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, &Tid);
    if (!T) return false;
    if (!Redirect(ExitCodeEntry, ProcPtr(&FakeExitCode), ExitCodeRedirect)) {
        WaitForSingleObject(T, INFINITE);
        CloseHandle(T);
        return false;
    }
    DummyThread = T;
    DummyThreadId = Tid;
    Pi->hProcess = T;
    Pi->hThread = nullptr;
    Pi->dwProcessId = Tid;
    Pi->dwThreadId = Tid;
    return true;
}

bool IsPipe(HANDLE H) { return H && H != INVALID_HANDLE_VALUE && GetFileType(H) == FILE_TYPE_PIPE; }

// Step 7: after a real compile that ended well, its source and assembly go into the cache. The
// wait happens only where it cannot hold the caller up for good: not for a suspended child, not
// when the child's standard handles are pipes the caller reads afterwards, at most 5 minutes.
void CacheAfterRun(const TCompileCall& Call, DWORD Flags, const STARTUPINFOW* Si, const PROCESS_INFORMATION* Pi)
{
    if (Call.Key.empty() || !Pi || (Flags & CREATE_SUSPENDED)) return;
    if (Si && (Si->dwFlags & STARTF_USESTDHANDLES) &&
        (IsPipe(Si->hStdInput) || IsPipe(Si->hStdOutput) || IsPipe(Si->hStdError)))
        return;
    if (WaitForSingleObject(Pi->hProcess, kCompileWaitMs) != WAIT_OBJECT_0) return;
    DWORD Code = 1;
    if (!GetExitCodeProcess(Pi->hProcess, &Code) || Code != 0 || !IsFile(Call.Output)) return;

    const std::wstring Folder = CacheFolder();
    if (Folder.empty()) return;
    CreateDirectoryW(Folder.c_str(), nullptr);
    // Never a new source beside an old assembly: the source goes first and comes back last.
    const std::wstring Cs = CachedFile(Folder, Call.Key, L".cs");
    if (!DeleteFileW(Cs.c_str()) && GetFileAttributesW(Cs.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    if (!ReplaceWithCopy(Call.Output, CachedFile(Folder, Call.Key, L".dll"))) return;
    ReplaceWithCopy(Call.Source, Cs);
}

BOOL WINAPI CompilerLaunchHook(LPCWSTR App, LPWSTR Cmd, LPSECURITY_ATTRIBUTES Pa, LPSECURITY_ATTRIBUTES Ta,
                               BOOL Inherit, DWORD Flags, LPVOID Env, LPCWSTR Dir, LPSTARTUPINFOW Si,
                               LPPROCESS_INFORMATION Pi)
{
    TCompileCall Call;
    bool Fake = false;
    try {
        Recognize(Cmd, Call);
        if (Call.Compiler && Call.Serializer && !Call.Key.empty()) Fake = ServeFromCache(Call);
    } catch (...) {
        // What was found so far stands; a fake is decided only after a complete copy.
    }
    if (Call.Compiler) {
        TLock L;
        CompilerSeen = true;
    }
    Unhook();

    BOOL Result;
    DWORD Error;
    if (Fake && StartFakeRun(Pi)) {
        Result = TRUE;
        Error = 0;
    } else {
        Fake = false;
        Result = CreateProcessW(App, Cmd, Pa, Ta, Inherit, Flags, Env, Dir, Si, Pi);
        Error = GetLastError();
    }
    if (!Call.Compiler) Rehook();
    if (Call.Compiler && Result && !Fake) {
        try {
            CacheAfterRun(Call, Flags, Si, Pi);
        } catch (...) {
        }
    }
    SetLastError(Error);
    return Result;
}

// ---- the exit code of the faked run -------------------------------------------------------------------

struct TProcessBasicInformation {
    LONG ExitStatus;
    void* PebBaseAddress;
    ULONG_PTR AffinityMask;
    LONG BasePriority;
    ULONG_PTR UniqueProcessId;
    ULONG_PTR InheritedFromUniqueProcessId;
};

// The exit code without the (redirected) stock routine: the process's basic information.
BOOL QueryExitCode(HANDLE Process, LPDWORD ExitCode)
{
    using TQuery = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    using TToDos = ULONG(WINAPI*)(LONG);
    HMODULE Nt = GetModuleHandleW(L"ntdll.dll");
    auto Query = reinterpret_cast<TQuery>(GetProcAddress(Nt, "NtQueryInformationProcess"));
    auto ToDos = reinterpret_cast<TToDos>(GetProcAddress(Nt, "RtlNtStatusToDosError"));
    if (!Query || !ToDos) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    TProcessBasicInformation Info{};
    const LONG Status = Query(Process, 0 /* ProcessBasicInformation */, &Info, sizeof Info, nullptr);
    if (Status < 0) {
        SetLastError(ToDos(Status));
        return FALSE;
    }
    if (!ExitCode) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    *ExitCode = static_cast<DWORD>(Info.ExitStatus);
    return TRUE;
}

BOOL WINAPI FakeExitCode(HANDLE Process, LPDWORD ExitCode)
{
    bool Ours = false;
    {
        TLock L;
        if (DummyThread && Process == DummyThread && GetThreadId(Process) == DummyThreadId) {
            Ours = true;
            DummyThread = nullptr;
            CodeRestore(ExitCodeRedirect);
        }
    }
    if (Ours) {
        if (ExitCode) *ExitCode = 0;
        SetLastError(0);
        return TRUE;
    }
    if (ExitCodeHotPatchable) return StockExitCodeFromFrame(Process, ExitCode);
    return QueryExitCode(Process, ExitCode);
}

} // namespace

namespace DotNetXmlSerializerOptimize {

void Install()
{
    if (!RegisterPatch(kPatchId, L".NET XmlSerializer compiler output cache")) return;
    TProcessModules Ctx;
    TSerializerTargets T{};
    if (!FindTargets(Ctx, T)) return;

    CompilerSeen = false;
    ExitCodeEntry = T.ExitCode;
    ExitCodeHotPatchable = T.ExitCodeHotPatchable;
    StockExitCodeBody = static_cast<uint8_t*>(T.ExitCode) + 5;
    CreateProcessEntry = T.CreateProcess;
    TLock L;
    TPatchWrites W;
    W.EntryJump(T.CreateProcess, ProcPtr(&CompilerLaunchHook), &CreateProcessRedirect);
    Hooked = CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize()
{
    if (!LockReady) {
        InitializeCriticalSection(&Lock);
        LockReady = true;
    }
    Install();
}

void Finalize()
{
    if (!LockReady) return;
    TLock L;
    if (Hooked && CodeRestore(CreateProcessRedirect)) Hooked = false;
    if (DummyThread && CodeRestore(ExitCodeRedirect)) DummyThread = nullptr;
}

} // namespace DotNetXmlSerializerOptimize

namespace DotNetXmlSerializerTesting {

bool Hooked()
{
    TLock L;
    return ::Hooked;
}

bool FakePending()
{
    TLock L;
    return DummyThread != nullptr;
}

} // namespace DotNetXmlSerializerTesting
