// An export of a module bds.exe has loaded, as type F; nullptr when the module or the export is missing.
#pragma once
#include <windows.h>

namespace bds {

template <typename F>
F Export(const wchar_t* Module, const char* Name)
{
    HMODULE M = GetModuleHandleW(Module);
    return M ? reinterpret_cast<F>(GetProcAddress(M, Name)) : nullptr;
}

}  // namespace bds
