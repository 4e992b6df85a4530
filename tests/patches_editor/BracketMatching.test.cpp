// "IDE.Editor.ParanMatching" on the stand-in boreditu.dll: three call operands rewritten, nothing
// written without the anchor, and the matcher's results on the same lines before and after.
#include "tests/support/PatchFixture.h"

#include "patches/ide/EditorPatches.h"
#include "tests/support/CodeSites.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace testsupport;

namespace {

const wchar_t kEditor[] = L"boreditu.dll";
const wchar_t kId[] = L"IDE.Editor.ParanMatching";

struct TMatch {
    int Found; // 1 match, 0 none
    int Line, Col;
    bool operator==(const TMatch&) const = default;
};

TMatch Match(const char* Text, int Line, int Col)
{
    auto F = StandIn<int (*)(const char*, int, int, int*, int*)>(kEditor, "StandInMatchBracket");
    TMatch M{0, -1, -1};
    M.Found = F(Text, Line, Col, &M.Line, &M.Col);
    if (M.Found != 1) M.Line = M.Col = -1;
    return M;
}

constexpr TMatch None{0, -1, -1};

struct TCase {
    const char* Text;
    int Line, Col;   // the bracket the search starts on
    TMatch Unpatched;
    TMatch Patched;
};

// In order: a search that starts inside a literal comes right before the comment-bracket searches,
// which must compare plainly whatever state it left.
const TCase kCases[] = {
    // the "(" inside '(' is ignored; the final ")" matches
    {R"~(f('(', x))~", 0, 1, None, {1, 0, 8}},
    // an escaped quote does not end "..."; the "(" inside is ignored
    {R"~(g("\"(", y))~", 0, 1, None, {1, 0, 10}},
    // backward: a quote after two backslashes ends the literal, after one it does not
    {R"~(("\\("))~", 0, 6, {1, 0, 4}, {1, 0, 0}},
    {R"~(("\"("))~", 0, 6, {1, 0, 4}, {1, 0, 0}},
    // a doubled quote keeps the literal open, both ways
    {R"~(f('it''s (', y))~", 0, 1, None, {1, 0, 14}},
    {R"~(f('it''s (', y))~", 0, 14, {1, 0, 9}, {1, 0, 1}},
    // a doubled quote is seen looking ahead going forward and looking back going backward
    {R"~(('a'''))~", 0, 0, {1, 0, 6}, {1, 0, 6}},
    {R"~(('''a'))~", 0, 6, {1, 0, 0}, {1, 0, 0}},
    // a backslash escapes only inside "...": in '\' it is a plain character
    {R"~(f('\', (x)))~", 0, 1, {1, 0, 10}, {1, 0, 10}},
    // a literal's closing quote ends it: the brackets after it pair again
    {R"~((')'x))~", 0, 0, {1, 0, 2}, {1, 0, 5}},
    {R"~((')'x))~", 0, 5, None, {1, 0, 0}},
    {R"~(('a')(x))~", 0, 5, {1, 0, 7}, {1, 0, 7}},
    // the search spans lines
    {"f('(',\n x)", 0, 1, None, {1, 1, 2}},
    // starting on a bracket inside a literal ends that line's scan at once
    {R"~(a('(', b))~", 0, 3, {1, 0, 8}, None},
    // comment brackets compare plainly, with no literal tracking
    {R"~((* '*)' *))~", 0, 0, {1, 0, 4}, {1, 0, 4}},
    {R"~({ '}' })~", 0, 0, {1, 0, 3}, {1, 0, 3}},
};

std::vector<uint8_t> Bytes(const void* P, size_t N)
{
    auto* B = static_cast<const uint8_t*>(P);
    return {B, B + N};
}

int32_t Rel32(const uint8_t* Operand) { int32_t V; std::memcpy(&V, Operand, 4); return V; }

const uint8_t* Target(const uint8_t* Operand) { return Operand + 4 + Rel32(Operand); }

} // namespace

TEST(ParanMatching, RewritesThreeCallsAndChangesOnlyLiteralMatches)
{
    ASSERT_NE(LoadStandIn(kEditor), nullptr);
    auto* S1 = static_cast<uint8_t*>(testsupport::ModuleExport(kEditor, "StandInParanSiteSetup"));
    auto* S2 = static_cast<uint8_t*>(testsupport::ModuleExport(kEditor, "StandInParanSiteFirst"));
    auto* S3 = static_cast<uint8_t*>(testsupport::ModuleExport(kEditor, "StandInParanSiteSecond"));
    ASSERT_TRUE(S1 && S2 && S3);

    // Unpatched: brackets in literals count like code.
    for (const TCase& C : kCases)
        EXPECT_EQ(Match(C.Text, C.Line, C.Col), C.Unpatched) << "unpatched: " << C.Text << " @" << C.Col;

    const uint8_t* Setup = Target(S1 + 11);
    const uint8_t* Compare = Target(S2 + 15);
    ASSERT_EQ(Target(S3 + 28), Compare);

    // Each anchor broken in turn: nothing written, the patch stays failed.
    for (uint8_t* Broken : {S1 + 3, S2 + 1, S3 + 40}) {
        ResetRegistry();
        testsupport::TCodeSnapshot Before(S1, S3 + 43 - S1);
        {
            testsupport::TBrokenByte Break(Broken);
            EditorKernelParanMachtingFix::Install();
        }
        EXPECT_TRUE(Before.Unchanged());
        EXPECT_EQ(PatchState(kId), "failed ");
    }

    ResetRegistry();
    const auto Around = Bytes(S1, S3 + 43 - S1);
    EditorKernelParanMachtingFix::Install();
    ASSERT_EQ(PatchState(kId), "applied");

    // Only the three operands changed; the first two still lead to the host's routines through
    // the stubs' saved targets, the third to a stub of its own.
    for (size_t I = 0; I < Around.size(); ++I) {
        const size_t Off = I;
        const bool InOperand = (Off >= 11 && Off < 15) || (Off >= size_t(S2 - S1) + 15 && Off < size_t(S2 - S1) + 19) ||
                               (Off >= size_t(S3 - S1) + 28 && Off < size_t(S3 - S1) + 32);
        if (!InOperand) {
            EXPECT_EQ(S1[I], Around[I]) << "offset " << Off;
        }
    }
    EXPECT_NE(Target(S1 + 11), Setup);
    EXPECT_NE(Target(S2 + 15), Compare);
    EXPECT_NE(Target(S3 + 28), Compare);
    EXPECT_NE(Target(S3 + 28), Target(S2 + 15));

    for (const TCase& C : kCases)
        EXPECT_EQ(Match(C.Text, C.Line, C.Col), C.Patched) << "patched: " << C.Text << " @" << C.Col;

    // A search from inside a literal never reaches the host's per-line routine for that line.
    ResetCounter(kEditor, "LineSetupCalls");
    EXPECT_EQ(Match(R"~(a('(', b))~", 0, 3), None);
    EXPECT_EQ(Counter(kEditor, "LineSetupCalls"), 0);
    EXPECT_EQ(Match(R"~(a('(', b))~", 0, 1), (TMatch{1, 0, 8}));
    EXPECT_EQ(Counter(kEditor, "LineSetupCalls"), 1);
}
