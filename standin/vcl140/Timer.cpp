// vcl140.bpl: TTimer. Its OnTimer (a method) is called on every tick while it is enabled, has an
// interval and a handler. The ticks come from a windowless thread timer (SetTimer without a
// window), so they arrive with the creating thread's message loop and need no display.
#include "delphi/HostCall.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cstdint>
#include <map>

STANDIN_COUNTER(TimerTicks)

namespace {

struct TTimerObj {
    const void* ClassRef;
    uint32_t Interval;
    bool Enabled;
    TMethod OnTimer;
    UINT_PTR Id;
};

std::map<UINT_PTR, TTimerObj*> Running;
const uint8_t TimerClassTag[4] = {}; // what the class reference points at; nothing reads it

void CALLBACK Tick(HWND, UINT, UINT_PTR Id, DWORD)
{
    auto It = Running.find(Id);
    if (It == Running.end()) return;
    TTimerObj* T = It->second;
    StandInCount(TimerTicks);
    if (T->OnTimer.Code) HostCall<void(void*, void*)>(T->OnTimer.Code, T->OnTimer.Data, T);
}

void Update(TTimerObj* T)
{
    if (T->Id) {
        KillTimer(nullptr, T->Id);
        Running.erase(T->Id);
        T->Id = 0;
    }
    if (T->Enabled && T->Interval && T->OnTimer.Code) {
        T->Id = SetTimer(nullptr, 0, T->Interval, &Tick);
        if (T->Id) Running[T->Id] = T;
    }
}

} // namespace

extern "C" {

__declspec(dllexport) const void* ExtctrlsTTimerClass = TimerClassTag;

// Constructor: EAX class, DL allocate, ECX owner. Enabled with an interval of 1000, as the VCL's.
HOST_REGISTER void* Extctrls_TTimer_Create(const void* ClassRef, uint32_t, void*)
{
    return new TTimerObj{ClassRef, 1000, true, {nullptr, nullptr}, 0};
}
HOST_REGISTER void Extctrls_TTimer_Destroy(void* Self, uint32_t)
{
    auto* T = static_cast<TTimerObj*>(Self);
    T->Enabled = false;
    Update(T);
    delete T;
}
HOST_REGISTER void Extctrls_TTimer_SetEnabled(void* Self, bool Value)
{
    auto* T = static_cast<TTimerObj*>(Self);
    if (T->Enabled == Value) return;
    T->Enabled = Value;
    Update(T);
}
HOST_REGISTER void Extctrls_TTimer_SetInterval(void* Self, uint32_t Value)
{
    auto* T = static_cast<TTimerObj*>(Self);
    if (T->Interval == Value) return;
    T->Interval = Value;
    Update(T);
}
// SetOnTimer: EAX Self, the method pointer on the stack (code, then data), removed by the callee.
__attribute__((regparm(1), stdcall)) void Extctrls_TTimer_SetOnTimer(void* Self, void* Code, void* Data)
{
    auto* T = static_cast<TTimerObj*>(Self);
    T->OnTimer = TMethod{Code, Data};
    Update(T);
}

// Pumps the thread's messages for Ms milliseconds.
__declspec(dllexport) void StandInPumpFor(DWORD Ms)
{
    const ULONGLONG End = GetTickCount64() + Ms;
    for (ULONGLONG Now = GetTickCount64(); Now < End; Now = GetTickCount64()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(End - Now), QS_ALLINPUT);
        MSG M;
        while (PeekMessageW(&M, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&M);
    }
}

} // extern "C"
