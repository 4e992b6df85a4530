// delphicoreide140.bpl: MainThreadRequest, non-zero while a request for the main thread's lock
// waits (settable by tests).
#include <windows.h>

#include <cstdint>

namespace {
volatile LONG Request = 0;
}

extern "C" {
uint32_t MainThreadRequestImpl() { return uint32_t(Request); }
__declspec(dllexport) void StandInSetMainThreadRequest(int Value) { Request = Value; }
}
