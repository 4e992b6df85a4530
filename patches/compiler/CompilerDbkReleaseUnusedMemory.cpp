// CompilerDbkReleaseUnusedMemory: "Compiler.ReleaseUnusedMemory" and "Compiler.ReleaseUnusedMemory.IDE".
// The compiler's memory manager reserves chunks of address space and keeps freed memory on its
// free-block list, but never gives a chunk back. After ClearCompState (a trampoline) and through the
// release list after each IDE compilation and each deleted debugger process object (trampolines over
// the IDE's routines, under the IDE's compiler lock), every chunk one free block covers is cut out of
// the free memory and released.
#include "patches/compiler/CompilerDbkReleaseUnusedMemory.h"

#include "patches/compiler/CompilerMemory.h"
#include "patches/compiler/DccFind.h"

#include "delphi/CompilerLock.h"
#include "delphi/DebugKernel.h"
#include "delphi/NativeCompiler.h"
#include "delphi/RtlImports.h"
#include "delphi/SehFrames.h"
#include "engine/IDEHooks.h"
#include "engine/Signatures.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstring>

namespace CompilerDbkReleaseUnusedMemory {

namespace {
constexpr int16_t __ = SigAny;
}

const int16_t SigMemoryInit[72] = {
    0x33, 0xC0, 0xA3, __, __, __, __, 0x33, 0xD2,           // eax, edx := 0; spare chain := 0
    0x89, 0x15, __, __, __, __,                             // +9 chunk list := 0
    0x89, 0x15, __, __, __, __,                             // +15 reserved bytes := 0
    0x89, 0x15, __, __, __, __,                             // +21 free-block list := 0
    0xC7, 0x05, __, __, __, __, __, __, __, __,             // +27 cursor := the list's head
    0xC7, 0x05, __, __, __, __, 0x00, 0x40, 0x00, 0x00,     // +37 split minimum := $4000
    0xC7, 0x05, __, __, __, __, 0x00, 0x00, 0x04, 0x00,     // +47 chunk size := $40000
    0x89, 0x15, __, __, __, __, 0xC3,                       // +57 chunk hint := 0
    0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};

}  // namespace CompilerDbkReleaseUnusedMemory

namespace {

using namespace CompilerDbkReleaseUnusedMemory;

constexpr wchar_t kId[] = L"Compiler.ReleaseUnusedMemory";
constexpr wchar_t kIdeId[] = L"Compiler.ReleaseUnusedMemory.IDE";
constexpr wchar_t kDescription[] = L"Release unused memory";
constexpr wchar_t kDebugIde[] = L"dbkdebugide140.bpl";
constexpr wchar_t kDelphiCoreIde[] = L"delphicoreide140.bpl";

TDccBlock* g_emptyHead = nullptr;
TMemoryLists g_lists{};

// ---- The release list ----

struct TReleaseRec {
    TReleaseRec* Next;
    TReleaseProc Proc;
};
TReleaseRec* g_releaseList = nullptr;
bool g_ideHooksTried = false;

compilerlock::TLockProc g_lock = nullptr, g_unlock = nullptr;
TDebugKernelProcObjectDeleted g_procDeletedOrg = nullptr;
TNativeCompileCmdLine g_compileOrg = nullptr;
void (*g_clearOrg)() = nullptr;

// Every procedure of the release list in list order, under the IDE's compiler lock (released also
// when one raises).
void RunReleaseList()
{
    g_lock();
    HostTryFinally(
        [] {
            for (TReleaseRec* r = g_releaseList; r; r = r->Next) r->Proc();
        },
        [] { g_unlock(); });
}

__attribute__((stdcall)) void ProcObjectDeletedHook(void* Self, void* Proc)
{
    g_procDeletedOrg(Self, Proc);
    RunReleaseList();
}

__attribute__((regparm(3), stdcall)) uint8_t CompileCmdLineHook(void* Self, const wchar_t* CmdLine, const wchar_t* ProjectFile,
                                                                uint32_t Quiet)
{
    const uint8_t result = g_compileOrg(Self, CmdLine, ProjectFile, Quiet);
    RunReleaseList();
    return result;
}

void ReleaseWithCompilerLists() { ReleaseUnusedMemory(g_lists); }

void ClearCompStateHook()
{
    g_clearOrg();
    ReleaseUnusedMemory(g_lists);
}

// ---- Find phases ----

struct TMemoryTargets {
    uint8_t* RecordAlloc;
    uint8_t* RecordRelease;
    uint8_t* Init;
    uint8_t* Alloc;
    uint8_t* ClearCompState;
};

bool FindMemoryTargets(TFindContext& Ctx, TMemoryTargets& T)
{
    HMODULE dcc = Ctx.Need(Ctx.Module(kDccModule), kDccModule);
    if (!dcc) return false;
    T.RecordAlloc = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, DccMemorySigs::BlockRecordAlloc, 0x10000)),
                             L"block-record allocator");
    if (T.RecordAlloc)
        T.RecordRelease = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(T.RecordAlloc, DccMemorySigs::RecordRelease, 256)),
                                   L"record release");
    if (T.RecordRelease)
        T.Init = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(T.RecordRelease, SigMemoryInit, 0x2000)), L"memory manager initialisation");
    T.Alloc = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, DccMemorySigs::AllocMemory, 0x10000)), L"memory allocation");
    T.ClearCompState = Ctx.Need(static_cast<uint8_t*>(Ctx.Export(kDccModule, "ClearCompState")), L"ClearCompState");
    return Ctx.Complete();
}

