// CompilerFileSearch: the directory cache (DirectoryCache.h) put in front of the compiler's file
// search and file test, kept in step with the compiler's search paths, its output files, the
// editor's unsaved buffers and the current directory.
//
// The kind of a search arrives in a byte register with anything above it: every hook uses the low
// byte. Names and directories beyond the compiler's 260-byte buffers, and a current directory over
// 259 characters, are handed to the compiler's own routines untouched.
#include "patches/compiler/CompilerFileSearch.h"

#include "patches/compiler/CachedFileAnswers.h"
#include "patches/compiler/ChangeDirectoryNotify.h"
#include "patches/compiler/CompilerDirInfos.h"
#include "patches/compiler/CompilerFileChecks.h"
#include "patches/compiler/DccFind.h"
#include "patches/compiler/DirectoryCache.h"
#include "patches/compiler/DirectoryListing.h"
#include "patches/compiler/FileSearchTargets.h"
#include "patches/compiler/SearchPathNames.h"
#include "patches/compiler/SearchResultCache.h"
#include "patches/compiler/UnsavedFiles.h"

#include "delphi/DccStructs.h"
#include "delphi/HelpInsightHost.h"
#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "delphi/ParserHost.h"
#include "engine/Hooking.h"
#include "engine/IDEHooks.h"
#include "engine/PatchWrites.h"
#include "engine/Utils.h"
#include "registry/PatchRegistry.h"
#include "registry/UnitTable.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>


using TFileSearchFn = uint32_t(__attribute__((regparm(3), stdcall)) *)(const char* Dir, int Kind, const char* Name,
                                                                        int Arg, char* Result);
using TKibitzFn = int(__stdcall*)(void*, void*, void*, void*);
using TAddSearchPathFn = void(HOST_REGISTER*)(int Kind, const char* Path);
using TClearSearchPathsFn = void(HOST_REGISTER*)();
using TCreateFileFn = intptr_t(HOST_REGISTER*)(const char* Name);

extern "C" {
void* CompilerFileSearch_SetCompStateOrg = nullptr;  // SetCompState's trampoline
void __cdecl CompilerFileSearch_StateChanged();
// Put over SetCompState: notes the change with every register, the flags and the arguments kept,
// then jumps to the compiler routine's trampoline.
void CompilerFileSearch_SetCompState();
}

asm(R"(
    .intel_syntax noprefix
    .text
    .balign 16
_CompilerFileSearch_SetCompState:
    pushfd
    pushad
    cld
    call _CompilerFileSearch_StateChanged
    popad
    popfd
    jmp dword ptr [_CompilerFileSearch_SetCompStateOrg]
    .att_syntax prefix
)");

namespace {

constexpr wchar_t kFileSearchId[] = L"Compiler.FileSearchCache";
constexpr wchar_t kKibitzId[] = L"Compiler.KibitzGetValidSymbols";
constexpr wchar_t kDirectorySearchId[] = L"Compiler.DirectorySearch";

TFileSearchStats g_stats{};

TFileSearchFn g_orgFileSearch = nullptr;
TKibitzFn g_orgKibitz = nullptr;
TAddSearchPathFn g_orgAddSearchPath = nullptr;
TClearSearchPathsFn g_orgClearSearchPaths = nullptr;
TCreateFileFn g_orgCreateFile1 = nullptr;
TCreateFileFn g_orgCreateFile2 = nullptr;

TFileExistsProc g_previousExists = nullptr;
void* g_previousNotifier = nullptr;
bool g_notifierRegistered = false;
void** g_parseThreadVar = nullptr;   // Parserthread.ParseThread
void* g_mainThreadRequest = nullptr;  // MainThreadRequest

volatile bool g_currentDirChanged = true;
volatile bool g_searchStateDirty = true;
bool g_abort = false;  // this request gives way to the main thread

bool SameFileName(const char* A, const char* B) { return CompareFileName(A, B) == 0; }

bool IndexedKind(int Kind) { return Kind == 1 || Kind == 5; }

// True on the background parser's thread while the main thread waits for it; also kept for the
// rest of the request.
bool CheckAbort()
{
    if (OnMainThread() || !g_parseThreadVar || !g_mainThreadRequest) return false;
    // The variable holds the parser object (nil: there is none, so this is not its thread).
    void* parser = nullptr;
    if (!SafeRead(&parser, g_parseThreadVar, sizeof parser) || !parser) return false;
    DWORD id = 0;
    if (!SafeRead(&id, static_cast<uint8_t*>(parser) + parserhost::kThreadIdOffset, sizeof id) ||
        id != GetCurrentThreadId())
        return false;
    if (HostCall<uint32_t()>(g_mainThreadRequest) == 0) return false;
    if (!g_abort) ++g_stats.Aborts;
    g_abort = true;
    return true;
}

// The listings of the file system with the editor's open files merged into each.
class TSearchDirectoryHost final : public TDirectoryHost {
public:
    explicit TSearchDirectoryHost(TUnsavedFileCache& Unsaved) : Files_(&CheckAbort), Unsaved_(Unsaved) {}

