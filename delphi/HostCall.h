// Calling host code and being called by it in the host's register calling convention.
//
// Convention: the first three parameters that fit a register go in EAX, EDX, ECX, left to right;
// Int64, floating-point values and method pointers always go on the stack; stack parameters are
// pushed left to right (the last one ends at [esp+4]) and the callee removes them. Results:
// ordinal/pointer in EAX (Boolean in AL), Int64 in EDX:EAX, floating point in ST(0). Strings,
// interfaces, Variants, dynamic arrays and records other than 1, 2 or 4 bytes come back through a
// hidden var parameter passed after the declared ones: declare it as a trailing pointer.
//
// One mechanism both ways: RegisterFn<R(Args...)> classifies Args the way the host does and maps
// the signature onto GCC's regparm(3)+stdcall form (register slots padded to three, stack
// parameters reversed), so nobody counts stack slots by hand.
//
//   Calling the host:
//     HostCall<int(void*, int, int, int64_t)>(Proc, Self, A, B, Big);
//     UnicodeString-returning method:  HostCall<void(void*, int, UnicodeString*)>(Proc, Self, I, &Res);
//     constructor: HostConstruct<int>(Ctor, ClassRef, Arg)  (EAX = class, DL = 1, then the params)
//     destructor:  HostDestroy(Dtor, Obj)                   (EAX = Self, DL = 1: outermost)
//     class method: pass the class reference as the first parameter, like Self.
//
//   Being called by the host (a replacement, a slot value, an interface method):
//     static int MyImpl(void* Self, int A, int B, int64_t Big);    // ordinary C++
//     void* Entry = RegisterEntry<&MyImpl>();                     // host-callable address
//   The entry is a normal function (no run-time code); its address can go into a class table,
//   a redirect, or an interface's method table. A C++ exception must not leave MyImpl: wrap the
//   body in HostBoundary (delphi/HostSeh.h) when it can throw.
//
// safecall (stdcall, HRESULT result, declared result as a trailing out parameter) and stdcall:
//     HostSafecall<int(void*, int)>(Proc, Self, A, &Result) -> HRESULT
//     HostStdcall<HRESULT(void*, const GUID*, void**)>(Proc, Self, Iid, &Obj)
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

// Attribute for hand-written declarations with at most three register-sized parameters and no
// stack parameter (e.g. imported run-time library routines): GCC's regparm(3) then matches.
#define HOST_REGISTER __attribute__((regparm(3)))

// A method pointer (procedure of object): 8 bytes, code then data, always passed on the stack.
struct TMethod {
    void* Code;
    void* Data;
};
static_assert(sizeof(TMethod) == 8);

namespace hostcall {

template <typename T>
using Plain = std::remove_cv_t<std::remove_reference_t<T>>;

// Passed in a register when one is free: ordinals, enums, pointers, class references, Boolean,
// Char. Everything else (Int64, Single, Double, Extended, method pointers) goes on the stack.
template <typename T>
constexpr bool IsRegisterArg =
    (std::is_integral_v<Plain<T>> && sizeof(Plain<T>) <= 4) || std::is_enum_v<Plain<T>> ||
    std::is_pointer_v<Plain<T>> || std::is_null_pointer_v<Plain<T>>;

template <typename T>
constexpr bool IsStackArg =
    std::is_same_v<Plain<T>, int64_t> || std::is_same_v<Plain<T>, uint64_t> ||
    std::is_same_v<Plain<T>, long long> || std::is_same_v<Plain<T>, unsigned long long> ||
    std::is_floating_point_v<Plain<T>> || std::is_same_v<Plain<T>, TMethod>;

template <typename T>
constexpr size_t StackBytes = (sizeof(Plain<T>) + 3) & ~size_t(3);

template <typename... T>
struct TypeList {};

// Index tables for a parameter list: for each declared parameter, where it goes.
template <typename... Args>
struct Layout {
    static constexpr size_t Count = sizeof...(Args);
    static constexpr bool Reg[Count + 1] = {IsRegisterArg<Args>..., false};
    static constexpr bool Ok[Count + 1] = {(IsRegisterArg<Args> || IsStackArg<Args>)..., true};

