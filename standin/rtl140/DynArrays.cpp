// Dynamic-array helpers of the stand-in run-time library that compiled host code calls directly.
#include "Rtl.h"

#include <cstdint>

// function _DynArrayHigh(const A: Pointer): Integer: the highest index, -1 for nil (empty).
extern "C" HOST_REGISTER int SysDynArrayHigh(const void* A)
{
    return A ? static_cast<const int32_t*>(A)[-1] - 1 : -1;
}
