// "IDE.Parser.ElisionLock": a module being closed on the main thread is destroyed with the
// background parser stopped and locked, so a parse cannot go on reading the module's data while it
// is torn down. TCodeIDocModule.NotifyDestroyed runs through a trampoline between CancelAndLock and
// Unlock; on other threads (and when the IDE has no parser) it runs as before.
#include "patches/ide/BackgroundParserUtils.h"
#include "patches/ide/ParserPatches.h"

#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "delphi/ParserHost.h"
#include "delphi/RtlThreads.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

namespace {

const wchar_t kPatchId[] = L"IDE.Parser.ElisionLock";

struct TElisionTargets {
    BackgroundParserUtils::TParserTargets Parser;
    void* NotifyDestroyed;
    const DWORD* MainThreadID;
};

bool FindTargets(TFindContext& Ctx, TElisionTargets& T)
{
    BackgroundParserUtils::FindParserTargets(Ctx, T.Parser);
    T.NotifyDestroyed = Ctx.Need(Ctx.Export(parserhost::kCoreIde, parserhost::kNotifyDestroyed),
                                 L"TCodeIDocModule.NotifyDestroyed");
    T.MainThreadID = Ctx.Need(static_cast<const DWORD*>(BackgroundParserUtils::DataExport(
                                  Ctx, rtlthreads::kRtl, rtlthreads::kMainThreadID)),
                              L"System.MainThreadID");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TElisionTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

void* OrgNotifyDestroyed = nullptr;
const DWORD* MainThreadID = nullptr;

void CallOrg(void* Self, void* Intf1, void* Intf2)
{
    HostCall<void(void*, void*, void*)>(OrgNotifyDestroyed, Self, Intf1, Intf2);
}

void LockedNotifyDestroyed(void* Self, void* Intf1, void* Intf2)
{
    if (GetCurrentThreadId() != *MainThreadID) {
        CallOrg(Self, Intf1, Intf2);
        return;
    }
    void* Locked = BackgroundParserUtils::CancelAndLock();
    HostTryFinally([&] { CallOrg(Self, Intf1, Intf2); }, [&] { BackgroundParserUtils::Unlock(Locked); });
}

} // namespace

namespace ElisionDestroyedLockFix {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Cancels the background parser when closing a module")) return;
    TProcessModules Ctx;
    TElisionTargets T{};
    if (!FindTargets(Ctx, T)) return;
    MainThreadID = T.MainThreadID;
    TPatchWrites W;
    // Set before the commit: the first call can come as soon as the jump is in place.
    OrgNotifyDestroyed = W.Trampoline(T.NotifyDestroyed, RegisterEntry<&LockedNotifyDestroyed>());
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() {}

} // namespace ElisionDestroyedLockFix
