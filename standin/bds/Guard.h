// Calls into module code under an SEH frame, so that a hardware fault or a host exception
// leaving a package's initialization, an expert's entry or a script workload becomes a
// transcript line instead of ending the IDE.
#pragma once
#include <cstdint>

namespace bds {

struct TFault {
    uint32_t Code = 0;      // exception code (0xC0000005, 0x0EEDFADE, ...)
    void* Address = nullptr;
};

// Runs fn(ctx). False, with fault filled, when an exception left fn: the frames above are
// unwound (their handlers run) and the call returns here. fn must hold nothing that needs a
// destructor, since unwinding by SEH runs none.
bool CallGuarded(void (*fn)(void*), void* ctx, TFault& fault);

// Same for any callable without captured objects that need destruction.
template <class F>
bool Guarded(F&& f, TFault& fault)
{
    return CallGuarded([](void* p) { (*static_cast<F*>(p))(); }, &f, fault);
}

}  // namespace bds
