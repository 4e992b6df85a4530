// "VCL.ComponentDesignerRootStream" on the stand-in designide140.bpl: the root stream GetRootStream
// returns, unpatched (short: the writer saw the stream in the root's field) and patched (complete);
// the field when the writer raises; nothing written without the anchor or when a write fails; the
// call's operand back at uninstall.
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "delphi/ComponentRoot.h"
#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"
#include "engine/Hooking.h"
#include "patches/ide/DesignerPatches.h"

#include <gtest/gtest.h>

#include <string>

using namespace testsupport;
using componentroot::TComponentRootRec;

namespace {

const wchar_t kDesignIde[] = L"designide140.bpl";
const wchar_t kPatchId[] = L"VCL.ComponentDesignerRootStream";
const std::wstring kShort = L"object Form1: TForm\r\nend\r\n";
const std::wstring kComplete = L"object Form1: TForm\r\n  Caption = 'Form1'\r\n  ClientHeight = 240\r\nend\r\n";

uint8_t* Site() { return static_cast<uint8_t*>(StandIn<void*>(kDesignIde, "StandInRootStreamSite")); }

struct TRoot {
    TComponentRootRec* R;
    TRoot() : R(static_cast<TComponentRootRec*>(StandIn<void* (*)(const wchar_t*)>(kDesignIde, "StandInNewRoot")(L"Form1"))) {}
    ~TRoot() { StandIn<void (*)(void*)>(kDesignIde, "StandInFreeRoot")(R); }
};

// GetRootStream's stream as text; the stream freed.
std::wstring RootStreamText(TRoot& Root)
{
    void* S = HostCall<void*(void*)>(ModuleExport(kDesignIde, componentroot::kGetRootStream), Root.R);
    const int Size = Rtl_TStream_Seek(S, 0, 2);
    Rtl_TStream_Seek(S, 0, 0);
    std::wstring T(size_t(Size) / 2, L'\0');
    if (Size) Rtl_TStream_ReadBuffer(S, T.data(), Size);
    Rtl_TObject_Free(S);
    return T;
}

// GetRootStream with the writer raising: whether it raised, and what the field then holds against
// the stream the writer was given.
bool FieldKeptWhenTheWriterRaises(TRoot& Root)
{
    StandIn<void (*)(int)>(kDesignIde, "StandInRaiseInRootWriter")(1);
    THostException E;
    EXPECT_FALSE(HostTryExcept([&] { HostCall<void*(void*)>(ModuleExport(kDesignIde, componentroot::kGetRootStream), Root.R); }, &E));
    E.Release();
    void* Given = StandIn<void* (*)()>(kDesignIde, "StandInRootWriterStream")();
    const bool Kept = Given && Root.R->RootStream == Given;
    Rtl_TObject_Free(Root.R->RootStream);
    Root.R->RootStream = nullptr;
    return Kept;
}

class RootStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(LoadStandIn(kDesignIde), nullptr);
        ASSERT_NE(Site(), nullptr);
        ResetRegistry();
    }
};

} // namespace

TEST_F(RootStream, NothingWrittenWithoutTheAnchorOrWhenTheWriteFails)
{
    ASSERT_EQ(PatternMismatch(Site(), "8B D8 8B 45 FC 89 98 ?? ?? ?? ?? 33 C9 55 68 ?? ?? ?? ?? 64 FF 31 64 89 21 8B D3 8B 45 FC E8 ?? ?? ?? ?? 33 C0"), -1);
    for (int At : {0, 1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 35, 36}) {
        SCOPED_TRACE(At);
        ResetRegistry();
        TBrokenByte Broken(Site() + At);
        TCodeSnapshot Code = ModuleCode(LoadStandIn(kDesignIde));
        ComponentDesignerFix::Install();
        EXPECT_EQ(PatchState(kPatchId), "failed ");
        EXPECT_TRUE(Code.Unchanged());
    }
    // The write refused: failed, nothing raised, nothing left written.
    ResetRegistry();
    TCodeSnapshot Code = ModuleCode(LoadStandIn(kDesignIde));
    EXPECT_EQ(InstallWithFailingWrite(&ComponentDesignerFix::Install, 1), 1); // raises nothing
    EXPECT_EQ(PatchState(kPatchId), "failed ");
    EXPECT_TRUE(Code.Unchanged());
}

TEST_F(RootStream, CompleteRootPatchedShortUnpatchedFieldKeptWhenTheWriterRaises)
{
    TRoot Root;
    EXPECT_EQ(RootStreamText(Root), kShort);
    EXPECT_EQ(Root.R->RootStream, nullptr);
    EXPECT_TRUE(FieldKeptWhenTheWriterRaises(Root));

    TCodeSnapshot Operand(Site() + 31, 4);
    ComponentDesignerFix::Install();
    ASSERT_EQ(PatchState(kPatchId), "applied");
    EXPECT_FALSE(Operand.Unchanged());
    EXPECT_EQ(RootStreamText(Root), kComplete);
    EXPECT_EQ(Root.R->RootStream, nullptr);
    EXPECT_TRUE(FieldKeptWhenTheWriterRaises(Root));
    EXPECT_EQ(RootStreamText(Root), kComplete);

    ComponentDesignerFix::Uninstall();
    EXPECT_TRUE(Operand.Unchanged());
    EXPECT_EQ(RootStreamText(Root), kShort);
}
