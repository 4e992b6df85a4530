// "Compiler.PrefetchToken" and "Compiler.StrLenCalls" on the stand-in compiler: a source with short,
// long and rewritten (string literal) tokens scanned with prefetches before installation (a heap
// block per saved token, strlen on every text) and after (pool blocks, strlen only on rewritten
// texts) gives the same kinds ahead, texts, copies and restored tokens. The pool itself: exact sizes
// reused, never a smaller block, first fit in list order, the head released twice kept once. A
// broken anchor or a strlen call to another routine runs in a process of its own
// (BREVANTO_TOKEN_CASE): that patch fails, writes nothing, and the other still applies.
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "delphi/DccTokens.h"
#include "engine/Signatures.h"
#include "patches/compiler/PrefetchTokenOptimization.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace PrefetchTokenOptimization;

const char* Case() { return std::getenv("BREVANTO_TOKEN_CASE"); }
bool IsCase(const char* C) { return Case() && std::strcmp(Case(), C) == 0; }
constexpr wchar_t kDcc[] = L"dcc140.dll";
constexpr wchar_t kPrefetchId[] = L"Compiler.PrefetchToken";
constexpr wchar_t kStrLenId[] = L"Compiler.StrLenCalls";

template <typename F>
F Dcc(const char* Name)
{
    return testsupport::StandIn<F>(kDcc, Name);
}
uint8_t* Routine(const char* Name) { return Dcc<uint8_t*>(Name); }
long HeapAllocs() { return testsupport::Counter(kDcc, "TokenHeapAllocs"); }
unsigned StrLenCalls() { return Dcc<unsigned (*)()>("StandInStrLenCalls")(); }

// The call operands each patch writes.
struct TSite {
    const char* Routine;
    int Call;
};
const TSite kPrefetchSites[] = {{"StandInTokenSaveState", 22}, {"StandInTokenRestoreState", 15}};
const TSite kStrLenSites[] = {{"StandInTokenSaveState", 11}, {"StandInTokenCopyText", 15}};

std::string Ident(size_t N, char First)
{
    std::string S(N, 'x');
    for (size_t I = 0; I < N; ++I) S[I] = static_cast<char>('a' + I % 26);
    S[0] = First;
    return S;
}

// Token texts of 1987 bytes ask for exactly the smallest pool block (2040), 1988 for one byte more;
// 3000 and 5000 for blocks of their own, 2500 fits the 3000 one; string literals are rewritten
// (an empty one, doubled quotes, a long one).
std::string Source()
{
    return "unit Tokens; const S = 'it''s'; E = ''; A = " + Ident(1987, 'a') + " + " + Ident(1988, 'b') + "; B = " +
           Ident(3000, 'c') + " + 12345 + " + Ident(2500, 'd') + " * " + Ident(5000, 'e') + " - '" + Ident(4000, 'f') +
           "''x'; C = " + Ident(40, 'g') + "(" + Ident(1, 'h') + ", 7);\nend.";
}

// One step: the current token's copies, the kind Ahead tokens on, the token afterwards and the
// block its save asked for.
struct TStep {
    uint32_t Ahead;
    uint32_t CopyLength, ShortLength, AfterLength;
    std::string Copy, Short, After;
    uint32_t Kind, Length, Position, Line, Column, Hash;
    uint8_t Rewritten;
    uint32_t Request;
    bool operator==(const TStep& O) const
    {
        return Ahead == O.Ahead && CopyLength == O.CopyLength && ShortLength == O.ShortLength && AfterLength == O.AfterLength &&
               Copy == O.Copy && Short == O.Short && After == O.After && Kind == O.Kind && Length == O.Length &&
               Position == O.Position && Line == O.Line && Column == O.Column && Hash == O.Hash && Rewritten == O.Rewritten &&
               Request == O.Request;
    }
};

struct TRun {
    std::vector<TStep> Steps;
    std::vector<const uint8_t*> Blocks;  // per step
    long HeapAllocs;
    unsigned StrLenCalls;
};