    bool Expand(const std::string& Path, std::string& Full) override { return Files_.Expand(Path, Full); }
    bool List(const std::string& Full, TDirEntry& Dir) override
    {
        if (!Files_.List(Full, Dir)) return false;
        const std::string key = Full + "\\";
        const std::vector<TUnsavedFile>* open = Unsaved_.Files(Hash(key.c_str()), key);
        if (!open) return true;
        for (const TUnsavedFile& f : *open) {
            const uint32_t hash = Hash(f.Name.c_str());
            if (TFileEntry* listed = Dir.Listing(hash, f.Name.c_str()))
                listed->Time = f.Time;
            else
                Dir.AddListed(f.Name.c_str(), f.Time, hash);
        }
        return true;
    }
    uint32_t Hash(const char* Name) override { return IdentifierHash(Name); }

    const TFileSystemDirectoryHost& Files() const { return Files_; }

private:
    TFileSystemDirectoryHost Files_;
    TUnsavedFileCache& Unsaved_;
};

struct TState {
    explicit TState(TSearchPathEntry** Heads) : ListHeads(Heads) {}
    TSearchPathEntry** ListHeads;  // the compiler's eight lists
    TUnsavedFileCache Unsaved{&SameFileName};
    TSearchDirectoryHost Host{Unsaved};
    TDirectoryCache Cache{Host, &SameFileName};
    TCompilerDirInfos Live;      // the compiler's lists as the hooks saw them change
    TCompilerDirInfos Snapshot;  // what the cache was built for
    TDirNameDictionary DirNames{&SameFileName, 16};
    TFileNameDictionary FileNames{&SameFileName, 128};
    bool Incomplete[kSearchKinds] = {};  // a directory of the kind could not be entered: no bare-name answers
    wchar_t KibitzDir[MAX_PATH + 1] = {};  // the current directory of the last clear-search-paths
};
TState* g_state = nullptr;

// The current directory, false when there is none or it is over 259 characters.
bool ReadCurrentDir(wchar_t (&Dir)[MAX_PATH + 1])
{
    const DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, Dir);
    return n > 0 && n < kDccNameBuffer;
}

void ClearCaches(TState& S)
{
    S.Cache.ClearCache();
    S.Snapshot.Clear();
    S.Snapshot.CurrentDir.clear();
    S.DirNames.Reset();
    S.FileNames.Reset();
}

// After a change of the current directory (or always, without the change-directory hooks): the
// caches cleared when it differs. False when it cannot be had: the request goes to the compiler.
bool CheckCurrentDir(TState& S)
{
    if (!g_currentDirChanged && ChangeDirectoryNotify::Hooked()) return true;
    g_currentDirChanged = false;
    wchar_t dir[MAX_PATH + 1];
    if (!ReadCurrentDir(dir)) {
        g_currentDirChanged = true;
        return false;
    }
    if (S.Live.UpdateCurrentDir(dir)) ClearCaches(S);
    return true;
}

