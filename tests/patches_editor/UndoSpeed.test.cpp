// "IDE.Editor.UndoSpeed" on the stand-in boreditu.dll: the loop's call pointed at the stub and its
// backward jump NOP-ed; a range undo becomes one call of the range routine.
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
const wchar_t kId[] = L"IDE.Editor.UndoSpeed";

struct TUndoRun {
    long LineCalls, RangeCalls;
    int RangeFirst, RangeEnd;
    std::vector<int> Restored; // indexes of restored lines
};

TUndoRun Undo(int Lines, int First, int Last)
{
    auto Create = StandIn<void* (*)(int, int)>(kEditor, "StandInCreateUndoBuffer");
    auto Run = StandIn<void (*)(void*, int, int)>(kEditor, "StandInUndo");
    auto State = StandIn<int (*)(void*, int)>(kEditor, "StandInUndoLineState");
    auto LastRange = StandIn<void (*)(int*, int*)>(kEditor, "StandInLastRange");
    auto Free = StandIn<void (*)(void*)>(kEditor, "StandInFreeUndoBuffer");
    ResetCounter(kEditor, "UndoLineCalls");
    ResetCounter(kEditor, "UndoRangeCalls");
    void* Buffer = Create(Lines, 2);
    Run(Buffer, First, Last);
    TUndoRun R{Counter(kEditor, "UndoLineCalls"), Counter(kEditor, "UndoRangeCalls"), -1, -1, {}};
    if (R.RangeCalls) LastRange(&R.RangeFirst, &R.RangeEnd);
    for (int I = 0; I < Lines; ++I)
        if (State(Buffer, I) == 1) R.Restored.push_back(I);
    Free(Buffer);
    return R;
}

std::vector<int> Range(int First, int Last)
{
    std::vector<int> V;
    for (int I = First; I <= Last; ++I) V.push_back(I);
    return V;
}

} // namespace

TEST(UndoSpeed, OneRangeCallReplacesThePerLineLoop)
{
    ASSERT_NE(LoadStandIn(kEditor), nullptr);
    auto* Site = static_cast<uint8_t*>(testsupport::ModuleExport(kEditor, "StandInUndoLoopSite"));
    auto* RangeRoutine = testsupport::ModuleExport(kEditor, "StandInUndoRange");
    ASSERT_TRUE(Site && RangeRoutine);

    // Unpatched: one per-line call per line.
    TUndoRun Host = Undo(100, 10, 19);
    EXPECT_EQ(Host.LineCalls, 10);
    EXPECT_EQ(Host.RangeCalls, 0);
    EXPECT_EQ(Host.Restored, Range(10, 19));

    // Broken anchors (site, loop routine start, range routine): nothing written, failed.
    for (uint8_t* Broken : {Site + 33, Site - 23, static_cast<uint8_t*>(RangeRoutine) + 2}) {
        ResetRegistry();
        testsupport::TCodeSnapshot Before(Site, 35);
        {
            testsupport::TBrokenByte Break(Broken);
            EditKernelUndoSpeed::Install();
        }
        EXPECT_TRUE(Before.Unchanged());
        EXPECT_EQ(PatchState(kId), "failed ");
    }

    ResetRegistry();
    std::vector<uint8_t> Old(Site, Site + 35);
    int32_t OldRel;
    std::memcpy(&OldRel, Site + 26, 4);
    EditKernelUndoSpeed::Install();
    ASSERT_EQ(PatchState(kId), "applied");
    for (size_t I = 0; I < 35; ++I) {
        if (I >= 26 && I < 30) continue;
        if (I == 33 || I == 34) {
            EXPECT_EQ(Site[I], 0x90) << I;
        } else {
            EXPECT_EQ(Site[I], Old[I]) << I;
        }
    }
    int32_t NewRel;
    std::memcpy(&NewRel, Site + 26, 4);
    EXPECT_NE(NewRel, OldRel);

    // Lines 10..19: one range call with (10, 20), no per-line call, the same lines restored.
    TUndoRun Patched = Undo(100, 10, 19);
    EXPECT_EQ(Patched.LineCalls, 0);
    EXPECT_EQ(Patched.RangeCalls, 1);
    EXPECT_EQ(Patched.RangeFirst, 10);
    EXPECT_EQ(Patched.RangeEnd, 20);
    EXPECT_EQ(Patched.Restored, Host.Restored);

    // One line: the host's per-line routine, once.
    TUndoRun One = Undo(100, 5, 5);
    EXPECT_EQ(One.LineCalls, 1);
    EXPECT_EQ(One.RangeCalls, 0);
    EXPECT_EQ(One.Restored, Range(5, 5));

    // Last < First: nothing at all.
    TUndoRun Empty = Undo(100, 30, 29);
    EXPECT_EQ(Empty.LineCalls + Empty.RangeCalls, 0);
    EXPECT_TRUE(Empty.Restored.empty());
}
