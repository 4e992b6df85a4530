// "IDE.ImageList.Write" on the stand-in vcl140.bpl: the header arithmetic as a table; the
// self-test's verdict in each stream mode (and when a step raises); the host's save/load cycles
// against the patched ones on the same list, byte by byte and pixel by pixel.
#include "standin/kit/GdiWorkload.h"

#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/RtlImports.h"
#include "engine/Hooking.h"
#include "patches/ide/GdiPatches.h"
#include "tests/support/CodeSites.h"
#include "tests/support/GdiObjects.h"
#include "tests/support/PatchFixture.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace testsupport;
using namespace workbench::gdi;
using namespace vcl;
using ImageListWriteChangeCounterFix::ImageCapacity;
using ImageListWriteChangeCounterFix::StableGrowStep;

namespace {

using TBytes = std::vector<uint8_t>;
const wchar_t kId[] = L"IDE.ImageList.Write";

void Put16(TBytes& H, size_t At, uint16_t V) { H[At] = uint8_t(V), H[At + 1] = uint8_t(V >> 8); }
void Put32(TBytes& H, size_t At, uint32_t V) { for (int I = 0; I < 4; ++I) H[At + I] = uint8_t(V >> (8 * I)); }

// An 86-byte header: Count images of Cx x Cy in a W x H grid bitmap.
TBytes Header(int Count, int Cx, int Cy, int32_t W, int32_t H, uint16_t Type = 0x4D42, uint32_t InfoSize = 40)
{
    TBytes B(86, 0);
    Put16(B, 0, 0x4C49), Put16(B, 2, 0x0101), Put16(B, 4, uint16_t(Count)), Put16(B, 6, 4), Put16(B, 8, 4);
    Put16(B, 10, uint16_t(Cx)), Put16(B, 12, uint16_t(Cy)), Put16(B, 28, Type);
    Put32(B, 42, InfoSize), Put32(B, 46, uint32_t(W)), Put32(B, 50, uint32_t(H));
    return B;
}

void SetStreams(TImageListStreams M) { StandIn<void (*)(uint32_t)>(L"vcl140.bpl", "StandInSetImageListStreams")(uint32_t(M)); }

void* NewStream() { return Rtl_TObject_Create(RtlClass::TMemoryStream(), 1); }
TBytes Bytes(void* S)
{
    auto* M = static_cast<TMemoryStreamRec*>(S);
    const auto* P = static_cast<const uint8_t*>(M->Memory);
    return TBytes(P, P + M->Size);
}
void Write(void* List, void* S) { HostCall<void(void*, void*)>(VclExport(gdiexport::ImageListWriteData), List, S); }
void Read(void* List, void* S) { HostCall<void(void*, void*)>(VclExport(gdiexport::ImageListReadData), List, S); }

// Saves List, loads it back from the saved bytes, N times: each save's bytes and the pixels after
// each load.
struct TCycles {
    std::vector<TBytes> Saved;
    std::vector<std::vector<uint32_t>> Pixels;
};
TCycles Cycles(void* List, int N)
{
    TCycles C;
    for (int I = 0; I < N; ++I) {
        C.Saved.push_back(Save(List, true));
        C.Pixels.push_back(DrawAll(List));
    }
    return C;
}

// Offsets where two streams of equal size differ.
std::vector<size_t> Differences(const TBytes& A, const TBytes& B)
{
    std::vector<size_t> D;
    for (size_t I = 0; I < A.size() && I < B.size(); ++I)
        if (A[I] != B[I]) D.push_back(I);
    return D;
}

struct TEntries {
    TCodeSnapshot Write{GetActualAddr(VclExport(gdiexport::ImageListWriteData)), 16};
    TCodeSnapshot Read{GetActualAddr(VclExport(gdiexport::ImageListReadData)), 16};
    bool Unchanged() const { return Write.Unchanged() && Read.Unchanged(); }
};

} // namespace

TEST(ImageListStreamHeader, CapacityFromTheGridAndGrowStepFromTheAllocationStep)
{
    const struct {
        const char* Name;
        TBytes Header;
        uint16_t Capacity;
    } Cases[] = {
        {"3 images of 16 x 16 in 64 x 32", Header(3, 16, 16, 64, 32), 9},
        {"grid full: 9 cells, 9 images", Header(9, 16, 16, 48, 48), 10},
        {"no more cells than images", Header(10, 16, 16, 48, 48), 0},
        {"image width 0", Header(3, 0, 16, 64, 32), 0},
        {"image height 0", Header(3, 16, 0, 64, 32), 0},
        {"not a bitmap", Header(3, 16, 16, 64, 32, 0x4142), 0},
        {"a 12-byte info header", Header(3, 16, 16, 64, 32, 0x4D42, 12), 0},
        {"negative bitmap width", Header(3, 16, 16, -64, 32), 0},
        {"bitmap height 0", Header(3, 16, 16, 64, 0), 0},
        {"huge bitmap: above 0xFFFF", Header(3, 1, 1, 0x7FFFFFFF, 0x7FFFFFFF), 0},
        {"0xFFFF exactly", Header(3, 1, 1, 0xFFFE, 1), 0xFFFF},
    };
    for (const auto& C : Cases) EXPECT_EQ(ImageCapacity(C.Header.data()), C.Capacity) << C.Name;
    const struct {
        int32_t AllocBy;
        uint16_t Grow;
    } Steps[] = {{0, 4}, {1, 4}, {-7, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 12}};
    for (const auto& S : Steps) EXPECT_EQ(StableGrowStep(S.AllocBy), S.Grow) << "allocation step " << S.AllocBy;
}

