// "IDE.Editor.DisableUndoProtect": while a command runs on a buffer whose undo is disabled, the
// kernel's automatic changes are stopped (0x20 and 0x200 set, 0x40 clear); afterwards the bits this
// changed are put back, also when the command raises.
#include "patches/ide/EditorKernelHost.h"
#include "patches/ide/EditorPatches.h"

#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"

namespace {

using namespace editorkernel;

const wchar_t kPatchId[] = L"IDE.Editor.DisableUndoProtect";
void* OrgEkEval = nullptr;

uint16_t GuardedEkEval(void* View, void* Cmd, uint32_t UndoGroup)
{
    const uint32_t Saved = ReadFlags(View);
    const bool UndoOff = Saved & kUndoDisabled;
    if (UndoOff) WriteFlags(View, (Saved | kNoTrailingBlanks | kUndoDisabledRun) & ~kKeepTrailingBlanks);
    uint16_t Result = 0;
    HostTryFinally([&] { Result = HostCall<uint16_t(void*, void*, uint32_t)>(OrgEkEval, View, Cmd, UndoGroup); },
                   [&] {
                       if (!UndoOff) return;
                       RestoreBlankBits(View, Saved);
                       if (!(Saved & kUndoDisabledRun)) WriteFlags(View, ReadFlags(View) & ~kUndoDisabledRun);
                   });
    return Result;
}

void* FindEkEval(TFindContext& Ctx) { return Ctx.Need(Ctx.Export(kCoreIde, kEkEval), L"Edkrnl.EkEval"); }
void Find(TFindContext& Ctx) { FindEkEval(Ctx); }
const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

namespace EditorDisableUndoProtect {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Protects the editor kernel from making auto changes when undo is disabled")) return;
    TProcessModules Ctx;
    void* EkEval = FindEkEval(Ctx);
    if (!EkEval) return;
    TPatchWrites W;
    // Start bytes the engine cannot take over refuse the transaction: nothing written.
    OrgEkEval = W.Trampoline(EkEval, RegisterEntry<&GuardedEkEval>());
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() {}

} // namespace EditorDisableUndoProtect