struct TIdeTargets {
    uint8_t* ProcObjectDeleted;
    uint8_t* CompileCmdLine;
    uint8_t* Lock;
    uint8_t* UnLock;
};

bool FindIdeTargets(TFindContext& Ctx, TIdeTargets& T)
{
    T.ProcObjectDeleted = Ctx.Need(static_cast<uint8_t*>(Ctx.Export(kDebugIde, kDebugKernelProcObjectDeleted)), L"TDebugKernel.ntfyProcObjectDeleted");
    T.CompileCmdLine = Ctx.Need(static_cast<uint8_t*>(Ctx.Export(kDelphiCoreIde, kNativeCompileCmdLine)),
                                L"TPasNativeCompiler.CompilerCompileCmdLine");
    T.Lock = Ctx.Need(static_cast<uint8_t*>(Ctx.Export(kDelphiCoreIde, compilerlock::kLock)), L"Lock");
    T.UnLock = Ctx.Need(static_cast<uint8_t*>(Ctx.Export(kDelphiCoreIde, compilerlock::kUnLock)), L"UnLock");
    return Ctx.Complete();
}

const TPatchFinder kFinders[] = {
    {kId, &ReportFind<TMemoryTargets, &FindMemoryTargets>},
    {kIdeId, &ReportFind<TIdeTargets, &FindIdeTargets>},
};

void InstallIdeHooks()
{
    if (!RegisterPatch(kIdeId, kDescription)) return;
    TProcessModules Ctx;
    TIdeTargets T{};
    if (!FindIdeTargets(Ctx, T)) return;
    g_lock = reinterpret_cast<compilerlock::TLockProc>(T.Lock);
    g_unlock = reinterpret_cast<compilerlock::TLockProc>(T.UnLock);
    TPatchWrites W;
    void* deleted = W.Trampoline(T.ProcObjectDeleted, reinterpret_cast<const void*>(&ProcObjectDeletedHook));
    void* compile = W.Trampoline(T.CompileCmdLine, reinterpret_cast<const void*>(&CompileCmdLineHook));
    g_procDeletedOrg = reinterpret_cast<TDebugKernelProcObjectDeleted>(deleted);
    g_compileOrg = reinterpret_cast<TNativeCompileCmdLine>(compile);
    CommitPatch(kIdeId, W);
}

}  // namespace