TRun Scan()
{
    const long allocs = HeapAllocs();
    const unsigned strlens = StrLenCalls();
    Dcc<void (*)(const char*)>("StandInSetTokenSource")(Source().c_str());
    auto text = Dcc<uint32_t (*)(char*, int32_t)>("StandInTokenText");
    auto prefetch = Dcc<uint32_t (*)(int32_t)>("StandInPrefetchToken");
    auto next = Dcc<uint32_t (*)()>("StandInNextToken");
    const TDccToken* token = Dcc<TDccToken* (*)()>("StandInCurrentToken")();
    TRun R;
    static char dest[9000];
    for (int I = 0; token->Kind != kDccTokenEnd; ++I) {
        TStep S{};
        S.CopyLength = text(dest, sizeof dest);
        S.Copy = dest;
        S.ShortLength = text(dest, 4);
        S.Short = dest;
        S.Ahead = prefetch(I % 4);
        S.AfterLength = text(dest, sizeof dest);
        S.After = dest;
        S.Kind = token->Kind, S.Length = token->Length, S.Position = token->Position, S.Line = token->Line;
        S.Column = token->Column, S.Hash = token->Hash, S.Rewritten = token->Rewritten;
        R.Blocks.push_back(static_cast<const uint8_t*>(Dcc<void* (*)(uint32_t*)>("StandInLastTokenBlock")(&S.Request)));
        R.Steps.push_back(S);
        next();
    }
    R.HeapAllocs = HeapAllocs() - allocs;
    R.StrLenCalls = StrLenCalls() - strlens;
    return R;
}

size_t RewrittenSteps(const TRun& R)
{
    size_t N = 0;
    for (const TStep& S : R.Steps) N += S.Rewritten ? 1 : 0;
    return N;
}

TRun g_host;

class TokenEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NE(testsupport::LoadStandIn(kDcc), nullptr);
        g_host = Scan();
        if (Case()) return;
        Initialize();
        RunDeferredInstallers();
    }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new TokenEnvironment);

TEST(TokenPrefetch, UnpatchedSavesEachTokenInAHeapBlockAndMeasuresEveryText)
{
    ASSERT_GT(g_host.Steps.size(), 30u);
    ASSERT_GT(RewrittenSteps(g_host), 2u);
    EXPECT_EQ(g_host.HeapAllocs, static_cast<long>(g_host.Steps.size()));
    EXPECT_EQ(g_host.StrLenCalls, 4 * g_host.Steps.size());  // two copies, the save, a copy after the prefetch
    for (const TStep& S : g_host.Steps) {
        EXPECT_EQ(S.Copy, S.After);
        EXPECT_EQ(S.Request, S.CopyLength + 53);
        // A rewritten text is shorter than its stale Length; any other text has that length.
        if (S.Rewritten) EXPECT_LT(S.CopyLength, S.Length) << S.Copy;
        else EXPECT_EQ(S.CopyLength, S.Length) << S.Copy;
    }
}

TEST(TokenPrefetch, PatchedGivesTheSameTokensFromPoolBlocksAndMeasuresOnlyRewrittenTexts)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    ASSERT_EQ(testsupport::PatchState(kPrefetchId), "applied");
    ASSERT_EQ(testsupport::PatchState(kStrLenId), "applied");
    const TRun R = Scan();
    ASSERT_EQ(R.Steps.size(), g_host.Steps.size());
    for (size_t I = 0; I < R.Steps.size(); ++I) EXPECT_EQ(R.Steps[I], g_host.Steps[I]) << "step " << I << " " << g_host.Steps[I].Copy;
    EXPECT_EQ(R.HeapAllocs, 0);
    EXPECT_EQ(R.StrLenCalls, 4 * RewrittenSteps(R));
    // Each block holds its request; a new block is made only for a request larger than every earlier one
    // (one token is saved at a time, so every block is back in the pool before the next save).
    std::set<const uint8_t*> blocks;
    size_t expected = 0;
    uint32_t largest = 0;
    for (size_t I = 0; I < R.Steps.size(); ++I) {
        const auto* header = reinterpret_cast<const TTokenBlock*>(R.Blocks[I]) - 1;
        EXPECT_GE(header->Size, R.Steps[I].Request) << I;
        EXPECT_GE(header->Size, kTokenBlockMin) << I;
        blocks.insert(R.Blocks[I]);
        if (R.Steps[I].Request > largest && (largest == 0 || R.Steps[I].Request > kTokenBlockMin)) ++expected;
        if (R.Steps[I].Request > largest) largest = R.Steps[I].Request;
    }
    EXPECT_EQ(blocks.size(), expected);
    EXPECT_EQ(expected, 4u);  // 2040, 2041, 3053, 5053
}

