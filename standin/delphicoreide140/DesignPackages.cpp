// Pascpppakmgr.LoadDesignPackage: loads a design package by full path, runs its Initialize and,
// when it has one, its Register export. The module handle, or 0 when it cannot be loaded.
#include "delphi/HostCall.h"

#include <windows.h>

extern "C" HOST_REGISTER HMODULE Pascpppakmgr_LoadDesignPackage(const wchar_t* FileName)
{
    HMODULE M = FileName && *FileName ? LoadLibraryW(FileName) : nullptr;
    if (!M) return nullptr;
    if (auto Init = reinterpret_cast<void (*)()>(GetProcAddress(M, "Initialize"))) Init();
    if (auto Register = reinterpret_cast<void (*)()>(GetProcAddress(M, "Register"))) Register();
    return M;
}