void AddSearchDir(TState& S, int Kind, const char* Path)
{
    if (!Path) return;  // no second path: the compiler's search skips it too
    if (!S.Cache.FindOrAddDir(Kind, Path)) {
        if (IndexedKind(Kind)) S.Incomplete[Kind] = true;
        return;
    }
    S.Cache.AddSearchDir(Kind, Path);
}

void Rebuild(TState& S)
{
    ++g_stats.Rebuilds;
    S.Live.Changed = false;
    g_searchStateDirty = false;
    ClearCaches(S);
    S.Snapshot.Assign(S.Live);
    for (int kind = 0; kind < kSearchKinds; ++kind) {
        S.Incomplete[kind] = false;
        for (const TSearchPathEntry* e = S.ListHeads[kind]; e; e = e->Next) {
            AddSearchDir(S, kind, e->Path);
            if (kind < 7) AddSearchDir(S, kind, e->SecondPath);
        }
    }
}

// True when the caches were rebuilt or the request must go uncached (g_abort set).
bool Refresh(TState& S)
{
    if (!g_searchStateDirty) {
        if (!S.Live.Changed) return false;
        if (S.Live.Equals(S.Snapshot)) {
            S.Live.Changed = false;
            return false;
        }
    }
    if (!S.Unsaved.Loaded()) {
        // The editor is read on the main thread only; until then a background request runs uncached.
        if (!OnMainThread()) {
            if (!g_abort) ++g_stats.Aborts;
            g_abort = true;
            return true;
        }
        S.Unsaved.Load();
    }
    Rebuild(S);
    return true;
}

uint32_t Previous(const char* Name)
{
    ++g_stats.PreviousCalls;
    return g_previousExists ? g_previousExists(Name) : 0;
}

bool Writable(void* Address, std::size_t Size)
{
    MEMORY_BASIC_INFORMATION info;
    if (!VirtualQuery(Address, &info, sizeof info) || info.State != MEM_COMMIT || (info.Protect & PAGE_GUARD)) return false;
    const DWORD access = info.Protect & 0xFF;
    if (access != PAGE_READWRITE && access != PAGE_EXECUTE_READWRITE) return false;
    return static_cast<uint8_t*>(Address) + Size <= static_cast<uint8_t*>(info.BaseAddress) + info.RegionSize;
}

const TExistsServices kExistsServices{&Previous, &Writable};

// The new FileExistsProc.
uint32_t CachedFileExists(const char* Name)
{
    TState* S = g_state;
    if (!S || !Name || g_abort || !CheckCurrentDir(*S)) return Previous(Name);
    Refresh(*S);
    if (g_abort) return Previous(Name);
    const TExistsAnswer answer = CachedExists(S->Cache, const_cast<char*>(Name), g_abort, kExistsServices);
    return answer.Answered ? answer.Time : Previous(Name);
}

uint32_t Compiler(const char* Dir, int Kind, const char* Name, int Arg, char* Result)
{
    ++g_stats.CompilerCalls;
    return g_orgFileSearch(Dir, Kind, Name, Arg, Result);
}

void CopyName(char* Result, const char* Name)
{
    const std::size_t length = strnlen(Name, kDccNameBuffer - 1);
    std::memmove(Result, Name, length);
    Result[length] = 0;
}

// The answer of the bare-name index for a search of kind 1 or 5 without directory; false when the
// compiler must answer.
bool SearchByName(TState& S, int Kind, const char* Name, char* Result, uint32_t& Time)
{
    if (S.Incomplete[Kind] || !S.Cache.MergeFound(Kind) || g_abort || !IsBareFileName(Name)) return false;
    const TNamedFile* named = S.Cache.FindByName(Kind, Name);
    if (!named) {
        CopyName(Result, Name);
        Time = 0;
        return true;
    }
    TFileEntry* file = named->File;
    if (file->Time == kUnknownTime) {
        char path[kDccNameBuffer];
        CopyName(path, named->FullPath.c_str());
        file->Time = FileExistsProc ? FileExistsProc(path) : 0;
    }
    // Gone since it was listed, or asked during an abort: the compiler looks itself.
    if (file->Time == 0 || file->Time == kUnknownTime || g_abort) return false;
    CopyName(Result, named->FullPath.c_str());
    Time = file->Time;
    ++g_stats.ByNameAnswers;
    return true;
}

