// Register-convention calls both ways against host-style assembler: every value arrives where
// the host puts it, results come back in the host's registers, and the stack is balanced.
#include "Probe.h"
#include "LiveBlocks.h"
#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace {

const void* const kRecorders[8] = {Code(ProbeRecord0), Code(ProbeRecord1), Code(ProbeRecord2), Code(ProbeRecord3),
                                   Code(ProbeRecord4), Code(ProbeRecord5), Code(ProbeRecord6), Code(ProbeRecord7)};

template <size_t>
using Int = int;

// esp before and after Call(): zero when the callee removed exactly what our side pushed.
template <typename F>
__attribute__((always_inline)) inline int EspDrift(F&& Call)
{
    uintptr_t Before, After;
    asm volatile("mov %%esp, %0" : "=r"(Before)::"memory");
    Call();
    asm volatile("mov %%esp, %0" : "=r"(After)::"memory");
    return int(After - Before);
}

template <size_t... I>
void CallRecorder(std::index_sequence<I...>)
{
    constexpr size_t N = sizeof...(I);
    std::memset(ProbeSeen, 0, sizeof(uint32_t) * 16);
    uint32_t Result = 0;
    int Drift = EspDrift([&]() __attribute__((always_inline)) {
        Result = HostCall<uint32_t(Int<I>...)>(kRecorders[N], int(101 + I)...);
    });
    SCOPED_TRACE(testing::Message() << N << " parameters");
    EXPECT_EQ(Result, 0xC0DE0000u + N);
    EXPECT_EQ(Drift, 0);
    // The first three in EAX, EDX, ECX; the rest pushed left to right, so the last is at [esp+4].
    for (size_t k = 0; k < N && k < 3; ++k) EXPECT_EQ(ProbeSeen[k], 101 + k) << "register " << k;
    for (size_t k = 3; k < N; ++k) EXPECT_EQ(ProbeSeen[3 + (N - 1 - k)], 101 + k) << "stack parameter " << k;
    EXPECT_EQ(HostStackBytes<uint32_t(Int<I>...)>, N > 3 ? 4 * (N - 3) : 0);
}

template <size_t... N>
void CallAllRecorders(std::index_sequence<N...>)
{
    (CallRecorder(std::make_index_sequence<N>{}), ...);
}

} // namespace

TEST(HostCall, CallsHostRoutinesWithZeroToSevenParameters)
{
    CallAllRecorders(std::make_index_sequence<8>{});
}

TEST(HostCall, Int64AndDoubleGoOnTheStackAndResultsComeBackInTheHostRegisters)
{
    int Self = 0;
    double R = 0;
    int Drift = EspDrift([&]() __attribute__((always_inline)) {
        R = HostCall<double(void*, int64_t, int, double)>(Code(ProbeMixed), &Self, int64_t(0x100000000LL), 7, 0.25);
    });
    EXPECT_EQ(R, 4294967296.0 + 7 + 0.5);
    EXPECT_EQ(ProbeSeen[0], uint32_t(reinterpret_cast<uintptr_t>(&Self)));
    EXPECT_EQ(ProbeSeen[1], 7u); // B took EDX: the Int64 before it used no register
    EXPECT_EQ(Drift, 0);

    int64_t D = 0;
    Drift = EspDrift([&]() __attribute__((always_inline)) {
        D = HostCall<int64_t(int64_t, int64_t)>(Code(ProbeSub64), int64_t(0x500000000LL), int64_t(-3));
    });
    EXPECT_EQ(D, 0x500000003LL); // A - B with A, B in declaration order
    EXPECT_EQ(Drift, 0);
}

// ---- The host calling us ---------------------------------------------------------------------

namespace {

int Got[8];
int GotCount;

template <size_t... I>
int Take(Int<I>... A)
{
    int V[] = {A..., 0};
    GotCount = int(sizeof...(I));
    for (size_t k = 0; k < sizeof...(I); ++k) Got[k] = V[k];
    return 1000 + int(sizeof...(I));
}

template <size_t... I>
constexpr auto TakeN(std::index_sequence<I...>)
{
    return &Take<I...>;
}

template <size_t N>
void CallFromHost()
{
    SCOPED_TRACE(testing::Message() << N << " parameters");
    void* Entry = RegisterEntry<TakeN(std::make_index_sequence<N>{})>();
    uint32_t Regs[3] = {11, 12, 13};
    uint32_t Stack[4] = {14, 15, 16, 17}; // pushed in this order: declared order
    uint32_t Edx = 0;
    int Imbalance = -1;
    int Words = N > 3 ? int(N - 3) : 0;
    std::memset(Got, 0, sizeof Got);
    uint32_t R = ProbeCall(Entry, Regs, Stack, Words, &Edx, &Imbalance);
    EXPECT_EQ(R, 1000u + N);
    EXPECT_EQ(Imbalance, 0);
    ASSERT_EQ(GotCount, int(N));
    for (size_t k = 0; k < N; ++k) EXPECT_EQ(Got[k], int(11 + k)) << "parameter " << k;
}

template <size_t... N>
void CallAllFromHost(std::index_sequence<N...>)
{
    (CallFromHost<N>(), ...);
}

double Mixed(void* Self, int64_t A, int B, double D)
{
    Got[0] = int(reinterpret_cast<intptr_t>(Self));
    return double(A) + B + 2 * D;
}

int64_t Sub64(int64_t A, int64_t B) { return A - B; }

bool IsEven(int X) { return X % 2 == 0; }

} // namespace

