// "Debugger.CppDebugSymbolReader": the C++ debug-symbol reader of comp32x.dll looks each symbol up
// with a linear scan, and the debugger asks for the same names over and over. Its look-up goes
// through CachedSymbolLookup (a hash cache per context, kind and name); its release of a module's
// symbol data calls InvalidateStub, which clears the cache when that module has entries in it; and
// while TWin32Process.GetDebugHook runs, the two debug-hook names answer 0 without a look-up.
// A C++ installer, registered reinstallable: a later run registers it again and, with its changes
// already in place, marks it applied without searching.
#include "patches/debugger/DebuggerPatches.h"

#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "engine/Hooking.h"
#include "engine/Utils.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace {

const wchar_t kPatchId[] = L"Debugger.CppDebugSymbolReader";
const wchar_t kReader[] = L"comp32x.dll";
const wchar_t kWin32Debug[] = L"win32debugide140.bpl";
const char kGetDebugHook[] = "@Win32debug@TWin32Process@GetDebugHook$qqrv";

constexpr int16_t A_ = SigAny;
// The symbol look-up: frame, name length, trace level, current context (its address at +31),
// the context and its symbol count (+0x12C) and table (+0xC0) tested.
const int16_t LookupRoutine[] = {0x55, 0x8B, 0xEC, 0x83, 0xC4, 0xF4, 0x53, 0x56, 0x57, 0x8B, 0x7D, 0x08, 0x57, 0xE8,
                                 A_,   A_,   A_,   A_,   0x59, 0x89, 0x45, 0xF8, 0xA1, A_,   A_,   A_,   A_,   0x89,
                                 0x45, 0xF4, 0xA1, A_,   A_,   A_,   A_,   0x85, 0xC0, 0x74, 0x12, 0x83, 0xB8, 0x2C,
                                 0x01, 0x00, 0x00, 0x00, 0x74, 0x09, 0x83, 0xB8, 0xC0, 0x00, 0x00, 0x00, 0x00};
// The release of a module's symbol data; at +14 mov edx,[eax+0B8].
const int16_t ReleaseRoutine[] = {0x53, 0xA1, A_,   A_,   A_,   A_,   0x85, 0xC0, 0x0F, 0x84, 0xC2, 0x00, 0x00, 0x00, 0x8B,
                                  0x90, 0xB8, 0x00, 0x00, 0x00, 0x85, 0xD2, 0x74, 0x07, 0x52, 0xE8, A_,   A_,   A_,   A_,
                                  0x59, 0x8B, 0x0D, A_,   A_,   A_,   A_,   0x8B, 0x81, 0x00, 0x01, 0x00, 0x00};
static_assert(sizeof LookupRoutine / 2 == 55 && sizeof ReleaseRoutine / 2 == 43);

struct TSymbolTargets {
    uint8_t* Lookup;
    uint8_t* Release;
    void* GetDebugHook;
};

// ---- The cache -------------------------------------------------------------------------------------

#pragma pack(push, 4)
struct TCacheEntry {
    int32_t Next;   // chain index, -1 at the end
    uint32_t Hash;
    void* Context;
    uint8_t Kind;
    int32_t Len;
    char* Name;     // a private zero-terminated copy
    int32_t Value;
};
#pragma pack(pop)
static_assert(sizeof(TCacheEntry) == 28);

class TSymbolCache {
public:
    ~TSymbolCache() { Free(); }

