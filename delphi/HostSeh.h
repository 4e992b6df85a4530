// Host exceptions: catching them, what a caught one is, raising the host's way, and the boundary of
// a function the host calls. Needs the host's run-time library; the frames themselves, FaultGuard
// and SafeRead need only kernel32 and are delphi/SehFrames.h.
//
//  - "if this raises, then ..." is HostTryExcept (any SEH exception: host exceptions and faults);
//  - a C++ exception must never leave a function the host calls: HostBoundary catches it and
//    raises it the host's way (an Exception object made by the run-time library).
//
//   THostException E;
//   if (!HostTryExcept([&] { CallHost(...); }, &E)) { /* E.ClassName(), E.Message() */ }
//   // at the host boundary:
//   static int HOST_REGISTER MyReplacement(void* Self, int X) { return HostBoundary([&] { ... }); }
#pragma once

#include "delphi/HostString.h"
#include "delphi/SehFrames.h"

#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

// What a HostTryExcept or FaultGuard caught, read through the host's run-time library. Adds no
// data to TSehException, so the frames fill it as one.
struct THostException : TSehException {
    // The class name of the host object ("EParserError"), or for a system exception the name of
    // the class the host would map it to ("EAccessViolation", ...).
    std::string ClassName() const;
    // The host object's Message (Exception descendants), else a description of the fault.
    std::wstring Message() const;
    // True when the host object's class is Ancestor or derives from it.
    bool InheritsFrom(const void* AncestorClass) const;
    // Frees the caught host object (the host's handlers do that at the end of an except block).
    // Call once the exception is handled and not re-raised.
    void Release();
    // Raises the caught exception again (host object: the same object; system: the same code).
    [[noreturn]] void Reraise();
};

// Runs Body. Returns true when it completed; false when an SEH exception (host exception or
// hardware fault) was raised in it, with the details in *Caught (which then owns the host
// object: Release() it, or Reraise()). C++ exceptions from Body are rethrown.
template <typename B>
[[nodiscard]] bool HostTryExcept(B&& Body, THostException* Caught = nullptr)
{
    using BT = std::remove_reference_t<B>;
    hostseh::Thunk<BT> T{&Body, nullptr};
    THostException Local;
    int r = hostseh::BrevantoSehTryExcept(&hostseh::Thunk<BT>::Run, &T, uint32_t(hostseh::Catch::Any),
                                          Caught ? Caught : &Local);
    if (r && !Caught) Local.Release();
    if (T.Error) std::rethrow_exception(T.Error);
    return r == 0;
}

// ---- Raising the host's way --------------------------------------------------------------------

// Makes an exception object of ExceptionClass (an Exception descendant) with Message through the
// run-time library's constructor and raises it with 0x0EEDFADE. Never returns.
[[noreturn]] void RaiseHostException(const void* ExceptionClass, std::wstring_view Message);
[[noreturn]] void RaiseHostExceptionUtf8(const void* ExceptionClass, std::string_view Message);
// Raises an existing host exception object.
[[noreturn]] void RaiseHostObject(void* ExceptObject);

// The host exception class matching a C++ exception in flight (EHookError kinds map to
// Exception, EOSError, EOutOfMemory; std::bad_alloc to EOutOfMemory; others to Exception).
// Makes the object (with none of our heap, so an exhausted heap cannot make a C++ exception escape
// the boundary); the caller raises it after leaving the catch block.
void* HostExceptionFromCurrent();

// The boundary of a function the host calls: runs Body; a C++ exception leaving it is turned
// into a host exception with its message (class per HostExceptionFromCurrent) and raised.
template <typename B>
auto HostBoundary(B&& Body) -> decltype(Body())
{
    void* Pending = nullptr;
    try {
        return Body();
    } catch (...) {
        Pending = HostExceptionFromCurrent();
    }
    // Raised outside the catch block so the C++ exception is fully finished first.
    RaiseHostObject(Pending);
}

// The frame of a safecall method (stdcall, HRESULT result, here a long) whose Self is a host object: runs Body;
// S_OK when it returns. An SEH exception raised in it (a host exception or a fault) becomes Self's
// SafeCallException(ExceptObject, ExceptAddr) result (class-table slot vmt::SafeCallException, the
// object nil for a fault), and the exception object is freed. A C++ exception gives E_UNEXPECTED.
// Body must leave nothing to clean up when it raises (or clean it up in HostTryFinally).
long HostSafeCallException(void* Self, THostException& Caught); // the slot's answer, Caught released
template <typename B>
long HostSafeCall(void* Self, B&& Body)
{
    THostException E;
    try {
        if (HostTryExcept(Body, &E)) return 0;
    } catch (...) {
        return long(0x8000FFFFL); // E_UNEXPECTED
    }
    return HostSafeCallException(Self, E);
}
