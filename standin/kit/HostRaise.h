// Raising a host exception from a stand-in routine, as the host's code raises: an Exception
// object of Class made by the run-time library with Message, raised with 0x0EEDFADE. For modules
// that link the run-time library's import library (standin_rtl140_imports).
#pragma once

#include "delphi/RtlImports.h"

#include <cwchar>

[[noreturn]] inline void StandInRaise(const void* Class, const wchar_t* Message)
{
    wchar_t* Msg = nullptr;
    Rtl_UStrFromPWCharLen(&Msg, Message, static_cast<int>(wcslen(Message)));
    void* E = Rtl_Exception_Create(Class, 1, Msg);
    Rtl_UStrClr(&Msg);
    Rtl_RaiseExcept(E);
}