    // False when there is no room (nothing changed then).
    bool Create(int32_t Capacity)
    {
        Free();
        return Grow(Capacity);
    }
    bool Find(void* Context, uint8_t Kind, const char* Name, int32_t Len, uint32_t Hash, int32_t& Value) const
    {
        if (!Buckets_) return false;
        for (int32_t I = Buckets_[Hash % BucketCount_]; I != -1; I = Entries_[I].Next) {
            const TCacheEntry& E = Entries_[I];
            if (E.Hash == Hash && E.Context == Context && E.Kind == Kind && E.Len == Len &&
                std::memcmp(E.Name, Name, Len) == 0) {
                Value = E.Value;
                return true;
            }
        }
        return false;
    }
    void Add(void* Context, uint8_t Kind, const char* Name, int32_t Len, uint32_t Hash, int32_t Value)
    {
        if (!Buckets_ || (Count_ == Capacity_ && !Grow(Capacity_ < 16 ? 16 : Capacity_ * 2))) return;
        char* Copy = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, Len + 1));
        if (!Copy) return;
        std::memcpy(Copy, Name, Len);
        Copy[Len] = 0;
        const uint32_t B = Hash % BucketCount_;
        Entries_[Count_] = TCacheEntry{Buckets_[B], Hash, Context, Kind, Len, Copy, Value};
        Buckets_[B] = Count_++;
    }
    bool Holds(const void* Context) const
    {
        for (int32_t I = 0; I < Count_; ++I)
            if (Entries_[I].Context == Context) return true;
        return false;
    }
    // Empties the cache (names freed, buckets reset), keeping its size.
    void Clear()
    {
        for (int32_t I = 0; I < Count_; ++I) HeapFree(GetProcessHeap(), 0, Entries_[I].Name);
        Count_ = 0;
        for (uint32_t I = 0; I < BucketCount_; ++I) Buckets_[I] = -1;
    }
    void Free()
    {
        if (Entries_) Clear();
        HeapFree(GetProcessHeap(), 0, Entries_);
        HeapFree(GetProcessHeap(), 0, Buckets_);
        Entries_ = nullptr;
        Buckets_ = nullptr;
        Count_ = Capacity_ = 0;
        BucketCount_ = 0;
    }
    int32_t Count() const { return Count_; }

private:
    // Capacity entries and Capacity + 1 buckets (odd for the even capacities used), rehashed.
    bool Grow(int32_t Capacity)
    {
        auto* E = static_cast<TCacheEntry*>(HeapAlloc(GetProcessHeap(), 0, sizeof(TCacheEntry) * Capacity));
        auto* B = static_cast<int32_t*>(HeapAlloc(GetProcessHeap(), 0, sizeof(int32_t) * (Capacity + 1)));
        if (!E || !B) {
            HeapFree(GetProcessHeap(), 0, E);
            HeapFree(GetProcessHeap(), 0, B);
            return false;
        }
        const uint32_t Buckets = static_cast<uint32_t>(Capacity) + 1;
        for (uint32_t I = 0; I < Buckets; ++I) B[I] = -1;
        for (int32_t I = 0; I < Count_; ++I) {
            E[I] = Entries_[I];
            const uint32_t K = E[I].Hash % Buckets;
            E[I].Next = B[K];
            B[K] = I;
        }
        HeapFree(GetProcessHeap(), 0, Entries_);
        HeapFree(GetProcessHeap(), 0, Buckets_);
        Entries_ = E;
        Buckets_ = B;
        Capacity_ = Capacity;
        BucketCount_ = Buckets;
        return true;
    }

    TCacheEntry* Entries_ = nullptr;
    int32_t* Buckets_ = nullptr;
    int32_t Count_ = 0, Capacity_ = 0;
    uint32_t BucketCount_ = 0;
};

TSymbolCache Cache;
void* volatile* CurrentContext = nullptr; // the reader's variable (from A+31)
using TLookup = int32_t(__cdecl*)(const char*, int32_t);
TLookup OrgLookup = nullptr;
volatile bool DebugHookActive = false;
bool Installed = false;

bool IsDebugHookName(const char* Name)
{
    return std::strncmp(Name, "@System@", 8) == 0 &&
           (std::strcmp(Name + 8, "_DebugHook") == 0 || std::strcmp(Name + 8, "DebugHook") == 0);
}

bool FindTargets(TFindContext& Ctx, TSymbolTargets& T)
{
    HMODULE Reader = Ctx.Need(Ctx.Module(kReader), kReader);
    if (Reader) {
        T.Lookup = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(Reader, LookupRoutine, 0x10000)), L"symbol look-up");
        T.Release = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(Reader, ReleaseRoutine, 0x10000)), L"symbol release");
    }
    Ctx.Need(Ctx.Module(kWin32Debug), kWin32Debug);
    T.GetDebugHook = Ctx.Need(Ctx.Export(kWin32Debug, kGetDebugHook), L"TWin32Process.GetDebugHook");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TSymbolTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

