// Host exceptions and hardware faults through our frames: finally parts run, host handlers get
// the class and message, C++ exceptions become host exceptions at the boundary, faults are
// contained by the guard.
#include "LiveBlocks.h"
#include "Probe.h"
#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/HostSeh.h"
#include "delphi/HookError.h"

#include <windows.h>

#include <cstdlib>
#include <new>
#include <stdexcept>

using HostSeh = LiveBlocksTest;

namespace {
// Set while a test needs our own heap to be exhausted: every operator new of this program fails.
volatile bool FailAllocations = false;
} // namespace

void* operator new(size_t Size)
{
    if (!FailAllocations)
        if (void* P = std::malloc(Size ? Size : 1)) return P;
    throw std::bad_alloc();
}
void operator delete(void* P) noexcept { std::free(P); }
void operator delete(void* P, size_t) noexcept { std::free(P); }

namespace {

// Addresses in the first page: reading or writing them faults.
volatile int* BadPointer(uintptr_t Address)
{
    static volatile uintptr_t Cell;
    Cell = Address;
    return reinterpret_cast<volatile int*>(Cell);
}

void RaiseFromHost(const void* Class, const wchar_t* Msg)
{
    HostCall<void(const void*, const wchar_t*)>(Code(ProbeRaise), Class, Msg);
}

std::wstring MessageOf(void* Obj)
{
    return UStrView(static_cast<TExceptionRec*>(Obj)->Message).Str();
}

int FinallyRuns;

// A C++ frame between two pieces of host code: the host raises below it, the host catches
// above it. Its cleanup (here: a string it owns) must run in the finally helper.
void FrameWithCleanup(uint32_t Depth)
{
    UnicodeString Msg(L"Unexpected token at line " + std::to_wstring(Depth));
    HostTryFinally([&] { RaiseFromHost(RtlClass::EParserError(), Msg.Raw()); },
                   [&] {
                       ++FinallyRuns;
                       Msg.Clear();
                   });
}

void ThrowsCpp(uint32_t Kind)
{
    HostBoundary([&] {
        if (Kind == 1) throw std::runtime_error("the index is corrupt");
        if (Kind == 2) throw EHookError("cannot write", EHookError::Kind::OSError, 5);
        if (Kind == 3) throw std::bad_alloc();
    });
}

// The C++ exception is made first; then our heap runs dry, so turning it into a host exception
// must not need any of it.
void ThrowsCppWithoutHeap(uint32_t Kind)
{
    HostBoundary([&] {
        if (Kind == 1) {
            std::runtime_error E("the index is corrupt");
            FailAllocations = true;
            throw E;
        }
        EHookError E(Kind == 2 ? "cannot write" : "Cannot handle opcode 83 ec 10 53",
                     Kind == 2 ? EHookError::Kind::OSError : EHookError::Kind::General, 5);
        FailAllocations = true;
        throw E;
    });
}

} // namespace

TEST_F(HostSeh, HostExceptionThroughOurFrameRunsTheFinallyPartAndReachesTheHostHandler)
{
    for (int Round = 1; Round <= 3; ++Round) { // repeatable: the SEH chain is left intact
        FinallyRuns = 0;
        void* Obj = nullptr;
        uint32_t Code = ProbeTryExcept(RegisterEntry<&FrameWithCleanup>(), uint32_t(Round), &Obj);
        ASSERT_EQ(Code, cHostExceptionCode);
        ASSERT_NE(Obj, nullptr);
        EXPECT_EQ(FinallyRuns, 1);
        EXPECT_EQ(ClassView::Of(Obj).Name(), "EParserError");
        EXPECT_EQ(MessageOf(Obj), L"Unexpected token at line " + std::to_wstring(Round));
        Rtl_TObject_Free(Obj); // the host's handler frees the object when it is done
    }
}

