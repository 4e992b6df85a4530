// "VCL.ListViewStreaming" against the stand-in vcl140.bpl: its item-data reader on old-format
// (short) and new-format data before and after the patch, nothing written without the anchor,
// the 4 bytes put back at finalization, and ZeroFillRead on its own. The tests run in order in a
// process of their own.
#include "tests/patches_rtl/RtlCalls.h"

#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"
#include "engine/Signatures.h"
#include "patches/rtl/ListViewStreaming.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace testsupport;

namespace {

const wchar_t kId[] = L"VCL.ListViewStreaming";

// The reader's ReadBuffer call (the E8 at pattern offset 24), nullptr when not there.
uint8_t* ReadCall()
{
    static const int16_t Site[] = {0x8D, 0x55, 0xE9, 0xB9, 0x01, 0x00, 0x00, 0x00, 0x8B, 0xC6, 0xE8};
    auto* Reader = static_cast<uint8_t*>(ModuleExport(L"vcl140.bpl", "StandInReadItemData"));
    auto* Found = static_cast<uint8_t*>(FindMethodPtr(Reader, Site, 128));
    return Found ? Found + 10 : nullptr;
}

// A memory stream holding Data, positioned at its start.
void* StreamOf(const std::vector<uint8_t>& Data)
{
    void* M = Rtl_TObject_Create(RtlClass::TMemoryStream(), 1);
    if (!Data.empty()) Rtl_TStream_WriteBuffer(M, Data.data(), int(Data.size()));
    Rtl_TStream_Seek(M, 0, 0);
    return M;
}

struct TRead {
    bool Raised;
    std::string ClassName;
    uint8_t Value;
};
// The stand-in's item-data reader on Data.
TRead ReadItemData(const std::vector<uint8_t>& Data)
{
    void* M = StreamOf(Data);
    auto* Reader = reinterpret_cast<void*>(ModuleExport(L"vcl140.bpl", "StandInReadItemData"));
    TRead R{false, "", 0xEE};
    THostException E;
    if (!HostTryExcept([&] { R.Value = HostCall<uint8_t(void*)>(Reader, M); }, &E)) {
        R.Raised = true;
        R.ClassName = E.ClassName();
        E.Release();
    }
    Rtl_TObject_Free(M);
    return R;
}

class ListViewStreaming : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadStandIn(L"rtl140.bpl"));
        ASSERT_TRUE(LoadStandIn(L"vcl140.bpl"));
        ResetRegistry();
    }
};

TEST_F(ListViewStreaming, HostReaderRaisesOnShortData)
{
    ASSERT_NE(ReadCall(), nullptr);
    TRead Short = ReadItemData({});
    EXPECT_TRUE(Short.Raised);
    EXPECT_EQ(Short.ClassName, "EReadError");
    TRead Full = ReadItemData({0x5A, 0x01});
    EXPECT_FALSE(Full.Raised);
    EXPECT_EQ(Full.Value, 0x5A);
}

TEST_F(ListViewStreaming, BrokenSiteWritesNothing)
{
    uint8_t* Call = ReadCall();
    TBrokenByte Broken(Call - 2); // the C6 of mov eax,esi
    TCodeSnapshot Before(Call - 24, 64);
    ListViewStreamingFix::Install();
    EXPECT_EQ(PatchState(kId), "failed ");
    EXPECT_TRUE(Before.Unchanged());
    ListViewStreamingFix::Finalize(); // nothing to put back
    EXPECT_TRUE(Before.Unchanged());

    EXPECT_EQ(rtlcalls::MissingAnchors(&ListViewStreamingFix::Finders), L"ItemDataReadSite;");
}

TEST_F(ListViewStreaming, PatchedReaderLoadsZerosAndFinalizeRestores)
{
    uint8_t* Call = ReadCall();
    TCodeSnapshot Before(Call - 24, 64);
    const uint8_t* Stock = RelTarget(Call);
    ListViewStreamingFix::Install();
    ASSERT_EQ(PatchState(kId), "applied");
    EXPECT_EQ(RelTarget(Call), reinterpret_cast<const uint8_t*>(&ListViewStreamingFix::ZeroFillRead));
    EXPECT_FALSE(Before.Unchanged());
    for (size_t Off : Before.ChangedOffsets()) EXPECT_TRUE(Off >= 25 && Off < 29) << Off;

    TRead Short = ReadItemData({});
    EXPECT_FALSE(Short.Raised) << Short.ClassName;
    EXPECT_EQ(Short.Value, 0);
    TRead Full = ReadItemData({0x5A, 0x01});
    EXPECT_FALSE(Full.Raised);
    EXPECT_EQ(Full.Value, 0x5A);

    ListViewStreamingFix::Finalize();
    EXPECT_TRUE(Before.Unchanged());
    EXPECT_EQ(RelTarget(Call), Stock);
    EXPECT_TRUE(ReadItemData({}).Raised);
}

// Short reads zero the whole buffer (also what was read); full reads keep it; counts <= 0 touch
// nothing.
TEST_F(ListViewStreaming, ZeroFillRead)
{
    struct TCase {
        std::vector<uint8_t> Data;
        int32_t Count;
        std::vector<uint8_t> Expected; // the 4-byte buffer afterwards, filled with 0xAA before
    };
    const TCase Cases[] = {
        {{1, 2, 3, 4}, 4, {1, 2, 3, 4}},
        {{1, 2}, 4, {0, 0, 0, 0}},
        {{}, 1, {0, 0xAA, 0xAA, 0xAA}},
        {{1, 2, 3, 4}, 0, {0xAA, 0xAA, 0xAA, 0xAA}},
        {{1, 2, 3, 4}, -1, {0xAA, 0xAA, 0xAA, 0xAA}},
    };
    for (const TCase& C : Cases) {
        void* M = StreamOf(C.Data);
        std::vector<uint8_t> Buffer(4, 0xAA);
        ListViewStreamingFix::ZeroFillRead(M, Buffer.data(), C.Count);
        EXPECT_EQ(Buffer, C.Expected) << C.Count << " of " << C.Data.size();
        // Nothing was read for counts <= 0.
        if (C.Count <= 0) EXPECT_EQ(Rtl_TStream_Seek(M, 0, 1), 0);
        Rtl_TObject_Free(M);
    }
}

} // namespace
