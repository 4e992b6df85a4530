// The stand-in kit: a routine placed byte for byte, its extent, and a StandIn counter bumped
// from assembler.
#include <gtest/gtest.h>

#include "standin/kit/StandIn.h"
#include "tests/support/CodeSites.h"

STANDIN_COUNTER(KitSampleCalls)

extern "C" int KitSample(int x);
extern "C" const unsigned char KitSample_End[];

TEST(StandInKit, RoutineBytesExtentAndCounter)
{
    const auto* start = reinterpret_cast<const unsigned char*>(&KitSample);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(start) % 16, 0u);
    EXPECT_EQ(testsupport::PatternMismatch(start, "8B 44 24 04 05 34 12 00 00 F0 FF 05 ?? ?? ?? ?? C3"), -1);
    EXPECT_EQ(KitSample_End - start, 17);

    StandInResetKitSampleCalls();
    EXPECT_EQ(KitSample(1), 0x1235);
    EXPECT_EQ(KitSample(-0x1234), 0);
    EXPECT_EQ(StandInKitSampleCalls(), 2);
}