TEST_F(HostSeh, CppExceptionAtTheBoundaryArrivesAsAHostException)
{
    struct Case {
        uint32_t Kind;
        const char* Class;
        const wchar_t* Message;
    } Cases[] = {
        {1, "Exception", L"the index is corrupt"},
        {2, "EOSError", L"cannot write"},
        {3, "EOutOfMemory", L"Out of memory"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Class);
        void* Obj = nullptr;
        ASSERT_EQ(ProbeTryExcept(RegisterEntry<&ThrowsCpp>(), C.Kind, &Obj), cHostExceptionCode);
        EXPECT_EQ(ClassView::Of(Obj).Name(), C.Class);
        EXPECT_EQ(MessageOf(Obj), C.Message);
        if (C.Kind == 2) {
            EXPECT_EQ(static_cast<TExternalRec*>(Obj)->ExceptionRecord, reinterpret_cast<void*>(5)); // ErrorCode
        }
        Rtl_TObject_Free(Obj);
    }
    void* Obj = nullptr;
    EXPECT_EQ(ProbeTryExcept(RegisterEntry<&ThrowsCpp>(), 0, &Obj), 0u); // nothing thrown: nothing raised
}

TEST_F(HostSeh, CppExceptionAtTheBoundaryArrivesAsAHostExceptionWhenOurHeapIsExhausted)
{
    struct Case {
        uint32_t Kind;
        const char* Class;
        const wchar_t* Message;
    } Cases[] = {
        {1, "Exception", L"the index is corrupt"},
        {2, "EOSError", L"cannot write"},
        {3, "Exception", L"Cannot handle opcode 83 ec 10 53"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Class);
        void* Obj = nullptr;
        const uint32_t Code = ProbeTryExcept(RegisterEntry<&ThrowsCppWithoutHeap>(), C.Kind, &Obj);
        FailAllocations = false;
        ASSERT_EQ(Code, cHostExceptionCode);
        EXPECT_EQ(ClassView::Of(Obj).Name(), C.Class);
        EXPECT_EQ(MessageOf(Obj), C.Message);
        Rtl_TObject_Free(Obj);
    }
}

TEST_F(HostSeh, TryExceptTellsClassAndMessageOfAHostException)
{
    UnicodeString Msg(L"Duplicates not allowed");
    THostException E;
    bool Completed = HostTryExcept([&] { RaiseFromHost(RtlClass::EStringListError(), Msg.Raw()); }, &E);
    ASSERT_FALSE(Completed);
    EXPECT_TRUE(E.IsHost());
    EXPECT_EQ(E.ClassName(), "EStringListError");
    EXPECT_EQ(E.Message(), L"Duplicates not allowed");
    EXPECT_TRUE(E.InheritsFrom(RtlClass::Exception()));
    EXPECT_FALSE(E.InheritsFrom(RtlClass::EListError()));
    E.Release();
    EXPECT_TRUE(HostTryExcept([] {}));

    // Raised from our side the host's way: an object of the class, made by the run-time library.
    EXPECT_FALSE(HostTryExcept([] { RaiseHostExceptionUtf8(RtlClass::EParserError(), "Zeile 3: \xC3\xBC erwartet"); }, &E));
    EXPECT_EQ(E.Code, cHostExceptionCode);
    EXPECT_EQ(E.ClassName(), "EParserError");
    EXPECT_EQ(E.Message(), L"Zeile 3: \u00FC erwartet");
    E.Release();
}

TEST_F(HostSeh, FaultGuardContainsAccessViolationsButNotHostExceptions)
{
    for (int Round = 0; Round < 3; ++Round) {
        volatile int Value = 0;
        THostException F;
        EXPECT_FALSE(FaultGuard([&] { Value = *BadPointer(16); }, &F));
        EXPECT_EQ(F.Code, uint32_t(EXCEPTION_ACCESS_VIOLATION));
        EXPECT_EQ(F.FaultInfo[0], 0u); // a read
        EXPECT_EQ(F.FaultInfo[1], 16u);
        EXPECT_EQ(F.ClassName(), "EAccessViolation");
        EXPECT_NE(F.Message().find(L"Read of address 00000010"), std::wstring::npos);
    }
    int Good = 5, Copy = 0;
    EXPECT_TRUE(SafeRead(&Copy, &Good, sizeof Good));
    EXPECT_EQ(Copy, 5);
    EXPECT_FALSE(SafeRead(&Copy, reinterpret_cast<void*>(uintptr_t(8)), 4));

    // A host exception passes the guard and reaches the next handler.
    UnicodeString Msg(L"not a fault");
    bool GuardReturned = false;
    THostException E;
    EXPECT_FALSE(HostTryExcept(
        [&] {
            (void)FaultGuard([&] { RaiseFromHost(RtlClass::EConvertError(), Msg.Raw()); });
            GuardReturned = true;
        },
        &E));
    EXPECT_FALSE(GuardReturned);
    EXPECT_EQ(E.ClassName(), "EConvertError");
    E.Release();
}

