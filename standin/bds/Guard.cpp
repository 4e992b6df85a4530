/*
 * Words a caught exception for the transcript; Guarded calls it before releasing the exception,
 * while the class name and message can still be read.
 */
#include "standin/bds/Guard.h"

#include <windows.h>

#include "standin/bds/Transcript.h"

namespace bds {

std::wstring FaultText(const THostException& e)
{
    // "0x%08X" gives ten characters plus the terminator, as in 0xC0000005, so 16 is enough.
    wchar_t code[16];
    wsprintfW(code, L"0x%08X", e.Code);
    if (e.IsHost()) return L"host exception " + WideFromUtf8(e.ClassName()) + L": " + e.Message();
    switch (e.Code) {
    case EXCEPTION_ACCESS_VIOLATION: return L"access violation (" + std::wstring(code) + L")";
    case cHostExceptionCode: return L"host exception (" + std::wstring(code) + L")";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return L"integer division by zero (" + std::wstring(code) + L")";
    case EXCEPTION_STACK_OVERFLOW: return L"stack overflow (" + std::wstring(code) + L")";
    default: return L"exception " + std::wstring(code);
    }
}

}  // namespace bds
