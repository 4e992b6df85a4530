// "IDE.FileRemovalSwitchTextToFormFix": switching a module from its text view to its form, the
// host's SwapSourceFormView frees the list of the text view's temporary files (TObject.Free at
// X+95) without running its nested clean-up step, so the files stay on disk. That call goes to
// CleanupThenFree, which runs the step the host's way and then frees the list, also when the step
// raises. Not restored.
#include "patches/ide/IdeCommandPatches.h"

#include "delphi/HostCall.h"
#include "delphi/IdeForms.h"
#include "delphi/SehFrames.h"
#include "engine/Hooking.h"
#include "engine/Signatures.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdint>

namespace {

const wchar_t kPatchId[] = L"IDE.FileRemovalSwitchTextToFormFix";

// The nested routine of SwapSourceFormView from its clean-up call (X+4) to the free (X+95); its
// frame argument is [ebp+8], the list its parent's [ebp-4].
const int16_t SwapViewSite[] = {
    0x8B, 0x45, 0x08, 0x50, 0xE8, -1,   -1,   -1,   -1,   0x59, 0x8B, 0x45, 0x08, 0x8B, 0x40, 0xFC, 0x80,
    0x78, -1,   0x00, 0x75, 0x33, 0x8B, 0x43, -1,   0x8B, 0x10, 0xFF, 0x52, 0x1C, 0x8B, 0x45, 0x08, 0x8B,
    0x40, 0xFC, 0xE8, -1,   -1,   -1,   -1,   0x8B, 0xD8, 0x4B, 0x85, 0xDB, 0x7C, 0x19, 0x43, 0x33, 0xF6,
    0x8B, 0x45, 0x08, 0x8B, 0x40, 0xFC, 0x8B, 0xD6, 0xE8, -1,   -1,   -1,   -1,   0xE8, -1,   -1,   -1,
    -1,   0x46, 0x4B, 0x75, 0xEA, 0x8B, 0x45, 0x08, 0x8B, 0x40, 0xFC, 0x8B, 0x10, 0xFF, 0x92, -1,   -1,
    0x00, 0x00, 0xEB, 0x13, 0x8B, 0x45, 0x08, 0x8B, 0x40, 0xFC, 0xE8, -1,   -1,   -1,   -1};
static_assert(sizeof SwapViewSite / 2 == 100);
constexpr int kSearchBack = 768;
constexpr int kCleanupCall = 4, kFreeCall = 95;

struct TTargets {
    uint8_t* Site;        // X
    void* NestedStep;     // the target of the call at X+4
    void* Free;           // the code the call at X+95 reaches
};

bool FindTargets(TFindContext& Ctx, TTargets& T)
{
    using namespace ideforms;
    Ctx.Need(Ctx.Module(kDelphiCore), L"delphicoreide140.bpl");
    auto* Swap = static_cast<uint8_t*>(
        Ctx.Need(Ctx.Export(kDelphiCore, kSwapSourceFormView), L"TPascalCodeMgrModHandler.SwapSourceFormView"));
    if (!Swap) return false;
    T.Site = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(Swap - kSearchBack, SwapViewSite, kSearchBack)), L"SwapViewSite");
    if (!T.Site) return false;
    T.NestedStep = RelCallTarget(T.Site + kCleanupCall);
    T.Free = RelCallTarget(T.Site + kFreeCall);
    return Ctx.Complete();
}

// The call at X+95 must reach the run-time library's TObject.Free (through the module's import
// thunk, which only a loaded module has bound).
bool CheckFree(TFindContext& Ctx, const TTargets& T)
{
    void* RtlFree = Ctx.Export(L"rtl140.bpl", "@System@TObject@Free$qqrv");
    return Ctx.Need(RtlFree && GetActualAddr(T.Free) == RtlFree, L"TObject.Free at X+95");
}

void Find(TFindContext& Ctx)
{
    TTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

void* NestedStep = nullptr; // read by CleanupThenFree once the call reaches it
void* FreeProc = nullptr;

// The nested step called the host's way: EAX = the frame, the frame pushed, the caller pops it.
extern "C" void __cdecl FileRemoval_CallNestedStep(void* Step, uint32_t Frame);
asm(".intel_syntax noprefix\n.text\n.balign 16\n_FileRemoval_CallNestedStep:\n"
    "    mov ecx, [esp+4]\n"
    "    mov eax, [esp+8]\n"
    "    push eax\n"
    "    call ecx\n"
    "    pop ecx\n"
    "    ret\n.att_syntax prefix\n");

// CleanupThenFree's body (EAX = the object, EDX = the host routine's frame argument).
void CleanupThenFreeBody(void* Obj, uint32_t Frame)
{
    HostTryFinally([&] { FileRemoval_CallNestedStep(NestedStep, Frame); },
                   [&] { HostCall<void(void*)>(FreeProc, Obj); });
}

// The entry the call at X+95 reaches, inside the host's nested routine: its frame argument is
// [ebp+8] there; EAX (the object) passes on untouched.
extern "C" {
void* FileRemoval_Body = nullptr;
void FileRemoval_CleanupThenFree();
}
asm(".intel_syntax noprefix\n.text\n.balign 16\n_FileRemoval_CleanupThenFree:\n"
    "    mov edx, [ebp+8]\n"
    "    jmp dword ptr [_FileRemoval_Body]\n.att_syntax prefix\n");

} // namespace

namespace FileRemovalWhenSwitchTextToFormFix {

void Install()
{
    if (!RegisterPatch(kPatchId, L"FileRemovalSwitchTextToFormFix")) return;
    TProcessModules Ctx;
    TTargets T{};
    if (!FindTargets(Ctx, T) || !CheckFree(Ctx, T)) return;
    NestedStep = T.NestedStep;
    FreeProc = T.Free;
    FileRemoval_Body = RegisterEntry<&CleanupThenFreeBody>();
    TPatchWrites W;
    if (!W.CallTarget(T.Site + kFreeCall, ProcPtr(&FileRemoval_CleanupThenFree))) return;
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() {}

} // namespace FileRemovalWhenSwitchTextToFormFix
