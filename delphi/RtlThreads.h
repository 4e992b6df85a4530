// The run-time library's thread synchronisation as the host has it, for the plug-in and the
// stand-in: the main thread's identifier, the synchronize event and the routines around them.
//
// Choices fixed here: CheckSynchronize(Timeout): Boolean takes the time-out in EAX and answers
// whether it ran a queued call; it does nothing (false) off the main thread. TThread.Synchronize is
// the class method (EAX class, EDX the calling thread object or nil, the method pointer on the
// stack): on the main thread it calls the method at once, on another it queues the call, sets
// SyncEvent and blocks until the main thread ran it.
#pragma once

#include "delphi/HostCall.h"

#include <cstddef>
#include <cstdint>

// The routines through rtl140's import library (delphi/imports/rtl140.imports.def).
extern "C" {
HOST_REGISTER bool Rtl_CheckSynchronize(int Timeout);
void __attribute__((regparm(3), stdcall)) Rtl_TThread_Synchronize(const void* Class, void* Thread, uint32_t,
                                                                   TMethod Method) asm("_Rtl_TThread_Synchronize");
}

namespace rtlthreads {
constexpr const wchar_t* kRtl = L"rtl140.bpl";
constexpr const char* kMainThreadID = "@System@MainThreadID";                 // data: DWORD
constexpr const char* kSyncEvent = "@Classes@SyncEvent";                      // data: HANDLE
constexpr const char* kCheckSynchronize = "@Classes@CheckSynchronize$qqri";
constexpr const char* kSynchronize = "@Classes@TThread@Synchronize$qqrp15Classes@TThreadynpqqrv$v";

// THandleObject (unit SyncObjs): a TObject with the wrapped handle, the last wait's error and
// whether waiting is COM-aware (CoWaitForMultipleHandles, which serves the apartment's calls).
//   Create(UseCOMWait: Boolean): EAX class, DL alloc flag, CL UseCOMWait
//   WaitFor(Timeout: LongWord): TWaitResult (AL): EAX Self, EDX Timeout in ms
//   Destroy: closes the handle (when not 0), then TObject's destructor
constexpr const char* kHandleObjectClass = "@Syncobjs@THandleObject@";
constexpr const char* kHandleObjectCreate = "@Syncobjs@THandleObject@$bctr$qqro";
constexpr const char* kHandleObjectWaitFor = "@Syncobjs@THandleObject@WaitFor$qqrui";
constexpr const char* kHandleObjectDestroy = "@Syncobjs@THandleObject@$bdtr$qqrv";
struct THandleObjectRec {
    const void* ClassRef;
    void* Handle;
    int32_t LastError;
    uint8_t UseCOMWait;
};
static_assert(offsetof(THandleObjectRec, Handle) == 4 && offsetof(THandleObjectRec, UseCOMWait) == 12);
constexpr size_t kHandleObjectSize = 16;
enum TWaitResult : uint8_t { wrSignaled = 0, wrTimeout = 1, wrAbandoned = 2, wrError = 3 };
} // namespace rtlthreads
