// The stand-in kit: a routine placed byte for byte, its extent, a StandIn counter bumped from
// assembler, and the package entry points running their units in order.
#include <gtest/gtest.h>

#include <string>

#include "standin/kit/StandIn.h"
#include "tests/support/CodeSites.h"

STANDIN_COUNTER(KitSampleCalls)

namespace {
std::string g_unitLog;
void InitA() { g_unitLog += "+A"; }
void InitB() { g_unitLog += "+B"; }
void FinA() { g_unitLog += "-A"; }
void FinC() { g_unitLog += "-C"; }
// The null entries are part of the test: Initialize has to step over the third unit and Finalize
// over the second.
const TPackageUnitEntry kUnits[] = {{InitA, FinA}, {InitB, nullptr}, {nullptr, FinC}};
}  // namespace

STANDIN_PACKAGE(L"Kit test package", STANDIN_UNITS(kUnits))

extern "C" int KitSample(int x);
// Marks the end of the routine; its address is used for the extent, its contents are not read.
extern "C" const unsigned char KitSample_End[];

TEST(StandInKit, RoutineBytesExtentAndCounter)
{
    const auto* start = reinterpret_cast<const unsigned char*>(&KitSample);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(start) % 16, 0u);
    // Load x (4 bytes), add 0x1234 (5), locked increment of the counter (7) and ret (1) make the
    // 17 bytes checked next. The wildcards cover the counter's address, which depends on where the
    // module is linked and loaded.
    EXPECT_EQ(testsupport::PatternMismatch(start, "8B 44 24 04 05 34 12 00 00 F0 FF 05 ?? ?? ?? ?? C3"), -1);
    EXPECT_EQ(KitSample_End - start, 17);

    StandInResetKitSampleCalls();
    EXPECT_EQ(KitSample(1), 0x1235);
    EXPECT_EQ(KitSample(-0x1234), 0);
    EXPECT_EQ(StandInKitSampleCalls(), 2);
}

TEST(StandInKit, PackageEntriesRunUnitsForwardAndBackward)
{
    const TPackageInfoTable* info = GetPackageInfoTable();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->UnitCount, 3);
    EXPECT_EQ(info->UnitInfo, kUnits);
    EXPECT_STREQ(info->Description, L"Kit test package");
    ASSERT_NE(info->Requires, nullptr);
    EXPECT_EQ(info->Requires[0], nullptr);

    g_unitLog.clear();
    // Read beforehand, so the checks below hold however often the entry points ran earlier.
    LONG inits = StandInPackageInitialized(), fins = StandInPackageFinalized();
    Initialize();
    EXPECT_EQ(g_unitLog, "+A+B");
    Finalize();
    // Backward from the last unit: C, then B without a finalizer, then A.
    EXPECT_EQ(g_unitLog, "+A+B-C-A");
    EXPECT_EQ(StandInPackageInitialized(), inits + 1);
    EXPECT_EQ(StandInPackageFinalized(), fins + 1);
}
