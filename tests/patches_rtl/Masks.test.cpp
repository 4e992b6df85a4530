// "RTL.Masks" on the stand-in rtl140.bpl: random masks and names matched by the host's TMask and by
// the replacement; state arrays the host's builder never makes (more than 30 skip states); a mask of
// many stars on a long name.
#include "tests/patches_rtl/RtlCalls.h"

#include "patches/rtl/MaskMatch.h"
#include "patches/rtl/RtlPatches.h"
#include "delphi/HostSeh.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <vector>

using namespace rtlcalls;
using namespace testsupport;

namespace {

void* NewMask(const std::wstring& Mask)
{
    UnicodeString M(Mask);
    return HostCall<void*(const void*, uint32_t, const wchar_t*)>(Export(rtlname::MaskCreate), Export(rtlname::MaskClass), 1u,
                                                                   M.Raw());
}
void FreeMask(void* M) { HostCall<void(void*, uint32_t)>(Export(rtlname::MaskDestroy), M, 1u); }
bool Matches(void* M, const std::wstring& Name)
{
    UnicodeString N(Name);
    return HostCall<bool(void*, const wchar_t*)>(Export(rtlname::MaskMatches), M, N.Raw());
}

std::wstring RandomText(std::mt19937& R, const wchar_t* Alphabet, int MaxLen)
{
    const size_t A = wcslen(Alphabet);
    std::wstring S(R() % (MaxLen + 1), L' ');
    for (auto& C : S) C = Alphabet[R() % A];
    return S;
}

struct TMaskCases {
    std::vector<std::wstring> Masks, Names;
};

TMaskCases MakeCases()
{
    std::mt19937 R(2010);
    TMaskCases C;
    C.Masks = {L"*",      L"*.pas", L"?",         L"a?c",       L"*a",        L"[a-c]*", L"[!a-c]x",
               L"*.*",    L"A*B*C", L"[AB]?[!c]", L"*\xd83d\xde00*", L"", L"*?*",  L"??*"};
    for (int I = 0; I < 300; ++I) C.Masks.push_back(RandomText(R, L"ab.*?*[]!-cAB", 8));
    C.Names = {L"", L"a", L"unit.pas", L"UNIT.PAS", L"abc", L"x\xd83d\xde00y", L"aXc", L"bx", L"dx", L"a.b.c"};
    for (int I = 0; I < 200; ++I) C.Names.push_back(RandomText(R, L"abcAB.x", 10));
    return C;
}

// Every mask the host accepts against every name; masks the host refuses are left out.
std::vector<int> RunMasks(const TMaskCases& C)
{
    std::vector<int> R;
    for (const auto& M : C.Masks) {
        void* Mask = nullptr;
        if (!HostTryExcept([&] { Mask = NewMask(M); })) {
            R.push_back(-1);
            continue;
        }
        for (const auto& N : C.Names) R.push_back(Matches(Mask, N));
        FreeMask(Mask);
    }
    return R;
}

} // namespace

TEST(Masks, ReplacementMatchesAsTheHost)
{
    ASSERT_NE(LoadStandIn(rtlname::kRtl), nullptr);
    const TMaskCases Cases = MakeCases();
    const std::vector<int> Host = RunMasks(Cases);
    // The builder refuses unclosed sets and more than 30 stars.
    EXPECT_FALSE(HostTryExcept([&] { NewMask(L"[ab"); }));
    std::wstring ManyStars;
    for (int I = 0; I < 31; ++I) ManyStars += L"*a";
    EXPECT_FALSE(HostTryExcept([&] { NewMask(ManyStars); }));

    ResetRegistry();
    MasksOptimization::Install();
    ASSERT_EQ(PatchState(L"RTL.Masks"), "applied");
    ASSERT_TRUE(Redirected(rtlname::MaskMatches));
    EXPECT_EQ(RunMasks(Cases), Host);

    void* Last = NewMask(L"*a.pas");
    EXPECT_TRUE(Matches(Last, L"a.pasa.pas")); // the literal found at its last place by backtracking
    EXPECT_FALSE(Matches(Last, L"a.pasa.pa"));
    FreeMask(Last);
    void* Any = NewMask(L"ab?");
    EXPECT_FALSE(Matches(Any, L"ab")); // "?" does not match the end
    FreeMask(Any);

    // 30 stars on a 250-character name that almost matches: the resume points are taken once each.
    std::wstring Thirty;
    for (int I = 0; I < 29; ++I) Thirty += L"*a";
    Thirty += L"*b";
    void* Mask = NewMask(Thirty);
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Matches(Mask, std::wstring(250, L'a')));
    EXPECT_TRUE(Matches(Mask, std::wstring(249, L'a') + L"b"));
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(5)); // exponential would be years
    FreeMask(Mask);
}

TEST(Masks, StateArraysBeyondTheBuildersLimit)
{
    // 40 skip states "*A", then the end: a name matches when it holds at least 40 'a's.
    std::vector<TMaskState> States(41);
    for (int I = 0; I < 40; ++I) {
        States[I].SkipTo = 1;
        States[I].Kind = mkLiteral;
        States[I].Literal = L'A';
    }
    States[40].Kind = mkLiteral; // the terminating NUL
    States[40].SkipTo = 1;
    const std::wstring Forty(40, L'a'), Less = L"x" + std::wstring(39, L'a') + L"x";
    EXPECT_EQ(MaskMatchStates(Forty.c_str(), int(Forty.size()), States.data(), 41), TMaskResult::Match);
    EXPECT_EQ(MaskMatchStates(Less.c_str(), int(Less.size()), States.data(), 41), TMaskResult::NoMatch);
    const std::wstring Long(5000, L'a');
    EXPECT_EQ(MaskMatchStates(Long.c_str(), int(Long.size()), States.data(), 41), TMaskResult::Match);
    EXPECT_EQ(MaskMatchStates(nullptr, 0, States.data(), 41), TMaskResult::NoMatch);
}
