// delphicoreide140.bpl: MainThreadRequest, non-zero while a request for the main thread's lock
// waits (settable by tests, also after a number of calls, as when the main thread starts waiting
// in the middle of a background request).
#include <windows.h>

#include <cstdint>

namespace {
volatile LONG Request = 0;
volatile LONG CallsLeft = 0;  // > 0: calls until Request becomes 1
volatile LONG Calls = 0;
}

extern "C" {
uint32_t MainThreadRequestImpl()
{
    InterlockedIncrement(&Calls);
    if (CallsLeft > 0 && InterlockedDecrement(&CallsLeft) == 0) Request = 1;
    return uint32_t(Request);
}
__declspec(dllexport) void StandInSetMainThreadRequest(int Value)
{
    CallsLeft = 0;
    Request = Value;
}
// MainThreadRequest answers 0 for Calls - 1 calls, then 1 until set otherwise.
__declspec(dllexport) void StandInSetMainThreadRequestAfter(int Calls)
{
    Request = 0;
    CallsLeft = Calls;
}
__declspec(dllexport) long StandInMainThreadRequestCalls() { return Calls; }
}