uint32_t Search(const char* Dir, int KindReg, const char* Name, int Arg, char* Result)
{
    TState* S = g_state;
    const int kind = KindReg & 0xFF;
    if (!S || !Name || !Result) return Compiler(Dir, KindReg, Name, Arg, Result);
    g_abort = false;
    if (!CheckCurrentDir(*S) || std::strlen(Name) >= kDccNameBuffer) return Compiler(Dir, KindReg, Name, Arg, Result);
    if (IsAbsoluteFileName(Name)) {
        CopyName(Result, Name);
        return CachedFileExists(Result);
    }
    if (Refresh(*S) && g_abort) return Compiler(Dir, KindReg, Name, Arg, Result);
    if (!Dir && IndexedKind(kind) && !g_abort) {
        uint32_t time = 0;
        if (SearchByName(*S, kind, Name, Result, time)) return time;
    }
    const bool dirFits = !Dir || std::strlen(Dir) < kDccNameBuffer;
    if (Dir && *Dir && dirFits && (kind == 0 || kind == 4) && !g_abort) S->Cache.FindOrAddDir(kind, Dir);
    // The result cache keeps bare names only, so that a new file drops every entry it may shadow.
    if (g_abort || !dirFits || !IsBareFileName(Name)) return Compiler(Dir, KindReg, Name, Arg, Result);
    const int32_t dirId = S->DirNames.Number(Dir ? IdentifierHash(Dir) : 0, Dir);
    const uint32_t hash = IdentifierHash(Name);
    if (const TFoundFile* found = S->FileNames.Find(hash, static_cast<uint8_t>(kind), Arg, dirId, Name)) {
        CopyName(Result, found->Path.c_str());
        ++g_stats.ResultCacheAnswers;
        return found->Time;
    }
    const uint32_t time = Compiler(Dir, KindReg, Name, Arg, Result);
    if (time && !g_abort && std::memchr(Result, 0, kDccNameBuffer))
        S->FileNames.Store(hash, static_cast<uint8_t>(kind), Arg, dirId, Name, Result, time);
    return time;
}

__attribute__((regparm(3), stdcall)) uint32_t CachedFileSearch(const char* Dir, int Kind, const char* Name, int Arg,
                                                               char* Result)
{
    return HostBoundary([&] { return Search(Dir, Kind, Name, Arg, Result); });
}

// ---- Hooks of the search state ----------------------------------------------------------------------

bool InCompilerList(const TSearchPathEntry* E, const char* Path)
{
    for (; E && (E->Flag & 0xFF) == 0; E = E->Next)
        if (E->Path && std::strcmp(E->Path, Path) == 0) return true;
    return false;
}

HOST_REGISTER void AddSearchPathHook(int KindReg, const char* Path)
{
    TState* S = g_state;
    if (!S) return g_orgAddSearchPath(KindReg, Path);
    // An unexpanded environment reference ("%A%\x") is no directory.
    if (!Path || HasEnvironmentReference(Path)) return;
    const int kind = KindReg & 0xFF;
    if (kind < kSearchKinds && InCompilerList(S->ListHeads[kind], Path)) return;
    HostBoundary([&] { S->Live.Append(kind, Path); });
    g_orgAddSearchPath(KindReg, Path);
}

HOST_REGISTER void ClearSearchPathsHook()
{
    if (TState* S = g_state) {
        HostBoundary([&] {
            g_abort = false;
            S->Live.Clear();
            wchar_t dir[MAX_PATH + 1];
            if (ReadCurrentDir(dir)) {
                S->Live.UpdateCurrentDir(dir);
                std::wcscpy(S->KibitzDir, dir);
                g_currentDirChanged = false;
            } else {
                S->KibitzDir[0] = 0;
                g_currentDirChanged = true;
            }
            if (g_searchStateDirty && OnMainThread()) S->Unsaved.Load();
        });
    }
    g_orgClearSearchPaths();
}

