// "Compiler.MapFile.fprintf" on the stand-in linker: the map text of the same symbols before
// installation (every line in the linker's format, its segment padded with blanks) and after (the
// first line after a header in the plug-in's format, the rest as before; without a header nothing
// changes). A broken anchor or a call to another routine runs in a process of its own
// (BREVANTO_MAPFILE_CASE).
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "patches/compiler/MapFilefprintfPatch.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* Case() { return std::getenv("BREVANTO_MAPFILE_CASE"); }
bool IsCase(const char* C) { return Case() && std::strcmp(Case(), C) == 0; }
constexpr wchar_t kDcc[] = L"dcc140.dll";
constexpr wchar_t kId[] = L"Compiler.MapFile.fprintf";

const uint32_t kSymbols[] = {1, 1, 0x401000, 12345, 2, 0x1F, 7, 0x1A, 0xFFFFFFFF, 123456, 0xFFFF, 0};

std::string Map(int Header, int32_t Count = 4)
{
    return testsupport::StandIn<const char* (*)(const uint32_t*, int32_t, int)>(kDcc, "StandInWriteMap")(kSymbols, Count, Header);
}

std::string g_hostHeader, g_hostPlain, g_hostEmpty;

class MapEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NE(testsupport::LoadStandIn(kDcc), nullptr);
        g_hostHeader = Map(1);
        g_hostPlain = Map(0);
        g_hostEmpty = Map(1, 0);
        if (Case()) return;
        MapFilefprintfPatch::Initialize();
        RunDeferredInstallers();
    }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new MapEnvironment);

const char kHostLines[] = "\n     1    1:00401000\n 12345    2:0000001F\n     7   1A:FFFFFFFF\n 123456 FFFF:00000000";

TEST(MapFile, UnpatchedLinesPadTheSegmentWithBlanks)
{
    EXPECT_EQ(g_hostHeader, std::string("\n  Number Address") + kHostLines);
    EXPECT_EQ(g_hostPlain, kHostLines);
}

TEST(MapFile, PatchedFirstLineAfterTheHeaderHasTheNewFormat)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    ASSERT_EQ(testsupport::PatchState(kId), "applied");
    const std::string rest = std::string(kHostLines).substr(std::strlen("\n     1    1:00401000"));
    for (int run = 0; run < 2; ++run) EXPECT_EQ(Map(1), "\n  Number Address\n     1 0001:00401000" + rest) << run;
    EXPECT_EQ(Map(0), g_hostPlain);
    EXPECT_EQ(Map(1, 0), g_hostEmpty);
}

TEST(BrokenAnchor, LeavesThePatchFailedAndTheMapAlone)
{
    if (!Case()) GTEST_SKIP() << "runs with BREVANTO_MAPFILE_CASE set";
    auto* print = testsupport::StandIn<uint8_t*>(kDcc, "StandInLinkerPrint");
    auto* site = testsupport::StandIn<uint8_t*>(kDcc, "StandInMapSite");
    uint8_t* at = IsCase("Print") ? print + 30 : IsCase("Site") ? site + 50 : site + 44;
    ASSERT_TRUE(IsCase("Print") || IsCase("Site") || IsCase("LineCall")) << Case();
    // LineCall: the line's call one byte off its print routine.
    testsupport::TBrokenByte broken(at, IsCase("LineCall") ? uint8_t(at[0] + 1) : uint8_t(~at[0]));
    const testsupport::TCodeSnapshot code(testsupport::ModuleCode(GetModuleHandleW(kDcc)));
    MapFilefprintfPatch::Initialize();
    RunDeferredInstallers();
    EXPECT_EQ(testsupport::PatchState(kId), "failed ");
    EXPECT_TRUE(code.Unchanged());
    broken.Restore();
    EXPECT_EQ(Map(1), g_hostHeader);
}

}  // namespace
