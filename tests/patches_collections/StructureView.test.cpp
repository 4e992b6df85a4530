// "IDE.StructureViewPerformance" on the stand-in coreide140.bpl: the node loop's DynArrayHigh and
// GetText calls re-pointed; a repeated ask for one node costs no GetText, each walk starts fresh,
// and the texts handed on are the host's.
#include "tests/support/PatchFixture.h"

#include "delphi/IdeCollections.h"
#include "patches/ide/IdeCollectionPatches.h"
#include "tests/patches_collections/FailingWrite.h"
#include "tests/support/CodeSites.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

const wchar_t kCore[] = L"coreide140.bpl";
const wchar_t kId[] = L"IDE.StructureViewPerformance";

struct TWalk {
    std::wstring Texts;
    long GetTextCalls;
};

// One walk over the pool nodes Ids, each asked Asks times.
TWalk Walk(const std::vector<int>& Ids, int Asks)
{
    auto Context = StandIn<void* (*)(const int*, int, int)>(kCore, "StandInStructureContext");
    auto Run = StandIn<const wchar_t* (*)(void*)>(kCore, "StandInStructureWalk");
    auto Free = StandIn<void (*)(void*)>(kCore, "StandInStructureFree");
    ResetCounter(kCore, "GetTextCalls");
    void* Ctx = Context(Ids.data(), static_cast<int>(Ids.size()), Asks);
    TWalk R{Run(Ctx), 0};
    R.GetTextCalls = Counter(kCore, "GetTextCalls");
    Free(Ctx);
    return R;
}

void SetCaption(int Id, const wchar_t* Caption)
{
    StandIn<void (*)(int, const wchar_t*)>(kCore, "StandInStructureSetCaption")(Id, Caption);
}

// The scenarios, each a sequence of walks; between the two walks of "caption changed" node 4's
// caption changes, so a node remembered from the first walk would leave a stale (or empty) text.
struct TScenario {
    const char* Name;
    std::vector<std::vector<int>> Walks;
    int Asks;
    std::vector<long> PatchedCalls; // GetText calls per walk, patched
};

const TScenario kScenarios[] = {
    {"ten nodes asked three times", {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, 3, {10}},
    {"one ask per node", {{0, 1, 2}}, 1, {3}},
    {"same node twice in a row", {{1, 1, 2, 1}}, 2, {3}},
    {"no nodes", {{}}, 3, {0}},
    {"no asks", {{0, 1}}, 0, {0}},
    {"caption changed between walks", {{3, 4}, {4, 5}}, 2, {2, 2}},
};

std::vector<TWalk> RunScenario(const TScenario& S)
{
    SetCaption(4, L"first");
    std::vector<TWalk> R;
    for (size_t I = 0; I < S.Walks.size(); ++I) {
        if (I == 1) SetCaption(4, L"second");
        R.push_back(Walk(S.Walks[I], S.Asks));
    }
    return R;
}

uint8_t* Site() { return static_cast<uint8_t*>(ModuleExport(kCore, "StandInStructureTextSite")); }

} // namespace

TEST(StructureView, BrokenAnchorOrFailedWriteWritesNothing)
{
    ASSERT_NE(LoadStandIn(kCore), nullptr);
    uint8_t* S = Site();
    ASSERT_NE(S, nullptr);
    for (int Offset : {0, 6, 15, 28, 45, 52, 53}) {
        ResetRegistry();
        TCodeSnapshot Before(S, 64);
        {
            TBrokenByte Break(S + Offset);
            StructureViewOptimization::Install();
        }
        EXPECT_TRUE(Before.Unchanged()) << Offset;
        EXPECT_EQ(PatchState(kId), "failed ") << Offset;
    }
    // Each write failing in turn: nothing stays written, the patch stays failed.
    for (int K = 1; K <= 2; ++K) {
        ResetRegistry();
        TCodeSnapshot Before = ModuleCode(LoadStandIn(kCore));
        EXPECT_EQ(collectionstest::TFailingWrites::Run(K, &StructureViewOptimization::Install), K);
        EXPECT_TRUE(Before.Unchanged()) << K;
        EXPECT_EQ(PatchState(kId), "failed ") << K;
    }
}

TEST(StructureView, RepeatedAsksCostOneGetTextAndGiveTheHostsTexts)
{
    ASSERT_NE(LoadStandIn(kCore), nullptr);
    uint8_t* S = Site();
    ASSERT_NE(S, nullptr);
    EXPECT_EQ(ModuleExport(kCore, idecollections::kSetStructureContext) != nullptr, true);

    std::vector<std::vector<TWalk>> Host;
    for (const TScenario& Sc : kScenarios) Host.push_back(RunScenario(Sc));
    EXPECT_EQ(Host[0][0].GetTextCalls, 30);
    EXPECT_EQ(Host[5][1].Texts, L"second|second|Node 5|Node 5|");

    const std::vector<uint8_t> Original(S, S + 58);
    ResetRegistry();
    StructureViewOptimization::Install();
    ASSERT_EQ(PatchState(kId), "applied");
    for (size_t I = 0; I < Original.size(); ++I) {
        bool Operand = (I >= 7 && I < 11) || (I >= 54 && I < 58);
        if (!Operand) {
            EXPECT_EQ(S[I], Original[I]) << I;
        }
    }
    EXPECT_NE(std::memcmp(S + 7, Original.data() + 7, 4), 0);
    EXPECT_NE(std::memcmp(S + 54, Original.data() + 54, 4), 0);

    for (size_t N = 0; N < std::size(kScenarios); ++N) {
        const TScenario& Sc = kScenarios[N];
        std::vector<TWalk> Patched = RunScenario(Sc);
        ASSERT_EQ(Patched.size(), Host[N].size()) << Sc.Name;
        for (size_t W = 0; W < Patched.size(); ++W) {
            EXPECT_EQ(Patched[W].Texts, Host[N][W].Texts) << Sc.Name << " walk " << W;
            EXPECT_EQ(Patched[W].GetTextCalls, Sc.PatchedCalls[W]) << Sc.Name << " walk " << W;
        }
    }

    // Unload: both operands back, the host's behaviour again.
    StructureViewOptimization::Uninstall();
    EXPECT_EQ(std::vector<uint8_t>(S, S + 58), Original);
    EXPECT_EQ(RunScenario(kScenarios[0])[0].GetTextCalls, 30);
}
