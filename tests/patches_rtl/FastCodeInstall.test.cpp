// FastCodeInstall against the stand-in rtl140.bpl: System.Move called through its export gives
// memmove's bytes before the redirect, with it and after finalization restored the entry; the
// entry jumps to the move FastMove chose. Runs in a process of its own.
#include "tests/patches_rtl/RtlCalls.h"

#include "patches/rtl/FastMove.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace testsupport;

namespace {

void* MoveEntry() { return rtlcalls::Export("@System@Move$qqrpxvpvi"); }

// Every size × source alignment × overlap (none, destination above, destination below) through
// the exported Move, against memmove on a copy of the same buffer; bytes outside stay as they were.
void ExpectMoveAsMemmove()
{
    void* Move = MoveEntry();
    std::vector<uint8_t> Buf(4096), Want(4096);
    for (int Size : {0, 1, 2, 3, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 255, 256, 257, 511, 512, -1, -100})
        for (int Align : {0, 1, 3, 8, 15})
            for (int Shift : {1000, 5, -5, 1, -1, 0}) {
                for (size_t I = 0; I < Buf.size(); ++I) Buf[I] = uint8_t(I * 7 + 3);
                Want = Buf;
                const int Src = 1500 + Align, Dst = Src + Shift;
                if (Size > 0) std::memmove(&Want[Dst], &Want[Src], size_t(Size));
                HostCall<void(const void*, void*, int)>(Move, &Buf[Src], &Buf[Dst], Size);
                ASSERT_EQ(Buf, Want) << "size " << Size << " align " << Align << " shift " << Shift;
            }
}

TEST(FastCodeInstall, MoveRedirectedAndRestored)
{
    ASSERT_TRUE(LoadStandIn(L"rtl140.bpl"));
    ASSERT_NE(MoveEntry(), nullptr);
    ExpectMoveAsMemmove();

    auto* Entry = static_cast<uint8_t*>(MoveEntry());
    TCodeSnapshot Before(Entry, 16);
    FastcodeCPUID::Initialize();
    FastMove::Initialize();
    FastCodeInstall::Initialize();
    ASSERT_EQ(Entry[0], 0xE9);
    EXPECT_EQ(RelTarget(Entry), reinterpret_cast<const uint8_t*>(FastMove::MoveProc));
    for (size_t Off : Before.ChangedOffsets()) EXPECT_LT(Off, 5u);
    ExpectMoveAsMemmove();

    FastCodeInstall::Finalize();
    EXPECT_TRUE(Before.Unchanged());
    ExpectMoveAsMemmove();
    FastMove::Finalize();
    FastcodeCPUID::Finalize();
}

} // namespace