TEST(HostCall, HostCallsOurEntriesWithZeroToSevenParameters)
{
    CallAllFromHost(std::make_index_sequence<8>{});
}

TEST(HostCall, HostCallsOurEntriesWithInt64DoubleAndBooleanResults)
{
    uint32_t Edx = 0;
    int Imbalance = -1;
    // Mixed(Self = 77, A = 2^32 + 1, B = 5, D = 1.5): A pushed high word first, then D.
    double D = 1.5;
    uint32_t DW[2];
    std::memcpy(DW, &D, 8);
    uint32_t Regs[3] = {77, 5, 0};
    uint32_t Stack[4] = {1, 1, DW[1], DW[0]};
    double R = ProbeCallFloat(RegisterEntry<&Mixed>(), Regs, Stack, 4, &Edx, &Imbalance);
    EXPECT_EQ(R, 4294967297.0 + 5 + 3.0);
    EXPECT_EQ(Got[0], 77);
    EXPECT_EQ(Imbalance, 0);

    uint32_t S64[4] = {0x7, 0x10, 0x0, 0x1}; // A = 0x7_00000010, B = 1
    uint32_t Lo = ProbeCall(RegisterEntry<&Sub64>(), Regs, S64, 4, &Edx, &Imbalance);
    EXPECT_EQ((uint64_t(Edx) << 32) | Lo, 0x70000000FULL);
    EXPECT_EQ(Imbalance, 0);

    uint32_t Odd[3] = {3, 0, 0}, Even[3] = {0xFFFFFF00u + 4, 0, 0};
    EXPECT_EQ(ProbeCall(RegisterEntry<&IsEven>(), Odd, nullptr, 0, &Edx, &Imbalance) & 0xFF, 0u);
    EXPECT_EQ(ProbeCall(RegisterEntry<&IsEven>(), Even, nullptr, 0, &Edx, &Imbalance) & 0xFF, 1u);
}

TEST(HostCall, ProbeDetectsACalleeThatRemovesTheWrongAmount)
{
    // Seven-parameter routine called with only three of its four stack words: it removes 16 bytes
    // where 12 were pushed. The check the other tests rely on must see that.
    uint32_t Regs[3] = {1, 2, 3}, Stack[3] = {4, 5, 6}, Edx;
    int Imbalance = 0;
    ProbeCall(Code(ProbeRecord7), Regs, Stack, 3, &Edx, &Imbalance);
    EXPECT_EQ(Imbalance, 4);
}

TEST(HostCall, SafecallReturnsTheHResultAndTheResultThroughTheTrailingParameter)
{
    int Self = 0, Result = -1;
    EXPECT_EQ((HostSafecall<int(void*, int, int)>(Code(ProbeSafeDiv), &Self, 7, 2, &Result)), 0);
    EXPECT_EQ(Result, 3);
    Result = -1;
    EXPECT_EQ((HostSafecall<int(void*, int, int)>(Code(ProbeSafeDiv), &Self, 7, 0, &Result)), long(0x80020012));
    EXPECT_EQ(Result, -1);
}

using HostObjects = LiveBlocksTest;

TEST_F(HostObjects, ConstructorDestructorAndClassMethodByTheirExports)
{
    HMODULE Rtl = GetModuleHandleW(L"rtl140.bpl");
    const void* Ctor = reinterpret_cast<const void*>(GetProcAddress(Rtl, "@Classes@TStringList@$bctr$qqrv"));
    const void* InheritsFrom =
        reinterpret_cast<const void*>(GetProcAddress(Rtl, "@System@TObject@InheritsFrom$qqrp17System@TMetaClass"));
    ASSERT_TRUE(Ctor && InheritsFrom);
    long Before = StandInLiveBlocks();
    void* List = HostConstruct<>(Ctor, RtlClass::TStringList());
    ASSERT_NE(List, nullptr);
    EXPECT_EQ(ClassView::Of(List).Ref(), RtlClass::TStringList());
    EXPECT_EQ(static_cast<TStringListRec*>(List)->Delimiter, L','); // the constructor's body ran
    EXPECT_EQ(StandInLiveBlocks(), Before + 1);
    EXPECT_TRUE((HostCall<bool(const void*, const void*)>(InheritsFrom, RtlClass::TStringList(), RtlClass::TStrings())));
    EXPECT_FALSE((HostCall<bool(const void*, const void*)>(InheritsFrom, RtlClass::TStrings(), RtlClass::TStringList())));
    HostDestroy(ClassView::Of(List).RootMethod(vmt::Destroy), List);
    EXPECT_EQ(StandInLiveBlocks(), Before);
}