// The self-test: comctl32's streams (stable under Wine) need no patch; a step that raises leaves
// the patch failed with every object it made freed; the IDE library's streams get the patch.
TEST(ImageListWrite, SelfTestDecidesAndTheHostCyclesChangeOnlyTheHeader)
{
    ASSERT_NE(LoadStandIn(L"vcl140.bpl"), nullptr);
    void* List = NewImageList(16);

    SetStreams(TImageListStreams::System);
    const TCycles System = Cycles(List, 3);
    EXPECT_EQ(System.Saved[1], System.Saved[2]) << "comctl32's own header is stable";
    {
        TEntries Entries;
        ResetRegistry();
        ImageListWriteChangeCounterFix::Install();
        EXPECT_TRUE(IsPatchRegistered(kId));
        EXPECT_EQ(PatchState(kId), ""); // ignored: registered, never reported
        EXPECT_FALSE(HasFailedPatches());
        EXPECT_TRUE(Entries.Unchanged());
    }

    SetStreams(TImageListStreams::IdeLibrary);
    {
        TEntries Entries;
        const long Blocks = LiveBlocks(), Gdi = LiveGdiObjects();
        StandIn<void (*)(bool)>(L"vcl140.bpl", "StandInFailImageListWrites")(true);
        ResetRegistry();
        ImageListWriteChangeCounterFix::Install();
        StandIn<void (*)(bool)>(L"vcl140.bpl", "StandInFailImageListWrites")(false);
        EXPECT_EQ(PatchState(kId), "failed ");
        EXPECT_TRUE(Entries.Unchanged());
        EXPECT_EQ(LiveBlocks(), Blocks);
        EXPECT_EQ(LiveGdiObjects(), Gdi);
    }

    // The host's cycles: each save differs from the one before in the capacity only.
    void* Fresh = NewImageList(16);
    const std::vector<uint32_t> Drawn = DrawAll(Fresh);
    const TCycles Host = Cycles(Fresh, 4);
    for (size_t I = 1; I < Host.Saved.size(); ++I) {
        ASSERT_EQ(Host.Saved[I].size(), Host.Saved[0].size());
        const std::vector<size_t> D = Differences(Host.Saved[I - 1], Host.Saved[I]);
        EXPECT_FALSE(D.empty()) << "save " << I;
        for (size_t Offset : D) EXPECT_TRUE(Offset >= 6 && Offset < 10) << "save " << I << " byte " << Offset;
    }
    for (const auto& P : Host.Pixels) EXPECT_EQ(P, Drawn);
    Destroy(Fresh);

    ResetRegistry();
    ImageListWriteChangeCounterFix::Install();
    ASSERT_EQ(PatchState(kId), "applied");
    EXPECT_EQ(*static_cast<uint8_t*>(GetActualAddr(VclExport(gdiexport::ImageListWriteData))), 0xE9);

    // Patched: every save of the same list the same bytes, equal to the host's but for bytes 6-9.
    Fresh = NewImageList(16);
    const TCycles Patched = Cycles(Fresh, 4);
    for (size_t I = 0; I < Patched.Saved.size(); ++I) {
        EXPECT_EQ(Patched.Saved[I], Patched.Saved[0]) << "save " << I;
        EXPECT_EQ(Patched.Pixels[I], Drawn) << "load " << I;
    }
    ASSERT_EQ(Patched.Saved[0].size(), Host.Saved[0].size());
    for (size_t Offset : Differences(Host.Saved[0], Patched.Saved[0]))
        EXPECT_TRUE(Offset >= 6 && Offset < 10) << "byte " << Offset;
    const TBytes& P = Patched.Saved[0];
    EXPECT_EQ(P[6] | P[7] << 8, 5); // four cells of one row, plus one
    EXPECT_EQ(P[8] | P[9] << 8, 4);

    // A patched stream read by comctl32's reader: the same pixels.
    SetStreams(TImageListStreams::System);
    void* S = NewStream();
    Rtl_TStream_WriteBuffer(S, P.data(), int(P.size()));
    Rtl_TStream_Seek(S, 0, 0);
    void* Other = NewImageList(24);
    Read(Other, S);
    EXPECT_EQ(DrawAll(Other), Drawn);
    Destroy(Other);
    Rtl_TObject_Free(S);
    SetStreams(TImageListStreams::IdeLibrary);

    // Read at the stream's position (data after 7 other bytes): the patched header is what the
    // host reads, and the stream's own bytes are put back afterwards.
    void* Lead = NewStream();
    const uint8_t Before[7] = {1, 2, 3, 4, 5, 6, 7};
    Rtl_TStream_WriteBuffer(Lead, Before, 7);
    TBytes Unstable = Host.Saved[3];
    Rtl_TStream_WriteBuffer(Lead, Unstable.data(), int(Unstable.size()));
    const TBytes Stored = Bytes(Lead);
    Rtl_TStream_Seek(Lead, 7, 0);
    Read(Fresh, Lead);
    EXPECT_EQ(Bytes(Lead), Stored);
    EXPECT_EQ(static_cast<TCustomImageListRec*>(Fresh)->Capacity, 5 + 4);
    EXPECT_EQ(DrawAll(Fresh), Drawn);
    void* Again = NewStream();
    Write(Fresh, Again);
    EXPECT_EQ(Bytes(Again), P);
    Rtl_TObject_Free(Again);
    Rtl_TObject_Free(Lead);
    Destroy(Fresh);
    Destroy(List);
}
