// "IDE.ClassCompletion.ClassOperatorIn" on the stand-in delphicoreide140.bpl: what class completion
// writes for a class's methods unpatched and patched (class operators named "in" in any letter
// case, a function "&In", "in" as the name of a procedure, an ordinary operator); nothing written
// without an anchor or when the two name tests call different routines.
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "engine/Hooking.h"
#include "patches/ide/DesignerPatches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;

namespace {

const wchar_t kCoreIde[] = L"delphicoreide140.bpl";
const wchar_t kPatchId[] = L"IDE.ClassCompletion.ClassOperatorIn";

const wchar_t kMethods[] = L"class operator In(const A: Integer; const B: TSet): Boolean;\n"
                           L"class operator in(const A: Char; const B: TSet): Boolean;\n"
                           L"class operator IN(const A: Byte; const B: TSet): Boolean;\n"
                           L"function &In: Integer;\n"
                           L"procedure in;\n"
                           L"class operator Add(const A, B: TSet): TSet;\n";

std::wstring Complete()
{
    wchar_t Out[4096];
    int N = StandIn<int (*)(const wchar_t*, const wchar_t*, wchar_t*, int)>(kCoreIde, "StandInCompleteClass")(L"TSet", kMethods, Out, 4096);
    return N < 0 ? L"(too long)" : std::wstring(Out, size_t(N));
}

uint8_t* Site(const char* Name) { return static_cast<uint8_t*>(StandIn<void*>(kCoreIde, Name)); }

} // namespace

TEST(OperatorIn, NothingWrittenWithoutAnAnchor)
{
    ASSERT_NE(LoadStandIn(kCoreIde), nullptr);
    struct TSite {
        const char* Export;
        const char* Pattern;
    } Sites[] = {
        {"StandInOperatorMethodSite", "8B 47 48 8B D3 E8 ?? ?? ?? ?? 88 45 EF 8B C6 E8 ?? ?? ?? ?? 3C 02 74 0D 8D 95 E0 F7 FF FF 8B C6 E8 ?? ?? ?? ??"},
        {"StandInOperatorNameSiteA", "8B 45 FC E8 ?? ?? ?? ?? 84 C0 74 10 8D 45 FC 8B 4D FC BA ?? ?? ?? ?? E8 ?? ?? ?? ?? 6A 02 8D 95 DC EF FF FF"},
        {"StandInOperatorNameSiteB", "8B 45 FC E8 ?? ?? ?? ?? 84 C0 74 10 8D 45 FC 8B 4D FC BA ?? ?? ?? ?? E8 ?? ?? ?? ?? 6A 02 8D 95 CC EF FF FF 8B C3 E8 ?? ?? ?? ??"},
    };
    struct TBreak {
        std::string What;
        uint8_t* At;
    };
    std::vector<TBreak> Breaks;
    for (const TSite& S : Sites) {
        ASSERT_EQ(PatternMismatch(Site(S.Export), S.Pattern), -1) << S.Export;
        const std::vector<int> P = ParsePattern(S.Pattern);
        for (size_t I = 0; I < P.size(); ++I)
            if (P[I] >= 0) Breaks.push_back({std::string(S.Export) + " +" + std::to_string(I), Site(S.Export) + I});
    }
    // The second name test calling another routine than the first.
    Breaks.push_back({"second name test's target", Site("StandInOperatorNameSiteB") + 4});
    for (const TBreak& B : Breaks) {
        SCOPED_TRACE(B.What);
        ResetRegistry();
        TBrokenByte Broken(B.At);
        TCodeSnapshot Code = ModuleCode(LoadStandIn(kCoreIde));
        ClassComplOperatorOverloadFix::Install();
        EXPECT_EQ(PatchState(kPatchId), "failed ");
        EXPECT_TRUE(Code.Unchanged());
    }
}

TEST(OperatorIn, CompletedMethodsUnpatchedAndPatched)
{
    ASSERT_NE(LoadStandIn(kCoreIde), nullptr);
    EXPECT_EQ(Complete(), L"skipped: class operator In(const A: Integer; const B: TSet): Boolean;\n"
                          L"skipped: class operator in(const A: Char; const B: TSet): Boolean;\n"
                          L"skipped: class operator IN(const A: Byte; const B: TSet): Boolean;\n"
                          L"skipped: procedure in;\n"
                          L"decl: &In\nimpl: TSet.&In\n"
                          L"decl: Add\nimpl: TSet.Add\n");
    ResetRegistry();
    ClassComplOperatorOverloadFix::Install();
    ASSERT_EQ(PatchState(kPatchId), "applied");
    // The argument set-up and the call rewritten together.
    EXPECT_EQ(PatternMismatch(Site("StandInOperatorMethodSite") + 13, "89 F2 E8"), -1);
    EXPECT_EQ(Complete(), L"skipped: procedure in;\n"
                          L"decl: In\nimpl: TSet.In\n"
                          L"decl: in\nimpl: TSet.in\n"
                          L"decl: IN\nimpl: TSet.IN\n"
                          L"decl: &In\nimpl: TSet.&In\n"
                          L"decl: Add\nimpl: TSet.Add\n");
}
