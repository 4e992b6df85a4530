// Host exceptions: what a caught SEH exception is, raising the host's way, and the C++ boundary.
#include "delphi/HostSeh.h"

#include "delphi/ClassTable.h"
#include "delphi/HookError.h"
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/RtlImports.h"

#include <windows.h>

#include <cstdio>
#include <new>

namespace {

// Exception.FMessage sits right after the class reference.
constexpr size_t kMessageOffset = 4;

std::wstring Hex8(uintptr_t V)
{
    wchar_t B[16];
    // Pads to at least eight digits, so 0x10 becomes "00000010"; eight digits and the terminator
    // fit well within B.
    swprintf(B, 16, L"%08X", unsigned(V));
    return B;
}

} // namespace

std::string THostException::ClassName() const
{
    // A host object names its own class; Code is consulted only for system exceptions, which carry
    // no object.
    if (Object) return std::string(ClassView::Of(Object).Name());
    switch (Code) {
    case EXCEPTION_ACCESS_VIOLATION: return "EAccessViolation";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "EDivByZero";
    case EXCEPTION_INT_OVERFLOW: return "EIntOverflow";
    case EXCEPTION_STACK_OVERFLOW: return "EStackOverflow";
    case EXCEPTION_PRIV_INSTRUCTION: return "EPrivilege";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "ERangeError";
    default: return "EExternalException";
    }
}

std::wstring THostException::Message() const
{
    if (Object) {
        // Only Exception descendants have a message field at offset 4. For an object of another
        // class those bytes mean something else, so the result is empty.
        if (!ClassView::Of(Object).InheritsFrom(RtlClass::Exception())) return {};
        auto* Msg = *reinterpret_cast<const wchar_t* const*>(static_cast<const uint8_t*>(Object) + kMessageOffset);
        return UStrView(Msg).Str();
    }
    if (Code == EXCEPTION_ACCESS_VIOLATION) {
        // For an access violation the first parameter is the kind of access and the second the
        // address touched. With FaultInfo {1, 0x10} at 0x401000 the text reads "Access violation
        // at address 00401000. Write of address 00000010".
        const wchar_t* Op = FaultInfo[0] == 1 ? L"Write" : FaultInfo[0] == 8 ? L"Execute" : L"Read";
        return L"Access violation at address " + Hex8(uintptr_t(Address)) + L". " + Op + L" of address " +
               Hex8(FaultInfo[1]);
    }
    return L"External exception " + Hex8(Code);
}

bool THostException::InheritsFrom(const void* AncestorClass) const
{
    // A system exception has no object, so this is false for every class, even the one ClassName()
    // returns for it.
    return Object && ClassView::Of(Object).InheritsFrom(AncestorClass);
}

void THostException::Release()
{
    // Clearing Object makes a second Release() harmless. Reraise() must not follow, since it would
    // then take the system-exception path.
    if (Object) Rtl_TObject_Free(Object);
    Object = nullptr;
}

void THostException::Reraise()
{
    if (Object) {
        void* O = Object;
        // Ownership passes to the raised exception. The field is cleared first because the raise
        // does not come back, and a later Release() would otherwise free an object in flight.
        Object = nullptr;
        RaiseHostObject(O);
    }
    const ULONG_PTR Info[2] = {FaultInfo[0], FaultInfo[1]};
    // Non-continuable, so no handler can resume here; that is what lets the function be declared
    // noreturn.
    RaiseException(Code, EXCEPTION_NONCONTINUABLE, 2, Info);
    __builtin_unreachable();
}

void RaiseHostObject(void* ExceptObject)
{
    Rtl_RaiseExcept(ExceptObject);
}

static void* MakeHostException(const void* Class, std::wstring_view Message)
{
    UnicodeString M(Message);
    // A class reference with flag 1 tells a Delphi constructor to allocate the instance itself.
    return Rtl_Exception_Create(Class, 1, M.Raw()); // the object keeps its own reference
}

void RaiseHostException(const void* ExceptionClass, std::wstring_view Message)
{
    RaiseHostObject(MakeHostException(ExceptionClass, Message));
}

// The message goes straight into a host string: nothing of our heap is needed, so this also works
// at the boundary when our heap is exhausted.
static void* MakeHostExceptionUtf8(const void* Class, std::string_view Message)
{
    UnicodeString M = UnicodeString::FromUtf8(Message);
    return Rtl_Exception_Create(Class, 1, M.Raw());
}

void RaiseHostExceptionUtf8(const void* ExceptionClass, std::string_view Message)
{
    RaiseHostObject(MakeHostExceptionUtf8(ExceptionClass, Message));
}

void* HostExceptionFromCurrent()
{
    try {
        // Rethrows the exception being handled just to sort it by type. Call this only from inside
        // a catch block; with no exception in flight, a bare throw terminates the process.
        throw;
    } catch (const EHookError& E) {
        switch (E.ErrorKind) {
        case EHookError::Kind::OSError: {
            // Only EOSError has the extra field at offset 24, directly after the 24-byte Exception
            // part. Writing the code into a plain Exception object would run past its end.
            void* O = MakeHostExceptionUtf8(RtlClass::EOSError(), E.what());
            *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(O) + kOSErrorCodeOffset) = E.ErrorCode;
            return O;
        }
        case EHookError::Kind::OutOfMemory:
            return MakeHostExceptionUtf8(RtlClass::EOutOfMemory(), E.what());
        case EHookError::Kind::ConvertError:
            return MakeHostExceptionUtf8(RtlClass::EConvertError(), E.what());
        default:
            return MakeHostExceptionUtf8(RtlClass::Exception(), E.what());
        }
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so its handler must stay ahead of that one,
        // or it would surface as a plain Exception.
        return MakeHostException(RtlClass::EOutOfMemory(), L"Out of memory");
    } catch (const std::exception& E) {
        return MakeHostExceptionUtf8(RtlClass::Exception(), E.what());
    } catch (...) {
        return MakeHostException(RtlClass::Exception(), L"Unknown C++ exception");
    }
}

long HostSafeCallException(void* Self, THostException& Caught)
{
    const void* Handler = ClassView::Of(Self).RootMethod(vmt::SafeCallException);
    const long R = HostCall<long(void*, void*, void*)>(Handler, Self, Caught.Object, Caught.Address);
    Caught.Release();
    return R;
}
