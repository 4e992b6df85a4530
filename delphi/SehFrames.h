// Structured exception handling for our own frames, with nothing but kernel32.
//
// Host exceptions are RaiseException(0x0EEDFADE, ...) with the exception object among the
// arguments; hardware faults (0xC0000005, ...) arrive the same way. They unwind through our C++
// frames WITHOUT running destructors or catch blocks. So:
//  - cleanup that must also run when host code raises goes into HostTryFinally;
//  - "if this faults, then ..." is FaultGuard (hardware faults only; host exceptions pass on to
//    the host's handlers), or SafeRead for a plain copy.
// What needs the host's run-time library (catching host exceptions, their class and message,
// raising the host's way, HostBoundary) is delphi/HostSeh.h, built on this.
//
// The helpers are real SEH frames on fs:[0] (written in asm, delphi/SehFrames.S); they unwind with
// RtlUnwind and nest. A C++ exception thrown by the body is caught inside the helper, the finally
// part runs, and it is rethrown after the frame is gone, so C++ exceptions also pass through them.
//
//   HostTryFinally([&] { CallHost(...); }, [&] { Rtl_UStrClr(&Tmp); });
//   bool ok = FaultGuard([&] { Value = *Suspect; });
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <type_traits>

constexpr uint32_t cHostExceptionCode = 0x0EEDFADE;

// What an SEH frame caught: the raw facts of the exception record.
struct TSehException {
    uint32_t Code = 0;           // 0x0EEDFADE for host exceptions, else the system code
    void* Address = nullptr;     // where it was raised / faulted
    void* Object = nullptr;      // the host exception object (host exceptions only)
    uintptr_t FaultInfo[2] = {}; // access violations: read(0)/write(1)/execute(8), address
    bool IsHost() const { return Code == cHostExceptionCode && Object; }
};

namespace hostseh {
enum class Catch : uint32_t { None = 0, Any = 1, FaultsOnly = 2 };

using BodyFn = void (*)(void* Ctx);
// Returns 0 when Body returned, 1 when an exception was caught (Info filled).
extern "C" int BrevantoSehTryExcept(BodyFn Body, void* Ctx, uint32_t Filter, TSehException* Info);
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

// Runs Body; true when it completed, false when a hardware fault (access violation, privileged
// instruction, in-page error, ...) happened inside it. Host exceptions are not caught.
template <typename B>
[[nodiscard]] bool FaultGuard(B&& Body, TSehException* Fault = nullptr)
{
    using BT = std::remove_reference_t<B>;
    hostseh::Thunk<BT> T{&Body, nullptr};
    TSehException Local;
    int r = hostseh::BrevantoSehTryExcept(&hostseh::Thunk<BT>::Run, &T, uint32_t(hostseh::Catch::FaultsOnly),
                                          Fault ? Fault : &Local);
    if (T.Error) std::rethrow_exception(T.Error);
    return r == 0;
}

// FaultGuard for a plain function that cannot throw a C++ exception: Body(Ctx) runs under the same
// frame without the wrapper's exception capture, for guards on a hot path. True when it completed.
[[nodiscard]] inline bool FaultGuardCall(hostseh::BodyFn Body, void* Ctx)
{
    return hostseh::BrevantoSehTryExcept(Body, Ctx, uint32_t(hostseh::Catch::FaultsOnly), nullptr) == 0;
}

// Reads Size bytes at Src into Dst; false (Dst untouched beyond what was read) when that faults.
[[nodiscard]] bool SafeRead(void* Dst, const void* Src, size_t Size);
