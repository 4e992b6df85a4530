// "Compiler.rlink32.MaxResCount" on the stand-in resource linker: the same links before installation
// (3626 entries from $FF00 bytes; more is the linker's error) and after (65534 entries; 65535 is the
// linker's error), the step-down and the out-of-memory path both ways. A broken anchor or a caller
// that does not pass its own stack slot runs in a process of its own (BREVANTO_RLINK_CASE): the patch
// fails and nothing is written.
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "engine/Signatures.h"
#include "patches/compiler/CompilerRlink32MaxResCount.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* Case() { return std::getenv("BREVANTO_RLINK_CASE"); }
constexpr wchar_t kRlink[] = L"rlink32.dll";
constexpr wchar_t kId[] = L"Compiler.rlink32.MaxResCount";
constexpr int32_t kOutOfMemory = 7566, kTooMany = 7567;

uint8_t* Routine(const char* Name) { return testsupport::StandIn<uint8_t*>(kRlink, Name); }

// One link of Count resources: the linker's answer, its error, the entry limit and the table's size.
struct TLink {
    int32_t Result, Error;
    uint32_t Limit, TableSize;
    bool operator==(const TLink&) const = default;
};

TLink Link(int32_t Count, uint32_t Ceiling = 0xFFFFFFFFu)
{
    testsupport::StandIn<void (*)()>(kRlink, "StandInResetLinkerError")();
    testsupport::StandIn<void (*)(uint32_t)>(kRlink, "StandInSetAllocCeiling")(Ceiling);
    int32_t result;
    void* link = Routine("StandInLinkResources");
    asm volatile("call *%1" : "=a"(result) : "r"(link), "a"(Count) : "ecx", "edx", "memory", "cc");
    testsupport::StandIn<void (*)(uint32_t)>(kRlink, "StandInSetAllocCeiling")(0xFFFFFFFFu);
    return {result, testsupport::StandIn<int32_t (*)()>(kRlink, "StandInLinkerError")(),
            testsupport::StandIn<uint32_t (*)()>(kRlink, "StandInResourceEntryLimit")(),
            testsupport::StandIn<uint32_t (*)()>(kRlink, "StandInLastTableSize")()};
}

// The scenarios, each with the host's outcome and the patched one.
const struct {
    const char* Name;
    int32_t Count;
    uint32_t Ceiling;
    TLink Host, Patched;
} kLinks[] = {
    {"5,000 resources", 5000, 0xFFFFFFFFu, {-1, kTooMany, 3626, 0xFF00}, {5000, 0, 65534, 0x11FFDC}},
    {"3,626 resources", 3626, 0xFFFFFFFFu, {3626, 0, 3626, 0xFF00}, {3626, 0, 65534, 0x11FFDC}},
    {"65,534 resources", 65534, 0xFFFFFFFFu, {-1, kTooMany, 3626, 0xFF00}, {65534, 0, 65534, 0x11FFDC}},
    {"65,535 resources", 65535, 0xFFFFFFFFu, {-1, kTooMany, 3626, 0xFF00}, {-1, kTooMany, 65534, 0x11FFDC}},
    // Memory for less: one step down from the first size.
    {"one step down", 10, 0xFF00 - 1, {10, 0, 0xFB00 / 18, 0xFB00}, {10, 0, 0xFBDC / 18, 0xFBDC}},
    {"one step down, patched", 10, 0x11FFDC - 1, {10, 0, 3626, 0xFF00}, {10, 0, 0x11FBDC / 18, 0x11FBDC}},
    // No memory at all: the linker's error, and the size is 0 in all 32 bits of the slot.
    {"no memory", 10, 0x3FF, {-1, kOutOfMemory, 0, 0}, {-1, kOutOfMemory, 0, 0}},
};

std::vector<TLink> g_host;

class RlinkEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NE(testsupport::LoadStandIn(kRlink), nullptr);
        for (const auto& l : kLinks) g_host.push_back(Link(l.Count, l.Ceiling));
        if (Case()) return;
        CompilerRlink32MaxResCount::Initialize();
        RunDeferredInstallers();
    }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new RlinkEnvironment);

// The last table size before the "no memory" case is whatever came before: compare it only where the
// allocation succeeded.
void ExpectLink(const TLink& Got, const TLink& Want, const char* Name)
{
    EXPECT_EQ(Got.Result, Want.Result) << Name;
    EXPECT_EQ(Got.Error, Want.Error) << Name;
    EXPECT_EQ(Got.Limit, Want.Limit) << Name;
    if (Want.TableSize) EXPECT_EQ(Got.TableSize, Want.TableSize) << Name;
}