// The calls now lead into the plug-in; each pattern matches once in the compiler.
TEST(TokenPrefetch, RedirectsFourCallsAndEachPatternMatchesOnce)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    for (const TSite& S : kPrefetchSites) EXPECT_TRUE(testsupport::InImage(testsupport::RelTarget(Routine(S.Routine) + S.Call))) << S.Routine;
    for (const TSite& S : kStrLenSites) EXPECT_TRUE(testsupport::InImage(testsupport::RelTarget(Routine(S.Routine) + S.Call))) << S.Routine;
    const HMODULE dcc = GetModuleHandleW(kDcc);
    const struct {
        const int16_t* Pattern;
        size_t Length;
        const uint8_t* At;
    } kPatterns[] = {
        {SigPrefetch, std::size(SigPrefetch), Routine("StandInTokenPrefetch")},
        {SigTokenAlloc, std::size(SigTokenAlloc), Routine("StandInTokenSaveState") + 17},
        {SigTokenRelease, std::size(SigTokenRelease), Routine("StandInTokenRestoreState")},
        {SigStrLenSave, std::size(SigStrLenSave), Routine("StandInTokenSaveState")},
        {SigStrLenCopy, std::size(SigStrLenCopy), Routine("StandInTokenCopyText")},
    };
    for (const auto& P : kPatterns) {
        EXPECT_EQ(FindMethodPtr(dcc, P.Pattern, P.Length, 0), P.At);
        EXPECT_EQ(FindMethodPtr(P.At + 1, P.Pattern, P.Length, 0), nullptr);
    }
}

TEST(TokenPool, ReusesExactSizesNeverHandsOutASmallerBlockAndTakesTheFirstFit)
{
    TTokenPool P;
    auto size = [](void* B) { return (static_cast<TTokenBlock*>(B) - 1)->Size; };
    void* a = P.Alloc(100);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(size(a), kTokenBlockMin);
    P.Release(a);
    EXPECT_EQ(P.Alloc(kTokenBlockMin), a);  // the exact size, from the pool
    void* b = P.Alloc(kTokenBlockMin + 1);  // nothing free: a new block of the request
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(size(b), kTokenBlockMin + 1);
    P.Release(a);
    void* c = P.Alloc(kTokenBlockMin + 1);  // a is free but one byte too small
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c != a && c != b);
    P.Release(b);
    P.Release(c);                           // free: c, b, a
    EXPECT_EQ(P.Alloc(1), c);               // the first in list order, not the smallest that fits
    EXPECT_EQ(P.Alloc(kTokenBlockMin), b);
    EXPECT_EQ(P.Alloc(kTokenBlockMin), a);
    P.Release(b);
    P.Release(a);                           // free: a, b
    EXPECT_EQ(P.Alloc(kTokenBlockMin + 1), b);  // unlinked from behind a, which stays free
    EXPECT_EQ(P.Alloc(1), a);
    EXPECT_EQ(P.BlocksMade(), 3u);

    // The head released twice is in the list once: it is handed out once.
    P.Release(a);
    P.Release(a);
    EXPECT_EQ(P.Alloc(1), a);
    void* d = P.Alloc(1);
    EXPECT_TRUE(d != nullptr && d != a && d != b && d != c);
    // A nil block and a request no block can hold change nothing.
    P.Release(nullptr);
    EXPECT_EQ(P.Alloc(UINT32_MAX), nullptr);
    EXPECT_EQ(P.BlocksMade(), 4u);
    P.Release(d);
    EXPECT_EQ(P.Alloc(5), d);

    // Blocks out at the same time each hold their whole request.
    const uint32_t kSizes[] = {5000, kTokenBlockMin, kTokenBlockMin + 1, 3000};
    std::vector<uint8_t*> live;
    for (uint32_t S : kSizes) {
        live.push_back(static_cast<uint8_t*>(P.Alloc(S)));
        std::memset(live.back(), static_cast<int>(live.size()), S);
    }
    for (size_t I = 0; I < live.size(); ++I)
        for (uint32_t K = 0; K < kSizes[I]; ++K) ASSERT_EQ(live[I][K], I + 1) << kSizes[I] << " at " << K;
}

