// "IDE.Editor.UndoSpeed": undoing a change of n lines makes one call of the editor kernel's range
// routine instead of n calls of its per-line routine.
//
// In the undo loop of boreditu.dll the per-line call is pointed at a stub and the loop's backward
// jump is replaced by two NOPs, so the body runs once; the stub hands the whole range to
// UndoRangeNotify. The host's own "Last < First" test before the loop is left as it is.
#include "patches/ide/EditorPatches.h"

#include "delphi/HostCall.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {

const wchar_t kPatchId[] = L"IDE.Editor.UndoSpeed";

// push ebx/esi/edi/ebp; add esp,-16; store ECX, EDX, EAX; mov eax,[esp]; mov eax,[eax]; mov ebx,eax;
// mov edx,[eax+0C]; add edx,imm32; mov [esp+0C],edx
const int16_t UndoRangeRoutine[] = {0x53, 0x56, 0x57, 0x55, 0x83, 0xC4, 0xF0, 0x89, 0x4C, 0x24, 0x08, 0x89, 0x54,
                                    0x24, 0x04, 0x89, 0x04, 0x24, 0x8B, 0x04, 0x24, 0x8B, 0x00, 0x8B, 0xD8, 0x8B,
                                    0x50, 0x0C, 0x81, 0xC2, SigAny, SigAny, SigAny, SigAny, 0x89, 0x54, 0x24, 0x0C};
// push ebx/esi/edi; mov ebx,eax; push ebp; add esp,-12; cmp byte [ebx+86??],0; mov esi,edx; je rel32
const int16_t UndoLoopRoutine[] = {0x53, 0x56, 0x57, 0x8B, 0xD8, 0x55, 0x83, 0xC4, 0xF4, 0x80, 0xBB, SigAny,
                                   0x86, 0x00, 0x00, 0x00, 0x8B, 0xF2, 0x0F, 0x84, SigAny, 0x00, 0x00, 0x00};
// mov word [esp+4],1; cmp edi,esi; jl +18; mov [esp+6],esi; lea edx,[esp+4]; lea eax,[ebx+disp32];
// call per-line; inc esi; cmp edi,esi; jge -18
const int16_t UndoLoopSite[] = {0x66, 0xC7, 0x44, 0x24, 0x04, 0x01, 0x00, 0x3B, 0xFE, 0x7C, 0x18, 0x89,
                                0x74, 0x24, 0x06, 0x8D, 0x54, 0x24, 0x04, 0x8D, 0x83, SigAny, SigAny, 0x00,
                                0x00, 0xE8, SigAny, SigAny, SigAny, SigAny, 0x46, 0x3B, 0xFE, 0x7D, 0xE8};
static_assert(sizeof UndoRangeRoutine / 2 == 38 && sizeof UndoLoopRoutine / 2 == 24 && sizeof UndoLoopSite / 2 == 35);

void* OrgUndoItem = nullptr;  // per-line routine: (Target, Item) in EAX, EDX
void* UndoRange = nullptr;    // range routine: (Target, First, End) in EAX, EDX, ECX

} // namespace

extern "C" {

void __cdecl UndoRangeNotify(void* Target, void* Item, int First, int Last)
{
    if (First == Last)
        HostCall<void(void*, void*)>(OrgUndoItem, Target, Item); // the item already holds First
    else
        HostCall<void(void*, int, int)>(UndoRange, Target, First, Last + 1);
}

// Entered from the loop's call site: EAX = target, EDX = item, ESI = index (First on the single
// pass), EDI = Last. ESI, EDI and EBX survive, as the host's loop needs them.
void UndoRangeStub();
}

asm(R"(
    .intel_syntax noprefix
    .text
    .balign 16
_UndoRangeStub:
    push edi
    push esi
    push edx
    push eax
    call _UndoRangeNotify
    add esp, 16
    ret
    .att_syntax prefix
)");

namespace {

struct TUndoTargets {
    void* Range;
    uint8_t* Site; // match of UndoLoopSite
};

// Reads only: the range routine and the loop's call site.
bool FindTargets(TFindContext& Ctx, TUndoTargets& T)
{
    HMODULE Editor = Ctx.Need(Ctx.Module(L"boreditu.dll"), L"boreditu.dll");
    if (!Editor) return false;
    T.Range = Ctx.Need(FindMethodPtr(Editor, UndoRangeRoutine, 0x20000), L"undo range routine");
    void* Loop = Ctx.Need(FindMethodPtr(Editor, UndoLoopRoutine, 0x20000), L"undo loop routine");
    if (Loop) T.Site = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(Loop, UndoLoopSite, 256)), L"undo loop call");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TUndoTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

namespace EditKernelUndoSpeed {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Improves the speed of a large undo operation")) return;
    TProcessModules Ctx;
    TUndoTargets T{};
    if (!FindTargets(Ctx, T)) return;

    UndoRange = T.Range;
    OrgUndoItem = GetCallTargetAddress(T.Site + 25);
    TPatchWrites W;
    W.CallOperand(T.Site + 26, ProcPtr(&UndoRangeStub));
    static const uint8_t kNops[2] = {0x90, 0x90}; // over jge: the loop body runs once
    W.Bytes(T.Site + 33, kNops, sizeof kNops);
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() {}

} // namespace EditKernelUndoSpeed