    // Register parameter i (0..2) is declared parameter RegIndex[i], or Count when unused.
    static constexpr auto Compute()
    {
        struct Result {
            size_t RegIndex[3] = {Count, Count, Count};
            size_t RegCount = 0;
            size_t StackIndex[Count + 1] = {};
            size_t StackCount = 0;
        } R;
        for (size_t i = 0; i < Count; ++i) {
            if (Reg[i] && R.RegCount < 3)
                R.RegIndex[R.RegCount++] = i;
            else
                R.StackIndex[R.StackCount++] = i;
        }
        return R;
    }
    static constexpr auto Info = Compute();
};

template <size_t I, typename... Args>
using Nth = std::tuple_element_t<I, std::tuple<Args...>>;

// GCC-side parameter list: with stack parameters, all three register slots are filled (padding
// with uint32_t) so nothing of the stack part lands in a register; then the stack parameters in
// reverse order, so the last declared one is at [esp+4].
template <typename R, typename... Args>
struct Mapped {
    using L = Layout<Args...>;
    static constexpr size_t RC = L::Info.RegCount;
    static constexpr size_t SC = L::Info.StackCount;

    template <size_t Slot>
    using RegT = std::conditional_t<(Slot < RC), Nth<(Slot < RC ? L::Info.RegIndex[Slot] : 0), Args..., uint32_t>,
                                    uint32_t>;
    template <size_t K> // K-th GCC stack parameter = declared stack parameter SC-1-K
    using StackT = Nth<L::Info.StackIndex[SC - 1 - K], Args...>;

    template <size_t... Rs, size_t... Ks>
    static auto MakeFn(std::index_sequence<Rs...>, std::index_sequence<Ks...>)
        -> R(__attribute__((regparm(3), stdcall)) *)(RegT<Rs>..., StackT<Ks>...);

    static constexpr size_t RegSlots = SC ? 3 : RC;
    using Fn = decltype(MakeFn(std::make_index_sequence<RegSlots>{}, std::make_index_sequence<SC>{}));

    static constexpr size_t StackSize = [] {
        size_t n = 0;
        size_t sizes[sizeof...(Args) + 1] = {StackBytes<Args>..., 0};
        for (size_t k = 0; k < SC; ++k) n += sizes[L::Info.StackIndex[k]];
        return n;
    }();
};

template <typename Sig>
struct Traits;
template <typename R, typename... Args>
struct Traits<R(Args...)> : Mapped<R, Args...> {
    using M = Mapped<R, Args...>;
    using L = typename M::L;
    static_assert((L::Ok[0] && ... && (IsRegisterArg<Args> || IsStackArg<Args>)),
                  "host parameters are ordinals, pointers, Int64, floating point or TMethod; pass records by pointer");
    static_assert((... && !std::is_reference_v<Args>), "declare var/out parameters as pointers");

    template <size_t Slot>
    static decltype(auto) RegArg(std::tuple<Args...>& T)
    {
        if constexpr (Slot < M::RC)
            return std::get<L::Info.RegIndex[Slot]>(T);
        else
            return uint32_t(0);
    }
    template <size_t... Rs, size_t... Ks>
    static R Invoke(typename M::Fn F, std::tuple<Args...>& T, std::index_sequence<Rs...>,
                    std::index_sequence<Ks...>)
    {
        return F(RegArg<Rs>(T)..., std::get<L::Info.StackIndex[M::SC - 1 - Ks]>(T)...);
    }
    static R Call(const void* Proc, Args... A)
    {
        std::tuple<Args...> T(A...);
        return Invoke(reinterpret_cast<typename M::Fn>(const_cast<void*>(Proc)), T,
                      std::make_index_sequence<M::RegSlots>{}, std::make_index_sequence<M::SC>{});
    }
};

// The host-callable entry for a C++ function F: a regparm(3)+stdcall function whose parameters
// are the mapped list, re-ordered back into F's declared order.
template <auto F, typename Sig, typename GccFn>
struct EntryFor;
template <auto F, typename R, typename... Args, typename... G>
struct EntryFor<F, R(Args...), R(__attribute__((regparm(3), stdcall)) *)(G...)> {
    using M = Mapped<R, Args...>;
    using L = typename M::L;
    // Declared parameter I sits at GCC position Pos(I).
    static constexpr size_t Pos(size_t I)
    {
        for (size_t s = 0; s < M::RC; ++s)
            if (L::Info.RegIndex[s] == I) return s;
        for (size_t k = 0; k < M::SC; ++k)
            if (L::Info.StackIndex[k] == I) return M::RegSlots + (M::SC - 1 - k);
        return 0;
    }
    template <size_t... Is>
    static R Forward(std::tuple<G...>& T, std::index_sequence<Is...>)
    {
        return F(static_cast<Args>(std::get<Pos(Is)>(T))...);
    }
    static R __attribute__((regparm(3), stdcall)) Entry(G... g)
    {
        std::tuple<G...> T(g...);
        return Forward(T, std::index_sequence_for<Args...>{});
    }
};

template <typename F>
struct FnSig;
template <typename R, typename... A>
struct FnSig<R (*)(A...)> {
    using Type = R(A...);
};

} // namespace hostcall

