// The frames' side in C: which exceptions a frame takes, and the guarded copy.
#include "delphi/SehFrames.h"

#include <windows.h>

namespace {

bool IsHardwareFault(DWORD Code)
{
    switch (Code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_GUARD_PAGE:
        return true;
    default:
        return false;
    }
}

// Debugger notifications (OutputDebugString, thread names) and breakpoints are not errors.
bool IsNotification(DWORD Code)
{
    return (Code & 0xC0000000u) == 0x40000000u || Code == EXCEPTION_BREAKPOINT || Code == EXCEPTION_SINGLE_STEP;
}

} // namespace

// Called by the asm handler on the first pass: should this frame take the exception?
extern "C" int BrevantoSehAccept(const EXCEPTION_RECORD* R, uint32_t Filter, TSehException* Info)
{
    DWORD Code = R->ExceptionCode;
    bool Take;
    if (Filter == uint32_t(hostseh::Catch::FaultsOnly))
        Take = IsHardwareFault(Code);
    else
        Take = !IsNotification(Code);
    if (!Take) return 0;
    if (Info) {
        *Info = TSehException();
        Info->Code = Code;
        Info->Address = R->ExceptionAddress;
        if (Code == cHostExceptionCode && R->NumberParameters >= 2) {
            Info->Address = reinterpret_cast<void*>(R->ExceptionInformation[0]);
            Info->Object = reinterpret_cast<void*>(R->ExceptionInformation[1]);
        } else if (R->NumberParameters >= 2) {
            Info->FaultInfo[0] = R->ExceptionInformation[0];
            Info->FaultInfo[1] = R->ExceptionInformation[1];
        }
    }
    return 1;
}

bool SafeRead(void* Dst, const void* Src, size_t Size)
{
    return FaultGuard([&] {
        auto* D = static_cast<volatile uint8_t*>(Dst);
        auto* S = static_cast<const volatile uint8_t*>(Src);
        for (size_t i = 0; i < Size; ++i) D[i] = S[i];
    });
}
