// THandleObject of the stand-in run-time library (delphi/RtlThreads.h): a wrapped wait handle,
// waited on plainly or COM-aware.
#include "Rtl.h"

#include "delphi/RtlThreads.h"
#include "standin/kit/StandIn.h"

#include <objbase.h>
#include <windows.h>

using namespace rtl;
using rtlthreads::THandleObjectRec;

// Creates, waits on and destroys an object that wraps a wait handle. The flag stored at creation
// decides whether a wait goes through COM or straight to Windows, and both ways report through the
// same wr codes, with LastError set on failure. InitSyncObjClasses puts the destructor into the
// class table, so virtual destruction and the exported destructor run the same code.
STANDIN_COUNTER(HandleObjectWaits)

namespace {

HOST_REGISTER void HandleObject_Destroy(void* Self, uint32_t Outermost)
{
    BeginDestroy(Self, Outermost);
    auto* H = static_cast<THandleObjectRec*>(Self);
    // An object without a handle is allowed; the field is cleared so that no closed handle stays
    // in it.
    if (H->Handle) CloseHandle(H->Handle);
    H->Handle = nullptr;
    EndDestroy(Self, Outermost);
}

} // namespace

RTL_CLASS(THandleObjectVmt, 0, rtlthreads::kHandleObjectSize, &TObjectVmtCell, "THandleObject");
RTL_EXPORT_CLASS(RtlVmt_THandleObject, THandleObjectVmt);

extern "C" {

HOST_REGISTER void* SysTHandleObjectCreate(const void* ClassOrSelf, uint32_t Alloc, uint32_t UseCOMWait)
{
    // Just the low byte of a Boolean parameter counts: 0x100 reads as false, 0x101 as true.
    void* Self = BeginCreate(ClassOrSelf, Alloc & 0xFF);
    static_cast<THandleObjectRec*>(Self)->UseCOMWait = (UseCOMWait & 0xFF) != 0;
    EndCreate(Self, Alloc & 0xFF);
    return Self;
}

HOST_REGISTER uint32_t SysTHandleObjectWaitFor(void* Self, uint32_t Timeout)
{
    StandInCount(HandleObjectWaits);
    auto* H = static_cast<THandleObjectRec*>(Self);
    using namespace rtlthreads;
    if (H->UseCOMWait) {
        DWORD Index = 0;
        HANDLE Handle = H->Handle;
        // Unlike the plain wait, this one lets COM calls be dispatched in a single-threaded
        // apartment while it blocks.
        const HRESULT Hr = CoWaitForMultipleHandles(0, Timeout, 1, &Handle, &Index);
        if (Hr == S_OK) return wrSignaled;
        if (Hr == RPC_S_CALLPENDING) return wrTimeout;
        H->LastError = int32_t(GetLastError());
        return wrError;
    }
    switch (WaitForSingleObject(H->Handle, Timeout)) {
    case WAIT_OBJECT_0: return wrSignaled;
    case WAIT_TIMEOUT: return wrTimeout;
    // The owning thread ended without releasing the mutex; the waiter now owns it.
    case WAIT_ABANDONED: return wrAbandoned;
    default: H->LastError = int32_t(GetLastError()); return wrError;
    }
}

HOST_REGISTER void SysTHandleObjectDestroy(void* Self, uint32_t Outermost) { HandleObject_Destroy(Self, Outermost); }

} // extern "C"

extern "C" TVmtImage<0> TObjectVmt;

void rtl::InitSyncObjClasses()
{
    Inherit(THandleObjectVmt, TObjectVmt);
    // Set after Inherit, so this destructor is the entry that remains in the slot.
    THandleObjectVmt.H.Root[RTL_ROOT(vmt::Destroy)] = RTL_PROC(HandleObject_Destroy);
}