// Calls Proc in the register convention with the declared signature Sig.
template <typename Sig, typename... Actual>
inline auto HostCall(const void* Proc, Actual&&... A)
{
    return hostcall::Traits<Sig>::Call(Proc, std::forward<Actual>(A)...);
}

// Total bytes of stack parameters the callee of Sig removes (for checks and thunks).
template <typename Sig>
constexpr size_t HostStackBytes = hostcall::Traits<Sig>::StackSize;

// A host-callable entry (register convention) for the C++ function F, with F's own signature.
template <auto F>
inline void* RegisterEntry()
{
    using Sig = typename hostcall::FnSig<decltype(F)>::Type;
    using E = hostcall::EntryFor<F, Sig, typename hostcall::Traits<Sig>::Fn>;
    return reinterpret_cast<void*>(&E::Entry);
}

// Constructor call: EAX = class reference, DL = 1 (allocate), then the declared parameters.
// Returns the new instance.
template <typename... Params, typename... Actual>
inline void* HostConstruct(const void* Ctor, const void* ClassRef, Actual&&... A)
{
    return HostCall<void*(const void*, uint32_t, Params...)>(Ctor, ClassRef, uint32_t(1),
                                                             std::forward<Actual>(A)...);
}

// Destructor call: EAX = Self, DL = 1 (outermost: runs BeforeDestruction and frees the instance).
inline void HostDestroy(const void* Dtor, void* Self)
{
    HostCall<void(void*, uint32_t)>(Dtor, Self, uint32_t(1));
}

// stdcall with the declared parameters.
template <typename Sig>
struct HostStdcallT;
template <typename R, typename... Args>
struct HostStdcallT<R(Args...)> {
    static R Call(const void* Proc, Args... A)
    {
        return reinterpret_cast<R(__stdcall*)(Args...)>(const_cast<void*>(Proc))(A...);
    }
};
template <typename Sig, typename... Actual>
inline auto HostStdcall(const void* Proc, Actual&&... A)
{
    return HostStdcallT<Sig>::Call(Proc, std::forward<Actual>(A)...);
}

// safecall: stdcall returning an HRESULT; the declared result (if any) is a trailing out pointer.
template <typename Sig>
struct HostSafecallT;
template <typename R, typename... Args>
struct HostSafecallT<R(Args...)> {
    static long Call(const void* Proc, Args... A, R* Result)
    {
        return reinterpret_cast<long(__stdcall*)(Args..., R*)>(const_cast<void*>(Proc))(A..., Result);
    }
};
template <typename... Args>
struct HostSafecallT<void(Args...)> {
    static long Call(const void* Proc, Args... A)
    {
        return reinterpret_cast<long(__stdcall*)(Args...)>(const_cast<void*>(Proc))(A...);
    }
};
template <typename Sig, typename... Actual>
inline long HostSafecall(const void* Proc, Actual&&... A)
{
    return HostSafecallT<Sig>::Call(Proc, std::forward<Actual>(A)...);
}
