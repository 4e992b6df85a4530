// Every multi-site editor patch with its k-th write failing, for every k: the host code stays
// byte-identical and the patch stays failed. Runs in a process of its own (BREVANTO_EDITOR_CASE),
// since it starts fresh registries under the other tests' feet.
#include "tests/support/PatchFixture.h"

#include "engine/PatchWritesTesting.h"
#include "patches/ide/EditorPatches.h"
#include "tests/support/CodeSites.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace testsupport;

namespace {

int FailAt = 0;
int Writes = 0;
bool FailingWrite(void* Address, const void* Data, size_t Size)
{
    if (++Writes == FailAt) {
        WriteProtectedMemory(Address, Data, 1); // a torn write: its first byte landed
        return false;
    }
    return WriteProtectedMemory(Address, Data, Size);
}

struct TMultiSite {
    const wchar_t* Id;
    void (*Install)();
    const wchar_t* Module; // whose code the patch writes
    int Writes;
};

} // namespace

TEST(FailedWrite, EveryWriteOfEveryMultiSitePatchLeavesTheCodeAsItWas)
{
    const char* Case = std::getenv("BREVANTO_EDITOR_CASE");
    if (!Case || std::strcmp(Case, "FailedWrites") != 0) GTEST_SKIP() << "runs with BREVANTO_EDITOR_CASE=FailedWrites";
    const TMultiSite Patches[] = {
        {L"IDE.Editor.ParanMatching", &EditorKernelParanMachtingFix::Install, L"boreditu.dll", 3},
        {L"IDE.Editor.UndoSpeed", &EditKernelUndoSpeed::Install, L"boreditu.dll", 2},
        {L"IDE.Editor.CopyTrimTrailingBlanks", &EditorWriteBlockToStreamSizeFix::Install, L"coreide140.bpl", 2},
    };
    SetPatchWriteFunction(&FailingWrite);
    for (const TMultiSite& P : Patches) {
        HMODULE M = LoadStandIn(P.Module);
        ASSERT_NE(M, nullptr);
        for (int K = 1; K <= P.Writes; ++K) {
            SCOPED_TRACE(std::to_string(K));
            TCodeSnapshot Before = ModuleCode(M);
            FailAt = K;
            Writes = 0;
            ResetRegistry();
            P.Install();
            EXPECT_EQ(PatchState(P.Id), "failed ");
            EXPECT_TRUE(Before.Unchanged());
            EXPECT_GE(Writes, K);
        }
        // With no failure the same installation applies, and writes exactly that many changes.
        TCodeSnapshot Before = ModuleCode(M);
        FailAt = 0;
        Writes = 0;
        ResetRegistry();
        P.Install();
        EXPECT_EQ(PatchState(P.Id), "applied");
        EXPECT_EQ(Writes, P.Writes);
        EXPECT_FALSE(Before.Unchanged());
    }
    SetPatchWriteFunction(nullptr);
}
