// The processor's features, read once with CPUID at load.
#include "patches/rtl/FastMove.h"

#include <cpuid.h>

namespace FastcodeCPUID {

namespace {
TCpuFeatures Cpu{};
}

const TCpuFeatures& Features() { return Cpu; }

void Initialize()
{
    unsigned A, B, C, D;
    if (!__get_cpuid(1, &A, &B, &C, &D)) return;
    Cpu.Sse2 = (D & bit_SSE2) != 0;
    if (__get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, A, B, C, D);
        Cpu.Erms = (B & (1u << 9)) != 0;
    }
}

void Finalize() {}

} // namespace FastcodeCPUID