void NoteCreated(const char* Name, intptr_t Handle)
{
    TState* S = g_state;
    if (!S || !Name || Handle == -1) return;
    HostBoundary([&] {
        S->Cache.NoteFile(Name);
        std::string dir;
        const char* file = nullptr;
        if (SplitFileName(Name, dir, file) && *file) S->FileNames.Drop(IdentifierHash(file), file);
    });
}

HOST_REGISTER intptr_t CreateFile1Hook(const char* Name)
{
    const intptr_t handle = g_orgCreateFile1(Name);
    NoteCreated(Name, handle);
    return handle;
}

HOST_REGISTER intptr_t CreateFile2Hook(const char* Name)
{
    const intptr_t handle = g_orgCreateFile2(Name);
    NoteCreated(Name, handle);
    return handle;
}

void OnCurrentDirChanged()
{
    if (auto previous = reinterpret_cast<void (*)()>(g_previousNotifier)) previous();
    g_currentDirChanged = true;
}

// The symbol query in the current directory of the last clear-search-paths, put back afterwards
// (also when the query raises) when it was changed. No C++ object lives in this frame: a host
// exception passes through it.
int __stdcall KibitzHook(void* A, void* B, void* C, void* D)
{
    wchar_t target[MAX_PATH + 1] = {};
    if (TState* S = g_state) std::wcscpy(target, S->KibitzDir);
    wchar_t current[MAX_PATH + 1];
    if (!target[0] || !ReadCurrentDir(current) || std::wcscmp(target, current) == 0 || !SetCurrentDirectoryW(target))
        return g_orgKibitz(A, B, C, D);
    int result = 0;
    HostTryFinally([&] { result = g_orgKibitz(A, B, C, D); }, [&] { SetCurrentDirectoryW(current); });
    return result;
}

// ---- Installers ------------------------------------------------------------------------------------

const TPatchFinder kFinders[] = {
    {kFileSearchId, &ReportFind<TFileSearchTargets, &FindFileSearchTargets>},
    {kKibitzId, &ReportFind<TKibitzTargets, &FindKibitzTargets>},
    {kDirectorySearchId, &ReportFind<TDirectorySearchTargets, &FindDirectorySearchTargets>},
};

enum class TOutcome { Disabled, Failed, Applied };

TOutcome InstallFileSearchCache(HMODULE Dcc)
{
    if (!RegisterPatch(kFileSearchId, L"Compiler optimizations (FileSearch cache)")) return TOutcome::Disabled;
    TDccModules Ctx(Dcc);
    TFileSearchTargets T{};
    if (!Dcc || !FindFileSearchTargets(Ctx, T)) return TOutcome::Failed;
    TPatchWrites W;
    g_orgFileSearch = reinterpret_cast<TFileSearchFn>(W.Trampoline(T.FileSearch, ProcPtr(&CachedFileSearch)));
    if (g_orgFileSearch && CommitPatch(kFileSearchId, W)) return TOutcome::Applied;
    g_orgFileSearch = nullptr;
    return TOutcome::Failed;
}

// Registered (and then failed) when the file search cache failed; absent when it was disabled.
void InstallKibitz(HMODULE Dcc, TOutcome Search)
{
    if (Search == TOutcome::Disabled) return;
    if (!RegisterPatch(kKibitzId, L"KibitzGetValidSymbols current directory fix")) return;
    if (Search != TOutcome::Applied) return;
    TDccModules Ctx(Dcc);
    TKibitzTargets T{};
    if (!FindKibitzTargets(Ctx, T)) return;
    TPatchWrites W;
    g_orgKibitz = reinterpret_cast<TKibitzFn>(W.Trampoline(T.KibitzGetValidSymbols, ProcPtr(&KibitzHook)));
    if (!g_orgKibitz || !CommitPatch(kKibitzId, W)) g_orgKibitz = nullptr;
}

