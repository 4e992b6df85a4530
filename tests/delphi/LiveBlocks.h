// A fixture that fails a test which leaves blocks of the stand-in memory manager behind.
#pragma once

#include "delphi/RtlImports.h"

#include <gtest/gtest.h>

class LiveBlocksTest : public testing::Test {
protected:
    void SetUp() override { Start_ = StandInLiveBlocks(); }
    void TearDown() override { EXPECT_EQ(StandInLiveBlocks(), Start_) << "blocks leaked by this test"; }
    long Start_ = 0;
};
