// coreide140.bpl: TDebuggerMgr's event log. Each change of the log list (its OnChange, a method at
// TStringList offset 52) calls LogStringListChanged, which refreshes the log view by reading every
// line, as the IDE does before patching.
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/RtlImports.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cstdint>

STANDIN_COUNTER(LogRefreshes)
STANDIN_COUNTER(LogLinesRead)

namespace {

struct TDebuggerMgrObj {
    const void* ClassRef;
    void* LogList; // TStringList
};

volatile LONG LastRefreshLines = -1;

} // namespace

// "@Debuggermgr@TDebuggerMgr@LogStringListChanged$qqrp14System@TObject"
extern "C" HOST_REGISTER void Debuggermgr_TDebuggerMgr_LogStringListChanged(void* Self, void* Sender)
{
    auto* Mgr = static_cast<TDebuggerMgrObj*>(Self);
    const int Count = Rtl_TStringList_GetCount(Mgr->LogList);
    for (int I = 0; I < Count; ++I) {
        wchar_t* Line = nullptr;
        Rtl_TStringList_Get(Mgr->LogList, I, &Line);
        Rtl_UStrClr(&Line);
        StandInCount(LogLinesRead);
    }
    LastRefreshLines = Count;
    StandInCount(LogRefreshes);
}

extern "C" {

__declspec(dllexport) void* StandInCreateDebuggerMgr()
{
    auto* Mgr = new TDebuggerMgrObj{nullptr, Rtl_TStringList_Create(RtlClass::TStringList(), 1)};
    auto* List = static_cast<TStringListRec*>(Mgr->LogList);
    List->OnChange[0] = reinterpret_cast<void*>(&Debuggermgr_TDebuggerMgr_LogStringListChanged);
    List->OnChange[1] = Mgr;
    return Mgr;
}

__declspec(dllexport) void StandInFreeDebuggerMgr(void* Self)
{
    auto* Mgr = static_cast<TDebuggerMgrObj*>(Self);
    static_cast<TStringListRec*>(Mgr->LogList)->OnChange[0] = nullptr;
    Rtl_TStringList_Destroy(Mgr->LogList, 1);
    delete Mgr;
}

__declspec(dllexport) void StandInLogLine(void* Self, const wchar_t* Line)
{
    wchar_t* S = nullptr; // a host string: the list keeps a reference to it
    Rtl_UStrFromPWCharLen(&S, Line, lstrlenW(Line));
    Rtl_TStringList_Add(static_cast<TDebuggerMgrObj*>(Self)->LogList, S);
    Rtl_UStrClr(&S);
}

__declspec(dllexport) void StandInClearLog(void* Self) { Rtl_TStringList_Clear(static_cast<TDebuggerMgrObj*>(Self)->LogList); }

// The manager's own notification with a sender that is not a string list (a plain object).
__declspec(dllexport) void StandInNotifyFromObject(void* Self)
{
    void* Sender = Rtl_TObject_Create(RtlClass::TObject(), 1);
    // Through the routine's entry (never inlined), as the host's call reaches it.
    HOST_REGISTER void (*volatile Changed)(void*, void*) = &Debuggermgr_TDebuggerMgr_LogStringListChanged;
    Changed(Self, Sender);
    Rtl_TObject_Free(Sender);
}

__declspec(dllexport) LONG StandInLastRefreshLines() { return LastRefreshLines; }

} // extern "C"