extern "C" {

// The look-up, in its own form (cdecl). Never lets a C++ exception reach the reader.
int32_t __cdecl CachedSymbolLookup(const char* Name, int32_t Kind)
{
    auto* C = static_cast<uint8_t*>(*CurrentContext);
    if (!C || *reinterpret_cast<int32_t*>(C + 300) == 0 || *reinterpret_cast<int32_t*>(C + 192) == 0) return 0;
    if (!Name) return OrgLookup(Name, Kind);
    if (DebugHookActive && IsDebugHookName(Name)) return 0;
    const int32_t Len = static_cast<int32_t>(std::strlen(Name));
    const uint8_t K = static_cast<uint8_t>(Kind);
    const uint32_t Hash = IdentifierHash(Name) + K + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(C));
    int32_t Value;
    if (Cache.Find(C, K, Name, Len, Hash, Value)) return Value;
    Value = OrgLookup(Name, Kind);
    Cache.Add(C, K, Name, Len, Hash, Value);
    return Value;
}

void __cdecl InvalidateSymbolCache(void* Module)
{
    if (Cache.Holds(Module)) Cache.Clear();
}

// Called instead of mov edx,[eax+0B8] (EAX the module object): every register kept but EDX.
void InvalidateStub();

// The unpatched GetDebugHook with these registers; its EDX:EAX as they come.
uint64_t __cdecl CallOrgGetDebugHook(uint32_t Eax, uint32_t Edx, uint32_t Ecx);

uint64_t __cdecl DebugHookCall(uint32_t Eax, uint32_t Edx, uint32_t Ecx)
{
    uint64_t Result = 0;
    DebugHookActive = true;
    HostTryFinally([&] { Result = CallOrgGetDebugHook(Eax, Edx, Ecx); }, [] { DebugHookActive = false; });
    return Result;
}

// GetDebugHook's replacement: EAX/EDX/ECX passed through, EDX:EAX returned untouched.
void GetDebugHookWrapper();

} // extern "C"

asm(R"(
    .intel_syntax noprefix
    .text
    .balign 16
_InvalidateStub:
    push eax
    push ecx
    push edx
    push eax
    call _InvalidateSymbolCache
    add esp, 4
    pop edx
    pop ecx
    pop eax
    mov edx, [eax+0xB8]
    ret

    .balign 16
_CallOrgGetDebugHook:
    mov eax, [esp+4]
    mov edx, [esp+8]
    mov ecx, [esp+12]
    jmp dword ptr [_OrgGetDebugHookCell]

    .balign 16
_GetDebugHookWrapper:
    push ecx
    push edx
    push eax
    call _DebugHookCall
    add esp, 12
    ret
    .att_syntax prefix
)");

extern "C" void* OrgGetDebugHookCell;
void* OrgGetDebugHookCell = nullptr;

namespace DebuggerCppSymbolOptimization {

void Install()
{
    if (!GetModuleHandleW(kReader)) return; // the reader must be loaded already
    if (!RegisterPatch(kPatchId, L"C++ Debug Symbol Reader optimization", true)) return;
    if (Installed) { // a rerun: the changes are in place and the signatures gone
        SetPatchApplied(kPatchId);
        return;
    }
    TProcessModules Ctx;
    TSymbolTargets T{};
    if (!FindTargets(Ctx, T)) return;
    if (!Cache.Create(10000)) return;

    TPatchWrites W;
    void* Lookup = W.Trampoline(T.Lookup, ProcPtr(&CachedSymbolLookup));
    static const uint8_t kNop = 0x90; // after the 5-byte call, over the rest of the 6-byte load
    W.RelCall(T.Release + 14, ProcPtr(&InvalidateStub));
    W.Bytes(T.Release + 19, &kNop, 1);
    void* Hook = W.Trampoline(T.GetDebugHook, ProcPtr(&GetDebugHookWrapper));
    std::memcpy(&CurrentContext, T.Lookup + 31, sizeof CurrentContext);
    OrgLookup = reinterpret_cast<TLookup>(Lookup);
    OrgGetDebugHookCell = Hook;
    Installed = CommitPatch(kPatchId, W);
    if (!Installed) Cache.Free();
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddCppInstaller(&Install); }
void Finalize() { Cache.Free(); }

// For tests: the number of cached look-ups.
int CachedCount() { return Cache.Count(); }

} // namespace DebuggerCppSymbolOptimization
