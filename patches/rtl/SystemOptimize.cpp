// "RTL.SystemOptimization": see SystemOptimize.h.
#include "patches/rtl/SystemOptimize.h"

#include "delphi/ClassTable.h"
#include "delphi/HostSeh.h"
#include "delphi/RtlSystem.h"
#include "engine/PatchWrites.h"
#include "patches/rtl/HostResult.h"
#include "registry/PatchRegistry.h"

#include <cstdlib>
#include <cwchar>

namespace {

const wchar_t kPatchId[] = L"RTL.SystemOptimization";

// One cached string: the head entries live in the module's node, further ones of the same slot
// are linked in right after the head.
struct TSlotEntry {
    uint32_t Id;
    TSlotEntry* Next;
    wchar_t* Text; // UnicodeString, counted once by the entry
};
static_assert(sizeof(TSlotEntry) == 12);

constexpr int kSlots = 512;
constexpr int kBuckets = 256;
// A head that holds nothing yet. Cached identifiers are below 65536, so none is ever this one
// (a zero-filled head would otherwise answer identifier 0 with an empty text).
constexpr uint32_t kFreeSlot = 0xFFFFFFFF;

struct TModuleNode {
    HINSTANCE Module;
    HINSTANCE ResModule; // FindResourceHInstance(Module): language resource modules are honoured
    TModuleNode* Next;
    TSlotEntry Slots[kSlots];
};
static_assert(sizeof(TModuleNode) == 6156);

SystemOptimize::TSystemTargets Targets;
CRITICAL_SECTION CacheLock; // made once, lives for the process (the redirect stays)
bool LockMade = false;
TModuleNode* Buckets[kBuckets];
bool UnloadProcAdded = false;

int BucketOf(HINSTANCE M) { return int((uintptr_t(M) >> 16) & 0xFF); }
int SlotOf(uint32_t Id) { return int((Id + (Id >> 6)) % kSlots); }

TModuleNode* NodeOf(HINSTANCE Module, bool Create)
{
    TModuleNode*& Head = Buckets[BucketOf(Module)];
    for (TModuleNode* N = Head; N; N = N->Next)
        if (N->Module == Module) return N;
    if (!Create) return nullptr;
    auto* N = static_cast<TModuleNode*>(std::calloc(1, sizeof(TModuleNode)));
    if (!N) return nullptr;
    N->Module = Module;
    N->ResModule = HostCall<HINSTANCE(HINSTANCE)>(Targets.FindResourceHInstance, Module);
    for (TSlotEntry& S : N->Slots) S.Id = kFreeSlot;
    N->Next = Head;
    Head = N;
    return N;
}

// Under the lock: the cached text, or the string loaded once and kept.
void LookUp(HINSTANCE Module, uint32_t Id, wchar_t** Result)
{
    TModuleNode* N = NodeOf(Module, true);
    if (N) {
        TSlotEntry& Head = N->Slots[SlotOf(Id)];
        for (TSlotEntry* E = &Head; E; E = E->Next)
            if (E->Id == Id) {
                hostresult::Assign(Result, E->Text);
                return;
            }
    }
    wchar_t Buffer[4096];
    const HINSTANCE Res = N ? N->ResModule : HostCall<HINSTANCE(HINSTANCE)>(Targets.FindResourceHInstance, Module);
    const int Got = LoadStringW(Res, Id, Buffer, 4096);
    wchar_t* Text = nullptr;
    hostresult::Copy(&Text, Buffer, Got > 0 ? Got : 0); // a failed load is cached as empty text
    TSlotEntry* Target = nullptr;
    if (N) {
        TSlotEntry& Head = N->Slots[SlotOf(Id)];
        if (Head.Id == kFreeSlot) {
            Target = &Head;
        } else if ((Target = static_cast<TSlotEntry*>(std::calloc(1, sizeof(TSlotEntry))))) {
            Target->Next = Head.Next;
            Head.Next = Target;
        }
    }
    if (!Target) { // no memory for the cache: answer uncached
        hostresult::Store(Result, Text);
        return;
    }
    Target->Id = Id;
    Target->Text = Text;
    hostresult::Assign(Result, Text);
}

void ReleaseNode(TModuleNode* N)
{
    for (TSlotEntry& Head : N->Slots) {
        for (TSlotEntry* E = Head.Next; E;) {
            TSlotEntry* Next = E->Next;
            Rtl_UStrClr(&E->Text);
            std::free(E);
            E = Next;
        }
        Rtl_UStrClr(&Head.Text);
    }
    std::free(N);
}

bool FoldedEqual(unsigned A, unsigned B)
{
    // ASCII letters without regard to case; every other character only as itself
    if (A - 'A' < 26) A |= 0x20;
    if (B - 'A' < 26) B |= 0x20;
    return A == B;
}

void Find(TFindContext& Ctx)
{
    SystemOptimize::TSystemTargets T;
    SystemOptimize::FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

namespace SystemOptimize {

bool FindTargets(TFindContext& Ctx, TSystemTargets& T)
{
    using namespace rtlsystem;
    T.LoadResString = Ctx.Need(Ctx.Export(kRtl, kLoadResString), L"System.LoadResString");
    T.ClassNameIs = Ctx.Need(Ctx.Export(kRtl, kClassNameIs), L"System.TObject.ClassNameIs");
    T.FindResourceHInstance = Ctx.Need(Ctx.Export(kRtl, kFindResourceHInstance), L"System.FindResourceHInstance");
    T.AddModuleUnloadProc = Ctx.Need(Ctx.Export(kRtl, kAddModuleUnloadProc), L"System.AddModuleUnloadProc");
    T.RemoveModuleUnloadProc = Ctx.Need(Ctx.Export(kRtl, kRemoveModuleUnloadProc), L"System.RemoveModuleUnloadProc");
    T.CompareLocale = Ctx.Need(static_cast<const LCID*>(Ctx.Data(kRtl, kUTF8CompareLocale)), L"System.UTF8CompareLocale");
    return Ctx.Complete();
}

HOST_REGISTER void CachedLoadResString(const TResStringRec* Rec, wchar_t** Result)
{
    if (!Rec) return;
    const uint32_t Id = uint32_t(Rec->Identifier);
    if (Id >= 65536) { // the address of the text itself: nothing to cache
        const auto* P = reinterpret_cast<const wchar_t*>(uintptr_t(Id));
        hostresult::Copy(Result, P, int(std::wcslen(P)));
        return;
    }
    const HINSTANCE Module = static_cast<HINSTANCE>(*Rec->Module);
    EnterCriticalSection(&CacheLock);
    THostException E;
    const bool Done = HostTryExcept([&] { LookUp(Module, Id, Result); }, &E);
    LeaveCriticalSection(&CacheLock);
    if (!Done) E.Reraise();
}

HOST_REGISTER void ResStringModuleUnload(uintptr_t Module)
{
    EnterCriticalSection(&CacheLock);
    TModuleNode** Link = &Buckets[BucketOf(reinterpret_cast<HINSTANCE>(Module))];
    while (*Link && (*Link)->Module != reinterpret_cast<HINSTANCE>(Module)) Link = &(*Link)->Next;
    if (TModuleNode* N = *Link) {
        *Link = N->Next;
        ReleaseNode(N);
    }
    LeaveCriticalSection(&CacheLock);
}

HOST_REGISTER bool FastClassNameIs(const void* Class, const wchar_t* Name)
{
    const std::string_view Own = ClassView(Class).Name();
    const int NameLen = hostresult::Len(Name);
    const size_t OwnLen = Own.size();
    int I = 0;
    for (; I < NameLen && size_t(I) < OwnLen; ++I) {
        const unsigned A = uint8_t(Own[size_t(I)]), B = Name[I];
        if (A > 127 || B > 127) break;
        if (!FoldedEqual(A, B)) return false;
    }
    if (I == NameLen) return size_t(I) == OwnLen;
    if (Name[I] <= 127) return false;
    // Not ASCII: the run-time library's comparison of the whole name, without a heap copy (a class
    // name has at most 255 UTF-8 bytes, so at most 255 UTF-16 units)
    wchar_t Wide[256];
    const int WideLen = MultiByteToWideChar(CP_UTF8, 0, Own.data(), int(OwnLen), Wide, 256);
    return CompareStringW(*Targets.CompareLocale, NORM_IGNORECASE, Wide, WideLen, Name, NameLen) == CSTR_EQUAL;
}

void Install()
{
    if (!RegisterPatch(kPatchId, L"System unit optimizations")) return;
    TProcessModules Ctx;
    TSystemTargets T;
    if (!FindTargets(Ctx, T)) return;
    if (!LockMade) {
        InitializeCriticalSectionAndSpinCount(&CacheLock, 4000);
        LockMade = true;
    }
    Targets = T; // before the jumps: the replacements may run as soon as they are written
    TPatchWrites W;
    W.EntryJump(T.LoadResString, reinterpret_cast<const void*>(&CachedLoadResString));
    W.EntryJump(T.ClassNameIs, reinterpret_cast<const void*>(&FastClassNameIs));
    if (!CommitPatch(kPatchId, W)) return;
    HostCall<void(rtlsystem::TModuleUnloadProc)>(T.AddModuleUnloadProc, &ResStringModuleUnload);
    UnloadProcAdded = true;
}

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }

void Finalize()
{
    if (!UnloadProcAdded) return;
    HostCall<void(rtlsystem::TModuleUnloadProc)>(Targets.RemoveModuleUnloadProc, &ResStringModuleUnload);
    UnloadProcAdded = false;
}

} // namespace SystemOptimize
