// Host strings crossing both ways with the host's reference counting, allocated and released
// only by the stand-in run-time library (whose live-block counter must end where it started).
#include "LiveBlocks.h"
#include "Probe.h"
#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "delphi/HostString.h"

#include <windows.h>
#include <oleauto.h>

using HostStrings = LiveBlocksTest;

TEST_F(HostStrings, BuilderHasTheHostLayoutAndCountsReferences)
{
    UnicodeString A(L"abc");
    ASSERT_NE(A.Raw(), nullptr);
    const TStrRec* R = StrRec(A.Raw());
    EXPECT_EQ(R->CodePage, 1200);
    EXPECT_EQ(R->ElemSize, 2);
    EXPECT_EQ(R->Length, 3);
    EXPECT_EQ(R->RefCnt, 1);
    EXPECT_EQ(A.Raw()[3], L'\0');
    {
        UnicodeString B = A;
        EXPECT_EQ(B.Raw(), A.Raw()); // shared, not copied
        EXPECT_EQ(R->RefCnt, 2);
    }
    EXPECT_EQ(R->RefCnt, 1);
    EXPECT_TRUE(UnicodeString(L"").Raw() == nullptr); // the empty string is nil
    UnicodeString C = UnicodeString::FromUtf8("gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ(C.Str(), L"gr\u00FC\u00DF");
    EXPECT_EQ(C.View().Utf8(), "gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ((A + C).Str(), L"abcgr\u00FC\u00DF");
}

TEST_F(HostStrings, OursIntoHostCodeAndTheHostsResultBack)
{
    UnicodeString A(L"one "), B(L"two "), C(L"three "), D(L"four");
    UnicodeString Res;
    // function Join(const A, B, C, D: string): string: D and the hidden result on the stack.
    HostCall<void(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, wchar_t**)>(
        Code(ProbeJoin), A.Raw(), B.Raw(), C.Raw(), D.Raw(), Res.Var());
    EXPECT_EQ(Res.Str(), L"one two three four");
    EXPECT_EQ(StrRec(Res.Raw())->RefCnt, 1);
    for (auto* S : {&A, &B, &C, &D}) EXPECT_EQ(S->View().RefCount(), 1); // const parameters untouched

    // A result variable that already holds a string gets it released, not leaked.
    HostCall<void(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, wchar_t**)>(
        Code(ProbeJoin), D.Raw(), nullptr, nullptr, nullptr, Res.Var());
    EXPECT_EQ(Res.Raw(), D.Raw()); // one non-empty part: the host shares it
    EXPECT_EQ(D.View().RefCount(), 2);
}

TEST_F(HostStrings, HostConstantsAreCopiedNeverCounted)
{
    const wchar_t* Const = ProbeConstString();
    ASSERT_EQ(StrRec(Const)->RefCnt, -1);
    UnicodeString Hello;
    int Self = 0;
    HostCall<void(void*, int, wchar_t**)>(Code(ProbeHello), &Self, 3, Hello.Var());
    EXPECT_EQ(Hello.Str(), L"Hello");
    EXPECT_NE(Hello.Raw(), Const);
    EXPECT_EQ(Hello.View().RefCount(), 1);
    EXPECT_EQ(ProbeSeen[1], 3u);

    UnicodeString Mine = UnicodeString::Ref(Const); // we keep a host constant: a copy of our own
    EXPECT_NE(Mine.Raw(), Const);
    EXPECT_EQ(Mine.View().RefCount(), 1);
    EXPECT_EQ(StrRec(Const)->RefCnt, -1);
    Mine.Clear();
    Mine.Clear(); // twice is harmless
    EXPECT_EQ(Mine.Raw(), nullptr);
}

namespace {
// function Describe(const S: string; N: Integer): string;  called by host code.
void Describe(const wchar_t* S, int N, wchar_t** Result)
{
    std::wstring Text = UStrView(S).Str() + L" x" + std::to_wstring(N);
    UStrAssign(Result, Text);
}
} // namespace

TEST_F(HostStrings, HostCallsUsWithAStringAndTakesOurResult)
{
    UnicodeString In(L"item");
    wchar_t* Out = nullptr; // the host's result variable
    uint32_t Regs[3] = {uint32_t(reinterpret_cast<uintptr_t>(In.Raw())), 4,
                        uint32_t(reinterpret_cast<uintptr_t>(&Out))};
    uint32_t Edx;
    int Imbalance = -1;
    ProbeCall(RegisterEntry<&Describe>(), Regs, nullptr, 0, &Edx, &Imbalance);
    EXPECT_EQ(Imbalance, 0);
    EXPECT_EQ(UStrView(Out).Str(), L"item x4");
    EXPECT_EQ(UStrView(Out).RefCount(), 1);
    EXPECT_EQ(In.View().RefCount(), 1);
    Rtl_UStrClr(&Out); // the host releases its variable
}

TEST_F(HostStrings, AnsiWideShortStringsAndDynamicArrays)
{
    AnsiString A("caf\xE9", 1252);
    EXPECT_EQ(A.View().CodePage(), 1252);
    EXPECT_EQ(StrRec(A.Raw())->ElemSize, 1);
    EXPECT_EQ(A.Str(), "caf\xE9");
    AnsiString B = A;
    EXPECT_EQ(A.View().RefCount(), 2);
    B.Clear();
    EXPECT_EQ(A.View().RefCount(), 1);

    WideString W(L"wide");
    EXPECT_EQ(SysStringLen(const_cast<BSTR>(W.Raw())), 4u);
    EXPECT_EQ(W.Str(), L"wide");
    WideString W2 = W;
    EXPECT_NE(W2.Raw(), W.Raw()); // BSTRs are copied, never shared

    unsigned char Short[256];
    ShortStringStore(Short, std::string(300, 'x'));
    EXPECT_EQ(Short[0], 255);
    ShortStringStore(Short, "TForm1", 4);
    EXPECT_EQ(ShortStringView(Short), "TFor");

    void* Arr = DynArrayNew(10, sizeof(int32_t));
    EXPECT_EQ(DynArrayLength(Arr), 10);
    EXPECT_EQ(static_cast<int32_t*>(Arr)[9], 0);
    DynArrayAddRef(Arr);
    void* Second = Arr;
    DynArrayRelease(&Second);
    EXPECT_EQ(DynArrayRefCount(Arr), 1);
    DynArrayRelease(&Arr);
    EXPECT_EQ(Arr, nullptr);
    EXPECT_EQ(DynArrayNew(0, 4), nullptr);
}

// A length whose byte size does not fit is refused the host's way, for a string held once (resized
// in place) as for a shared one (copied), and the string is left as it was.
TEST_F(HostStrings, SetLengthBeyondWhatFitsRaisesOutOfMemoryAndKeepsTheString)
{
    for (bool Shared : {false, true})
        for (int NewLength : {0x3FFFFFFA, 0x40000000, 0x7FFFFFFF}) {
            SCOPED_TRACE(testing::Message() << (Shared ? "shared " : "unique ") << NewLength);
            UnicodeString S(L"abc");
            UnicodeString Other;
            if (Shared) Other = S;
            THostException E;
            EXPECT_FALSE(HostTryExcept([&] { Rtl_UStrSetLength(S.Var(), NewLength); }, &E));
            EXPECT_EQ(E.ClassName(), "EOutOfMemory");
            E.Release();
            EXPECT_EQ(S.Str(), L"abc");
            EXPECT_EQ(S.View().RefCount(), Shared ? 2 : 1);
        }
}