void InstallDirectorySearch(HMODULE Dcc)
{
    if (!RegisterPatch(kDirectorySearchId, L"Directory search cache")) return;
    TDccModules Ctx(Dcc);
    TDirectorySearchTargets T{};
    if (!Dcc || !FindDirectorySearchTargets(Ctx, T) || !FileExistsProc) return;
    auto state = std::make_unique<TState>(T.ListHeads);
    // Every prologue is decoded (and its trampoline built) before the first write.
    TPatchWrites W;
    void* add = W.Trampoline(T.AddSearchPath, ProcPtr(&AddSearchPathHook));
    void* clear = W.Trampoline(T.ClearSearchPaths, ProcPtr(&ClearSearchPathsHook));
    void* create1 = W.Trampoline(T.CreateFile1, ProcPtr(&CreateFile1Hook));
    void* create2 = W.Trampoline(T.CreateFile2, ProcPtr(&CreateFile2Hook));
    void* setCompState = W.Trampoline(T.SetCompState, ProcPtr(&CompilerFileSearch_SetCompState));
    if (W.Refused()) return;
    g_orgAddSearchPath = reinterpret_cast<TAddSearchPathFn>(add);
    g_orgClearSearchPaths = reinterpret_cast<TClearSearchPathsFn>(clear);
    g_orgCreateFile1 = reinterpret_cast<TCreateFileFn>(create1);
    g_orgCreateFile2 = reinterpret_cast<TCreateFileFn>(create2);
    CompilerFileSearch_SetCompStateOrg = setCompState;
    if (HMODULE core = GetModuleHandleW(parserhost::kCoreIde))
        g_parseThreadVar = reinterpret_cast<void**>(GetProcAddress(core, parserhost::kParseThreadVar));
    if (HMODULE ide = GetModuleHandleW(helpinsighthost::kDelphiCoreIde))
        g_mainThreadRequest = reinterpret_cast<void*>(GetProcAddress(ide, helpinsighthost::kMainThreadRequest));
    g_currentDirChanged = true;
    g_searchStateDirty = true;
    g_state = state.get();
    if (!CommitPatch(kDirectorySearchId, W)) {
        g_state = nullptr;
        return;
    }
    state.release();
    g_previousExists = FileExistsProc;
    FileExistsProc = &CachedFileExists;
}

}  // namespace

extern "C" void __cdecl CompilerFileSearch_StateChanged()
{
    g_searchStateDirty = true;
    TState* S = g_state;
    if (!S) return;
    try {
        if (OnMainThread())
            S->Unsaved.Load();
        else
            S->Unsaved.Invalidate();
    } catch (...) {
        S->Unsaved.Invalidate();
    }
}

TFileSearchStats GetFileSearchStats()
{
    TFileSearchStats s = g_stats;
    if (const TState* S = g_state) {
        s.Listings = S->Cache.Stats().Listings;
        s.EntriesListed = S->Cache.Stats().EntriesListed;
    }
    return s;
}

namespace CompilerFileSearch {

void Install()
{
    HMODULE dcc = GetDccHandle();
    if (MainThreadId() == 0) CompilerFileChecks::NoteMainThread();
    const TOutcome search = InstallFileSearchCache(dcc);
    InstallKibitz(dcc, search);
    InstallDirectorySearch(dcc);
    if (g_state && !g_notifierRegistered) {
        g_previousNotifier = RegisterChangeDirectoryNotifier(reinterpret_cast<void*>(&OnCurrentDirChanged));
        g_notifierRegistered = true;
    }
}

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }

void Finalize()
{
    if (g_notifierRegistered) {
        UnregisterChangeDirectoryNotifier(g_previousNotifier);
        g_notifierRegistered = false;
    }
    // The compiler may still be searching while the process ends: the file test goes back first,
    // every hook forwards once the state is gone, and then only is it freed (not at process end).
    if (g_previousExists && FileExistsProc == &CachedFileExists) FileExistsProc = g_previousExists;
    TState* S = g_state;
    g_state = nullptr;
    if (S && !ProcessEnding()) delete S;
}

}  // namespace CompilerFileSearch
