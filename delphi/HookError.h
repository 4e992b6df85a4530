// The engine's error: every refusal of the decoder, every failed trampoline or redirect write is
// thrown as an EHookError with the message text the host would show. It lives on the ground floor
// so that both the engine, which throws it, and HostBoundary (delphi/HostSeh.h), which turns it into
// the matching host exception, see it. Kept free of <windows.h> so the decoder can be built natively.
//
// Messages are UTF-8. Engine errors are C++ exceptions and stay inside our code. A routine that host
// code calls must catch them at that boundary and, where it reports errors, raise them the host's
// way (HostBoundary does that); Kind says which host exception class matches.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

class EHookError : public std::runtime_error {
public:
    enum class Kind {
        General,     // the run-time library's general exception class (Exception)
        OSError,     // a failed operating-system call (EOSError); ErrorCode holds its last error
        OutOfMemory, // the run-time library's out-of-memory error (EOutOfMemory)
        ConvertError, // the run-time library's conversion error (EConvertError)
    };

    explicit EHookError(const std::string& Message, Kind K = Kind::General, uint32_t Code = 0)
        : std::runtime_error(Message), ErrorKind(K), ErrorCode(Code) {}

    Kind ErrorKind;
    uint32_t ErrorCode;
};

// Raises the calling thread's last operating-system error as EHookError (Kind::OSError), with the
// system's text for it.
[[noreturn]] void RaiseLastOSError();
// The same for a given error code (0 gives the generic "A call to an OS function failed").
[[noreturn]] void RaiseOSError(uint32_t Code);
// The run-time library's out-of-memory error as EHookError (Kind::OutOfMemory).
[[noreturn]] void RaiseOutOfMemory();