TEST_F(HostSeh, FinallyRunsOnFaultsOnCppExceptionsAndOnNormalReturn)
{
    int Runs = 0;
    THostException E;
    EXPECT_FALSE(HostTryExcept(
        [&] { HostTryFinally([&] { *BadPointer(4) = 1; }, [&] { ++Runs; }); }, &E));
    EXPECT_EQ(Runs, 1);
    EXPECT_EQ(E.FaultInfo[0], 1u); // a write

    EXPECT_THROW(HostTryFinally([&] { throw std::logic_error("c++"); }, [&] { ++Runs; }), std::logic_error);
    EXPECT_EQ(Runs, 2);

    HostTryFinally([] {}, [&] { ++Runs; });
    EXPECT_EQ(Runs, 3);

    // Nested: inner finally, then outer finally, then the handler.
    std::string Order;
    UnicodeString Msg(L"x");
    EXPECT_FALSE(HostTryExcept(
        [&] {
            HostTryFinally(
                [&] { HostTryFinally([&] { RaiseFromHost(RtlClass::Exception(), Msg.Raw()); }, [&] { Order += "inner "; }); },
                [&] { Order += "outer"; });
        },
        &E));
    EXPECT_EQ(Order, "inner outer");
    E.Release();
}

TEST_F(HostSeh, CaughtHostExceptionCanBeRaisedAgain)
{
    UnicodeString Msg(L"again");
    THostException Outer;
    EXPECT_FALSE(HostTryExcept(
        [&] {
            THostException Inner;
            if (!HostTryExcept([&] { RaiseFromHost(RtlClass::EListError(), Msg.Raw()); }, &Inner)) {
                Inner.Reraise();
            }
        },
        &Outer));
    EXPECT_EQ(Outer.ClassName(), "EListError");
    EXPECT_EQ(Outer.Message(), L"again");
    Outer.Release();
}

TEST_F(HostSeh, FaultInsideAFinallyDuringAnUnwind)
{
    for (int Round = 0; Round < 3; ++Round) { // repeatable: the SEH chain is left intact
        // Unguarded: the fault in the finally part replaces the one being unwound, the finally part
        // runs once, and the outer handler gets the new fault.
        int Runs = 0;
        THostException E;
        EXPECT_FALSE(HostTryExcept(
            [&] {
                HostTryFinally([&] { *BadPointer(4) = 1; },
                               [&] {
                                   ++Runs;
                                   volatile int V = *BadPointer(16);
                                   (void)V;
                               });
            },
            &E));
        EXPECT_EQ(Runs, 1);
        EXPECT_EQ(E.Code, uint32_t(EXCEPTION_ACCESS_VIOLATION));
        EXPECT_EQ(E.FaultInfo[0], 0u); // the read in the finally part
        EXPECT_EQ(E.FaultInfo[1], 16u);

        // Guarded inside the finally part: contained there, and the first fault goes on to the handler.
        Runs = 0;
        bool Contained = true;
        EXPECT_FALSE(HostTryExcept(
            [&] {
                HostTryFinally([&] { *BadPointer(4) = 1; },
                               [&] {
                                   ++Runs;
                                   Contained = !FaultGuard([&] {
                                       volatile int V = *BadPointer(16);
                                       (void)V;
                                   });
                               });
            },
            &E));
        EXPECT_EQ(Runs, 1);
        EXPECT_TRUE(Contained);
        EXPECT_EQ(E.FaultInfo[0], 1u); // the write in the body
        EXPECT_EQ(E.FaultInfo[1], 4u);
    }
    EXPECT_TRUE(HostTryExcept([] {}));
    EXPECT_THROW(HostTryFinally([] { throw std::logic_error("c++"); }, [] {}), std::logic_error);
}
