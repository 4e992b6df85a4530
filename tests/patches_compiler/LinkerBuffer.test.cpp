// "Compiler.InitialLinkerBufferSize" on the stand-in linker: the same links before installation (one
// buffer kept and reused between links) and after (released at the end of each link, a new one made
// by the next): the same output files, nothing lost in the release. A broken anchor runs in a process
// of its own (BREVANTO_LINKBUF_CASE).
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "patches/compiler/LinkerIOBufferSize.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* Case() { return std::getenv("BREVANTO_LINKBUF_CASE"); }
bool IsCase(const char* C) { return Case() && std::strcmp(Case(), C) == 0; }
constexpr wchar_t kDcc[] = L"dcc140.dll";
constexpr wchar_t kId[] = L"Compiler.InitialLinkerBufferSize";

// One link: the output, the buffers alive afterwards, whether the variable still holds one.
struct TLink {
    std::string Output;
    long Live;
    bool Kept;
    bool operator==(const TLink&) const = default;
};

TLink Link(size_t Size)
{
    std::string data(Size, ' ');
    for (size_t I = 0; I < Size; ++I) data[I] = static_cast<char>('a' + (I * 7 + I / 977) % 26);
    std::string out = testsupport::StandIn<const char* (*)(const char*, int32_t)>(kDcc, "StandInLinkOutput")(data.data(), int32_t(Size));
    EXPECT_EQ(out, data) << Size;
    return {out, testsupport::StandIn<long (*)()>(kDcc, "StandInLiveLinkerBuffers")(),
            testsupport::StandIn<void* (*)()>(kDcc, "StandInLinkerBuffer")() != nullptr};
}

// Sizes below, at and above the buffer's $8000 bytes, and empty.
const size_t kSizes[] = {100, 0x8000, 0x8001, 100000, 0, 5};
std::vector<TLink> g_host;

class LinkEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NE(testsupport::LoadStandIn(kDcc), nullptr);
        for (size_t S : kSizes) g_host.push_back(Link(S));
        if (Case()) return;
        LinkerIOBufferSize::Initialize();
        RunDeferredInstallers();
    }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new LinkEnvironment);

TEST(LinkerBuffer, UnpatchedKeepsOneBufferBetweenLinks)
{
    for (const TLink& L : g_host) {
        EXPECT_EQ(L.Live, 1);
        EXPECT_TRUE(L.Kept);
    }
}

TEST(LinkerBuffer, PatchedReleasesTheBufferAfterEachLinkAndLosesNothing)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    ASSERT_EQ(testsupport::PatchState(kId), "applied");
    const uint32_t madeBefore = testsupport::StandIn<uint32_t (*)()>(kDcc, "StandInLinkerBuffersMade")();
    for (size_t I = 0; I < std::size(kSizes); ++I) {
        const TLink L = Link(kSizes[I]);
        EXPECT_EQ(L.Output, g_host[I].Output) << kSizes[I];
        EXPECT_EQ(L.Live, 0) << kSizes[I];
        EXPECT_FALSE(L.Kept) << kSizes[I];
    }
    // The first link after installation reused the kept buffer; every later one made its own.
    EXPECT_EQ(testsupport::StandIn<uint32_t (*)()>(kDcc, "StandInLinkerBuffersMade")() - madeBefore, std::size(kSizes) - 1);
}

TEST(BrokenAnchor, LeavesThePatchFailedAndTheLinkerAlone)
{
    if (!Case()) GTEST_SKIP() << "runs with BREVANTO_LINKBUF_CASE set";
    const char* routine = IsCase("Create") ? "StandInCreateLinkerBuffer" : IsCase("Release") ? "StandInReleaseLinkerBuffer" : "StandInFinishLinkSite";
    ASSERT_TRUE(IsCase("Create") || IsCase("Release") || IsCase("Finish")) << Case();
    testsupport::TBrokenByte broken(testsupport::StandIn<uint8_t*>(kDcc, routine) + 8);
    const testsupport::TCodeSnapshot code(testsupport::ModuleCode(GetModuleHandleW(kDcc)));
    LinkerIOBufferSize::Initialize();
    RunDeferredInstallers();
    EXPECT_EQ(testsupport::PatchState(kId), "failed ");
    EXPECT_TRUE(code.Unchanged());
    broken.Restore();
    EXPECT_EQ(Link(100), g_host[0]);
}

}  // namespace
