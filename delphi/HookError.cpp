/*
 * Turns Windows error codes and memory exhaustion into thrown EHookError exceptions, with
 * RaiseLastOSError passing the thread's last error on to RaiseOSError.
 */
#include "delphi/HookError.h"

#include "delphi/Utf8.h"

#include <windows.h>

#include <cstdio>

void RaiseOSError(uint32_t Code)
{
    if (Code == 0)
        throw EHookError("A call to an OS function failed", EHookError::Kind::OSError, 0);
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in text, hence the cast and the
    // LocalFree below; on failure text stays null and the description empty.
    const DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, Code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string description = text && len > 0 ? Utf8FromWide(std::wstring_view(text, len)) : std::string();
    if (text)
        LocalFree(text);
    // The system's text ends in a period and a line break; the message carries neither.
    while (!description.empty() &&
           (static_cast<unsigned char>(description.back()) <= ' ' || description.back() == '.'))
        description.pop_back();
    // The longest head, with a ten-digit code, takes 34 characters and the zero, so 64 bytes
    // suffice.
    char head[64];
    std::snprintf(head, sizeof head, "System Error.  Code: %lu.\r\n", static_cast<unsigned long>(Code));
    throw EHookError(head + description, EHookError::Kind::OSError, Code);
}

void RaiseLastOSError()
{
    // Read the code before any other call can overwrite it.
    RaiseOSError(GetLastError());
}

void RaiseOutOfMemory()
{
    throw EHookError("Out of memory", EHookError::Kind::OutOfMemory);
}