// One patch's anchor broken (or its strlen calls leading to two routines): that patch fails and
// writes nothing, the other applies, and the compiler still answers as before.
TEST(BrokenAnchor, FailsThatPatchOnlyAndWritesNothingForIt)
{
    if (!Case()) GTEST_SKIP() << "runs with BREVANTO_TOKEN_CASE set";
    const struct {
        const char* Name;
        const char* Routine;
        int Offset;
        bool Prefetch;
    } kCases[] = {
        {"Prefetch", "StandInTokenPrefetch", 11, true},       // the jump into the scan loop
        {"Alloc", "StandInTokenSaveState", 29, true},         // after the allocation call
        {"Release", "StandInTokenRestoreState", 13, true},    // before the release call
        {"StrLenSave", "StandInTokenSaveState", 8, false},    // the text pushed for strlen
        {"StrLenCopy", "StandInTokenCopyText", 21, false},    // after the strlen call
        {"StrLenTarget", "StandInTokenCopyText", 15, false},  // its strlen call aimed elsewhere
    };
    const auto* c = std::find_if(std::begin(kCases), std::end(kCases), [](const auto& K) { return IsCase(K.Name); });
    ASSERT_NE(c, std::end(kCases)) << Case();
    uint8_t* at = Routine(c->Routine) + c->Offset;
    uint8_t saved[4];
    std::memcpy(saved, at + 1, 4);
    std::optional<testsupport::TBrokenByte> broken;
    if (IsCase("StrLenTarget")) {
        const int32_t rel = static_cast<int32_t>(Routine("StandInTokenPrefetch") - (at + 5));  // a routine of the compiler, not strlen
        testsupport::WriteCode(at + 1, &rel, 4);
    } else {
        broken.emplace(at);
    }
    const auto& failed = c->Prefetch ? kPrefetchSites : kStrLenSites;
    const auto& applied = c->Prefetch ? kStrLenSites : kPrefetchSites;
    std::vector<testsupport::TCodeSnapshot> untouched;
    for (const TSite& S : failed) untouched.emplace_back(Routine(S.Routine) + S.Call, 5);
    const testsupport::TCodeSnapshot code(testsupport::ModuleCode(GetModuleHandleW(kDcc)));
    Initialize();
    RunDeferredInstallers();
    EXPECT_EQ(testsupport::PatchState(c->Prefetch ? kPrefetchId : kStrLenId), "failed ");
    EXPECT_EQ(testsupport::PatchState(c->Prefetch ? kStrLenId : kPrefetchId), "applied");
    for (const testsupport::TCodeSnapshot& S : untouched) EXPECT_TRUE(S.Unchanged());
    for (const TSite& S : applied) EXPECT_TRUE(testsupport::InImage(testsupport::RelTarget(Routine(S.Routine) + S.Call))) << S.Routine;
    EXPECT_LE(code.ChangedOffsets().size(), 8u);  // the other patch's two call operands only
    if (broken) broken->Restore();
    else testsupport::WriteCode(at + 1, saved, 4);
    const TRun R = Scan();
    EXPECT_EQ(R.Steps, g_host.Steps);
    EXPECT_EQ(R.HeapAllocs, c->Prefetch ? g_host.HeapAllocs : 0);
    EXPECT_EQ(R.StrLenCalls, c->Prefetch ? 4 * RewrittenSteps(R) : g_host.StrLenCalls);
}

}  // namespace
