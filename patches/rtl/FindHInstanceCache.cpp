// "RTL.FindHInstance": see FindHInstanceCache.h.
#include "patches/rtl/FindHInstanceCache.h"

#include "delphi/RtlSystem.h"
#include "engine/PatchWrites.h"
#include "registry/PatchRegistry.h"

namespace {

const wchar_t kPatchId[] = L"RTL.FindHInstance";

// A remembered region [Start, End) of Module. The entries form a circular doubly linked ring.
struct TRingEntry {
    TRingEntry* Prev;
    TRingEntry* Next;
    uintptr_t Start;
    uintptr_t End;
    HINSTANCE Module;
};
constexpr int kRingSize = 16;
TRingEntry Ring[kRingSize];
// The entry filled next; the one after it is the one filled last, so the oldest is overwritten.
TRingEntry* Head = nullptr;
// Lookups on the main thread and the unload callback (any thread) take it.
CRITICAL_SECTION RingLock;
bool LockMade = false;

FindHInstanceCache::TInstanceTargets Targets;
TRedirectCode Redirect{};
bool UnloadProcAdded = false;

void ResetRing()
{
    for (int I = 0; I < kRingSize; ++I) {
        Ring[I] = {&Ring[(I + kRingSize - 1) % kRingSize], &Ring[(I + 1) % kRingSize], 0, 0, nullptr};
    }
    Head = &Ring[0];
}

void Find(TFindContext& Ctx)
{
    FindHInstanceCache::TInstanceTargets T;
    FindHInstanceCache::FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

namespace FindHInstanceCache {

bool FindTargets(TFindContext& Ctx, TInstanceTargets& T)
{
    using namespace rtlsystem;
    T.FindHInstance = Ctx.Need(Ctx.Export(kRtl, kFindHInstance), L"System.FindHInstance");
    T.AddModuleUnloadProc = Ctx.Need(Ctx.Export(kRtl, kAddModuleUnloadProc), L"System.AddModuleUnloadProc");
    T.RemoveModuleUnloadProc = Ctx.Need(Ctx.Export(kRtl, kRemoveModuleUnloadProc), L"System.RemoveModuleUnloadProc");
    T.MainThreadID = Ctx.Need(static_cast<const DWORD*>(Ctx.Data(kRtl, kMainThreadID)), L"System.MainThreadID");
    return Ctx.Complete();
}

HOST_REGISTER HINSTANCE CachedFindHInstance(const void* Address)
{
    if (!Address) return nullptr;
    MEMORY_BASIC_INFORMATION M;
    if (GetCurrentThreadId() != *Targets.MainThreadID) {
        return VirtualQuery(Address, &M, sizeof M) && M.State == MEM_COMMIT ? static_cast<HINSTANCE>(M.AllocationBase)
                                                                           : nullptr;
    }
    const uintptr_t A = uintptr_t(Address);
    EnterCriticalSection(&RingLock);
    TRingEntry* E = Head->Next;
    for (int I = 0; I < kRingSize; ++I, E = E->Next)
        if (E->Start <= A && A < E->End) {
            HINSTANCE Found = E->Module;
            LeaveCriticalSection(&RingLock);
            return Found;
        }
    HINSTANCE Result = nullptr;
    if (VirtualQuery(Address, &M, sizeof M) && M.State == MEM_COMMIT) {
        Result = static_cast<HINSTANCE>(M.AllocationBase);
        Head->Start = M.Type == MEM_IMAGE ? uintptr_t(M.AllocationBase) : uintptr_t(M.BaseAddress);
        Head->End = uintptr_t(M.BaseAddress) + M.RegionSize;
        Head->Module = Result;
        Head = Head->Prev;
    }
    LeaveCriticalSection(&RingLock);
    return Result;
}

HOST_REGISTER void InstanceRingUnload(uintptr_t Module)
{
    EnterCriticalSection(&RingLock);
    for (TRingEntry& E : Ring)
        if (E.Module == reinterpret_cast<HINSTANCE>(Module)) E.Start = E.End = 0;
    LeaveCriticalSection(&RingLock);
}

void Install()
{
    if (!RegisterPatch(kPatchId, L"FindHInstance last request cache")) return;
    TProcessModules Ctx;
    TInstanceTargets T;
    if (!FindTargets(Ctx, T)) return;
    if (!LockMade) {
        InitializeCriticalSection(&RingLock);
        LockMade = true;
    }
    ResetRing();
    Targets = T; // before the jump: the replacement may run as soon as it is written
    TPatchWrites W;
    W.EntryJump(T.FindHInstance, reinterpret_cast<const void*>(&CachedFindHInstance), &Redirect);
    if (!CommitPatch(kPatchId, W)) return;
    HostCall<void(rtlsystem::TModuleUnloadProc)>(T.AddModuleUnloadProc, &InstanceRingUnload);
    UnloadProcAdded = true;
}

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }

void Finalize()
{
    if (UnloadProcAdded) HostCall<void(rtlsystem::TModuleUnloadProc)>(Targets.RemoveModuleUnloadProc, &InstanceRingUnload);
    UnloadProcAdded = false;
    if (Redirect.RealProc) CodeRestore(Redirect);
    Redirect = {};
}

} // namespace FindHInstanceCache
