// coreide140.bpl: TCodeIDocModule.NotifyDestroyed as the IDE has it before patching. It destroys
// the module's parse data and takes the module off the parser's list, but does not stop a parse
// that is already reading it: that parse goes on reading destroyed data (StandInUseAfterDestroy).
#include "standin/coreide140/ParseThread.h"

#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "standin/kit/HostRaise.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cwchar>

STANDIN_COUNTER(NotifyDestroyedCalls)

namespace {
volatile LONG RaiseInNotifyDestroyed = 0;
volatile LONG LockHeldInNotify = -1; // the parser's lock depth seen by the last call (-1: no parser)
}

extern "C" {

HOST_REGISTER void DocNotifyDestroyedImpl(TDocModuleObj* Self, void*, void*)
{
    StandInCount(NotifyDestroyedCalls);
    TParseThreadObj* P = ParserthreadParseThread;
    LockHeldInNotify = P && P->LockOwner == GetCurrentThreadId() ? P->LockCount : (P ? 0 : -1);
    InterlockedExchange(&Self->Destroyed, 1);
    if (P && P->Module == Self) P->Module = nullptr;
    Sleep(30); // the rest of the teardown, while a running parse may still read the module
    if (RaiseInNotifyDestroyed) StandInRaise(RtlClass::Exception(), L"Module teardown failed");
}

__declspec(dllexport) void* StandInNewDocModule() { return new TDocModuleObj{nullptr, 0}; }
__declspec(dllexport) void StandInFreeDocModule(void* M) { delete static_cast<TDocModuleObj*>(M); }
__declspec(dllexport) void StandInSetNotifyDestroyedRaises(int On) { RaiseInNotifyDestroyed = On; }
// The parser's lock depth held by the calling thread during the last NotifyDestroyed.
__declspec(dllexport) int StandInLockHeldInNotify() { return LockHeldInNotify; }

} // extern "C"
