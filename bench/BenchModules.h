// An export of a loaded stand-in module as a typed pointer, for benchmarks.
#pragma once
#include <windows.h>

namespace bench {

template <typename F>
F Export(HMODULE Module, const char* Name)
{
    return reinterpret_cast<F>(GetProcAddress(Module, Name));
}

} // namespace bench
