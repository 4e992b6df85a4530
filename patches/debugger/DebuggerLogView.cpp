// "Debugger.LogViewSpeed": every line the debugger adds to its event log makes the log view read the
// whole log again. The first change notification from the log list is intercepted: the list's
// change handler becomes ThrottledLogChange, which lets the view refresh at most once per 75 ms
// (from a timer tick) while lines arrive, and at once when the log is cleared.
#include "patches/debugger/DebuggerPatches.h"

#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/RtlImports.h"
#include "delphi/VclTimer.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"
#include "registry/UnitTable.h"

#include <windows.h>

namespace {

const wchar_t kPatchId[] = L"Debugger.LogViewSpeed";
const wchar_t kCore[] = L"coreide140.bpl";
const wchar_t kVcl[] = L"vcl140.bpl";
const char kLogChanged[] = "@Debuggermgr@TDebuggerMgr@LogStringListChanged$qqrp14System@TObject";

struct TLogViewTargets {
    void* LogChanged;
    const void* TimerClass;
    void *Create, *Destroy, *SetEnabled, *SetInterval, *SetOnTimer;
};

TLogViewTargets Host{};
TRedirectCode Record{};
bool Redirected = false;    // the entry jump is in place
void* Timer = nullptr;
bool Pending = false;
void* LogList = nullptr;    // the list whose handler was replaced
TMethod LogHandler{};       // its own handler

void EnableTimer(bool On) { HostCall<void(void*, bool)>(Host.SetEnabled, Timer, On); }

void CallLogHandler(void* Sender) { HostCall<void(void*, void*)>(LogHandler.Code, LogHandler.Data, Sender); }

// The list's change handler (a method; Data unused).
void ThrottledLogChange(void* Data, void* Sender)
{
    if (Rtl_TStringList_GetCount(Sender) > 0) {
        Pending = true;
        EnableTimer(true);
    } else {
        Pending = false;
        EnableTimer(false);
        CallLogHandler(Sender);
    }
}

// The timer's tick (a method; Data unused).
void FlushLogChange(void* Data, void* Sender)
{
    if (!Pending) return;
    Pending = false;
    EnableTimer(false);
    CallLogHandler(LogList);
}

// TDebuggerMgr.LogStringListChanged(Self, Sender), entered through the entry jump.
void InterceptLogChanged(void* Self, void* Sender)
{
    CodeRestore(Record);
    Redirected = false;
    const bool IsStringList = Sender && Rtl_TObject_InheritsFrom(*static_cast<void* const*>(Sender), RtlClass::TStringList());
    if (!IsStringList) {
        // Not the log list: the host's own handling, then wait for the list again.
        HostCall<void(void*, void*)>(Host.LogChanged, Self, Sender);
        Redirected = RehookFunction(RegisterEntry<&InterceptLogChanged>(), Record);
        return;
    }
    auto* List = static_cast<TStringListRec*>(Sender);
    LogList = Sender;
    LogHandler = TMethod{List->OnChange[0], List->OnChange[1]};
    List->OnChange[0] = RegisterEntry<&ThrottledLogChange>();
    List->OnChange[1] = nullptr;
    ThrottledLogChange(nullptr, Sender);
}

bool FindTargets(TFindContext& Ctx, TLogViewTargets& T)
{
    Ctx.Need(Ctx.Module(kCore), kCore);
    HMODULE Vcl = Ctx.Need(Ctx.Module(kVcl), kVcl);
    T.LogChanged = Ctx.Need(Ctx.Export(kCore, kLogChanged), L"TDebuggerMgr.LogStringListChanged");
    // A class reference is data: taken as exported, never followed like code.
    if (Vcl) T.TimerClass = Ctx.Need(reinterpret_cast<void*>(GetProcAddress(Vcl, vcltimer::ClassRef)), L"TTimer");
    T.Create = Ctx.Need(Ctx.Export(kVcl, vcltimer::Create), L"TTimer.Create");
    T.Destroy = Ctx.Need(Ctx.Export(kVcl, vcltimer::Destroy), L"TTimer.Destroy");
    T.SetEnabled = Ctx.Need(Ctx.Export(kVcl, vcltimer::SetEnabled), L"TTimer.SetEnabled");
    T.SetInterval = Ctx.Need(Ctx.Export(kVcl, vcltimer::SetInterval), L"TTimer.SetInterval");
    T.SetOnTimer = Ctx.Need(Ctx.Export(kVcl, vcltimer::SetOnTimer), L"TTimer.SetOnTimer");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TLogViewTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

void FreeTimer()
{
    if (Timer) HostDestroy(Host.Destroy, Timer);
    Timer = nullptr;
}

} // namespace

namespace DebuggerLogView {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Improved LogView speed")) return;
    TProcessModules Ctx;
    TLogViewTargets T{};
    if (!FindTargets(Ctx, T)) return;
    Host = T;
    TPatchWrites W;
    W.EntryJump(T.LogChanged, RegisterEntry<&InterceptLogChanged>(), &Record);
    Timer = HostConstruct<void*>(T.Create, T.TimerClass, nullptr);
    HostCall<void(void*, uint32_t)>(T.SetInterval, Timer, 75u);
    EnableTimer(false);
    HostCall<void(void*, TMethod)>(T.SetOnTimer, Timer, TMethod{RegisterEntry<&FlushLogChange>(), nullptr});
    Redirected = CommitPatch(kPatchId, W);
    if (!Redirected) FreeTimer();
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }

void Finalize()
{
    if (Redirected) CodeRestore(Record);
    Redirected = false;
    Record = TRedirectCode{};
    if (ProcessEnding()) return; // the host's packages may be gone already: no calls into them
    if (LogList && static_cast<TStringListRec*>(LogList)->OnChange[0] == RegisterEntry<&ThrottledLogChange>()) {
        static_cast<TStringListRec*>(LogList)->OnChange[0] = LogHandler.Code;
        static_cast<TStringListRec*>(LogList)->OnChange[1] = LogHandler.Data;
    }
    LogList = nullptr;
    Pending = false;
    FreeTimer();
}

} // namespace DebuggerLogView