TEST(Rlink32MaxResCount, UnpatchedLinkerHoldsWhatFFOOBytesGive)
{
    for (size_t i = 0; i < g_host.size(); ++i) ExpectLink(g_host[i], kLinks[i].Host, kLinks[i].Name);
}

TEST(Rlink32MaxResCount, PatchedLinkerHolds65534Resources)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    ASSERT_EQ(testsupport::PatchState(kId), "applied");
    for (const auto& l : kLinks) ExpectLink(Link(l.Count, l.Ceiling), l.Patched, l.Name);
}

TEST(Rlink32MaxResCount, WritesTheSizeAndThe32BitStoresAndRead)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    EXPECT_EQ(testsupport::PatternMismatch(Routine("StandInAllocResourceTable"),
                                           "53 56 8B F0 BB DC FF 11 00 53 E8 ?? ?? ?? ?? 59 85 C0 74 06 89 1E 90 5E 5B C3 "
                                           "81 EB 00 04 00 00 81 FB 00 04 00 00 7D E1 B8 8E 1D 00 00 E8 ?? ?? ?? ?? "
                                           "31 DB 89 1E 90 33 C0 5E 5B C3"),
              -1);
    EXPECT_EQ(testsupport::PatternMismatch(Routine("StandInLinkResourcesCount"), "8B 04 24 90 B9 12 00 00 00"), -1);
}

TEST(Rlink32MaxResCount, EachSignatureMatchesOnce)
{
    if (!Case()) GTEST_SKIP() << "the patched routines no longer match: checked in the one-case processes";
    HMODULE rlink = GetModuleHandleW(kRlink);
    auto* alloc = static_cast<uint8_t*>(FindMethodPtr(rlink, CompilerRlink32MaxResCount::SigAllocTable, 0));
    auto* count = static_cast<uint8_t*>(FindMethodPtr(rlink, CompilerRlink32MaxResCount::SigEntryCount, 0));
    EXPECT_EQ(alloc, Routine("StandInAllocResourceTable"));
    EXPECT_EQ(count, Routine("StandInLinkResourcesCount"));
    if (alloc) EXPECT_EQ(FindMethodPtr(alloc + 1, CompilerRlink32MaxResCount::SigAllocTable, 0), nullptr);
    if (count) EXPECT_EQ(FindMethodPtr(count + 1, CompilerRlink32MaxResCount::SigEntryCount, 0), nullptr);
}

// A byte of either signature broken, or the caller handing the allocation something other than its
// own stack slot (mov eax,ebp instead of mov eax,esp), or calling another routine: the patch fails and
// the linker stays the host's.
TEST(BrokenAnchor, LeavesThePatchFailedAndTheLinkerAlone)
{
    if (!Case()) GTEST_SKIP() << "runs with BREVANTO_RLINK_CASE set";
    const std::string c = Case();
    uint8_t* at = c == "AllocTable"  ? Routine("StandInAllocResourceTable") + 44
                  : c == "EntryCount" ? Routine("StandInLinkResourcesCount") + 5
                  : c == "SlotRegister" ? Routine("StandInLinkResourcesCall") + 1
                                        : Routine("StandInLinkResourcesCall") + 3;  // SlotCallTarget
    ASSERT_TRUE(c == "AllocTable" || c == "EntryCount" || c == "SlotRegister" || c == "SlotCallTarget") << c;
    // mov eax,ebp (8B C5) for the register; a call target one byte off for the call.
    testsupport::TBrokenByte broken(at, c == "SlotRegister" ? 0xC5 : c == "SlotCallTarget" ? uint8_t(at[0] + 1) : uint8_t(~at[0]));
    const testsupport::TCodeSnapshot code(testsupport::ModuleCode(GetModuleHandleW(kRlink)));
    CompilerRlink32MaxResCount::Initialize();
    RunDeferredInstallers();
    EXPECT_EQ(testsupport::PatchState(kId), "failed ");
    EXPECT_TRUE(code.Unchanged());
    broken.Restore();
    for (const auto& l : kLinks) ExpectLink(Link(l.Count, l.Ceiling), l.Host, l.Name);
}

}  // namespace
