// The run-time library's thread synchronisation as the host has it, for the plug-in and the
// stand-in: the main thread's identifier, the synchronize event and the routines around them.
//
// Choices fixed here: CheckSynchronize(Timeout): Boolean takes the time-out in EAX and answers
// whether it ran a queued call; it does nothing (false) off the main thread. TThread.Synchronize is
// the class method (EAX class, EDX the calling thread object or nil, the method pointer on the
// stack): on the main thread it calls the method at once, on another it queues the call, sets
// SyncEvent and blocks until the main thread ran it.
#pragma once

namespace rtlthreads {
constexpr const wchar_t* kRtl = L"rtl140.bpl";
constexpr const char* kMainThreadID = "@System@MainThreadID";                 // data: DWORD
constexpr const char* kSyncEvent = "@Classes@SyncEvent";                      // data: HANDLE
constexpr const char* kCheckSynchronize = "@Classes@CheckSynchronize$qqri";
constexpr const char* kSynchronize = "@Classes@TThread@Synchronize$qqrp15Classes@TThreadynpqqrv$v";
} // namespace rtlthreads