namespace CompilerDbkReleaseUnusedMemory {

TDccBlock* const* EmptyListHead() { return &g_emptyHead; }

int ReleaseUnusedMemory(const TMemoryLists& L)
{
    *L.Cursor = &g_emptyHead;
    if (!*L.FreeBlocks) return 0;
    int released = 0;
    TDccBlock** link = L.Chunks;
    while (TDccBlock* c = *link) {
        const uint64_t start = reinterpret_cast<uintptr_t>(c->Start), end = start + c->Size;
        TDccBlock** freeLink = L.FreeBlocks;
        TDccBlock* f = *freeLink;
        for (; f; freeLink = &f->Next, f = *freeLink) {
            const uint64_t fStart = reinterpret_cast<uintptr_t>(f->Start);
            if (fStart <= start && end <= fStart + f->Size) break;
        }
        MEMORY_BASIC_INFORMATION info{};
        const bool ownReservation = f && c->Size && VirtualQuery(c->Start, &info, sizeof info) == sizeof info &&
                                    info.AllocationBase == c->Start && info.State != MEM_FREE;
        if (!ownReservation) {
            link = &c->Next;
            continue;
        }
        const uint64_t fStart = reinterpret_cast<uintptr_t>(f->Start), fEnd = fStart + f->Size;
        if (fStart == start) {
            f->Start = c->Start + c->Size;
            f->Size -= c->Size;
            if (f->Size == 0) {
                *freeLink = f->Next;
                L.RecordRelease(f);
            }
        } else {
            if (end < fEnd) {
                TDccBlock* after = L.RecordAlloc();
                if (!after) {
                    link = &c->Next;
                    continue;
                }
                *after = TDccBlock{f->Next, static_cast<uint32_t>(fEnd - end), c->Start + c->Size};
                f->Next = after;
            }
            f->Size = static_cast<uint32_t>(start - fStart);
        }
        VirtualFree(c->Start, 0, MEM_RELEASE);
        *link = c->Next;
        L.RecordRelease(c);
        ++released;
    }
    return released;
}

void AddReleaseProc(TReleaseProc Proc)
{
    auto* r = static_cast<TReleaseRec*>(Rtl_GetMem(sizeof(TReleaseRec)));
    *r = TReleaseRec{g_releaseList, Proc};
    g_releaseList = r;
    if (g_ideHooksTried) return;
    g_ideHooksTried = true;
    InstallIdeHooks();
}

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Install()
{
    if (!RegisterPatch(kId, kDescription)) return;
    TDccModules Ctx(GetDccHandle());
    TMemoryTargets T{};
    if (!FindMemoryTargets(Ctx, T)) return;
    g_lists.Chunks = CodeOperand<TDccBlock**>(T.Init + kChunkListOffset);
    g_lists.FreeBlocks = CodeOperand<TDccBlock**>(T.Init + kFreeListOffset);
    g_lists.Cursor = CodeOperand<TDccBlock***>(T.Alloc + DccMemorySigs::AllocCursorOffset);
    g_lists.RecordAlloc = reinterpret_cast<TDccBlock*(__attribute__((regparm(3))) *)()>(T.RecordAlloc);
    g_lists.RecordRelease = reinterpret_cast<void(__attribute__((regparm(3))) *)(TDccBlock*)>(T.RecordRelease);
    TPatchWrites W;
    g_clearOrg = reinterpret_cast<void (*)()>(W.Trampoline(T.ClearCompState, reinterpret_cast<const void*>(&ClearCompStateHook)));
    if (!CommitPatch(kId, W)) return;
    AddReleaseProc(&ReleaseWithCompilerLists);
}

void Initialize() { AddDeferredInstaller(&Install); }

void Finalize()
{
    while (TReleaseRec* r = g_releaseList) {
        g_releaseList = r->Next;
        Rtl_FreeMem(r);
    }
}

}  // namespace CompilerDbkReleaseUnusedMemory
