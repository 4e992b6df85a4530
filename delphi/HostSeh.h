// Structured exception handling for our frames, and host exceptions.
//
// Host exceptions are RaiseException(0x0EEDFADE, ...) with the exception object among the
// arguments; hardware faults (0xC0000005, ...) arrive the same way. They unwind through our C++
// frames WITHOUT running destructors or catch blocks. So:
//  - cleanup that must also run when host code raises goes into HostTryFinally;
//  - "if this faults / raises, then ..." is HostTryExcept (any SEH exception) or FaultGuard
//    (hardware faults only; host exceptions pass on to the host's handlers);
//  - a C++ exception must never leave a function the host calls: HostBoundary catches it and
//    raises it the host's way (an Exception object made by the run-time library).
//
// The helpers are real SEH frames on fs:[0] (written in asm); they unwind with RtlUnwind and
// nest. A C++ exception thrown by the body is caught inside the helper, the finally part runs,
// and it is rethrown after the frame is gone, so C++ exceptions also pass through them safely.
//
//   HostTryFinally([&] { CallHost(...); }, [&] { Rtl_UStrClr(&Tmp); });
//   THostException E;
//   if (!HostTryExcept([&] { CallHost(...); }, &E)) { /* E.ClassName(), E.Message() */ }
//   bool ok = FaultGuard([&] { Value = *Suspect; });
//   // at the host boundary:
//   static int HOST_REGISTER MyReplacement(void* Self, int X) { return HostBoundary([&] { ... }); }
#pragma once

#include "delphi/HostString.h"

#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

constexpr uint32_t cHostExceptionCode = 0x0EEDFADE;

// What a HostTryExcept or FaultGuard caught.
struct THostException {
    uint32_t Code = 0;          // 0x0EEDFADE for host exceptions, else the system code
    void* Address = nullptr;    // where it was raised / faulted
    void* Object = nullptr;     // the host exception object (host exceptions only)
    uintptr_t FaultInfo[2] = {}; // access violations: read(0)/write(1)/execute(8), address
    bool IsHost() const { return Code == cHostExceptionCode && Object; }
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

namespace hostseh {
enum class Catch : uint32_t { None = 0, Any = 1, FaultsOnly = 2 };

struct Frame; // asm-side record
using BodyFn = void (*)(void* Ctx);
// Returns 0 when Body returned, 1 when an exception was caught (Info filled).
extern "C" int BrevantoSehTryExcept(BodyFn Body, void* Ctx, uint32_t Filter, THostException* Info);
// Runs Body; if an SEH exception unwinds through, runs Finally(Ctx) during the unwind.
extern "C" void BrevantoSehTryFinally(BodyFn Body, BodyFn Finally, void* Ctx);

template <typename F>
struct Thunk {
    F* Fn;
    std::exception_ptr Error;
    static void Run(void* C)
    {
        auto* T = static_cast<Thunk*>(C);
        try {
            (*T->Fn)();
        } catch (...) {
            T->Error = std::current_exception();
        }
    }
};
template <typename B, typename F>
struct Thunk2 {
    B* Body;
    F* Fin;
    std::exception_ptr Error;
    bool FinRan = false;
    static void RunBody(void* C)
    {
        auto* T = static_cast<Thunk2*>(C);
        try {
            (*T->Body)();
        } catch (...) {
            T->Error = std::current_exception();
        }
    }
    static void RunFin(void* C)
    {
        auto* T = static_cast<Thunk2*>(C);
        T->FinRan = true;
        (*T->Fin)();
    }
};
} // namespace hostseh

// Runs Body; Finally runs afterwards in every case: normal return, a host exception or a fault
// unwinding through (then the exception continues to the next handler), a C++ exception (then
// it is rethrown). Finally must not raise or throw.
template <typename B, typename F>
void HostTryFinally(B&& Body, F&& Finally)
{
    using BT = std::remove_reference_t<B>;
    using FT = std::remove_reference_t<F>;
    hostseh::Thunk2<BT, FT> T{&Body, &Finally, nullptr, false};
    hostseh::BrevantoSehTryFinally(&hostseh::Thunk2<BT, FT>::RunBody, &hostseh::Thunk2<BT, FT>::RunFin, &T);
    if (!T.FinRan) Finally(); // normal return or C++ exception
    if (T.Error) std::rethrow_exception(T.Error);
}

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

// Runs Body; true when it completed, false when a hardware fault (access violation, privileged
// instruction, in-page error, ...) happened inside it. Host exceptions are not caught.
template <typename B>
[[nodiscard]] bool FaultGuard(B&& Body, THostException* Fault = nullptr)
{
    using BT = std::remove_reference_t<B>;
    hostseh::Thunk<BT> T{&Body, nullptr};
    THostException Local;
    int r = hostseh::BrevantoSehTryExcept(&hostseh::Thunk<BT>::Run, &T, uint32_t(hostseh::Catch::FaultsOnly),
                                          Fault ? Fault : &Local);
    if (T.Error) std::rethrow_exception(T.Error);
    return r == 0;
}

// Reads Size bytes at Src into Dst; false (Dst untouched beyond what was read) when that faults.
[[nodiscard]] bool SafeRead(void* Dst, const void* Src, size_t Size);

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
