// "Compiler.Unit.RdName" on the stand-in compiler: a unit stream of names of every length class read
// before installation (the compiler's byte loop) and after (direct moves, one block move) gives the
// same names and reader positions. An oversized 32-bit length overruns the destination unpatched and
// is bounded patched, with the reader still in step; a name cut by the end of the data is read only
// up to that end. A broken anchor runs in a process of its own (BREVANTO_RDNAME_CASE).
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "delphi/DccUnitRead.h"
#include "delphi/HostCall.h"
#include "patches/compiler/OptimizedUnitRead.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* Case() { return std::getenv("BREVANTO_RDNAME_CASE"); }
constexpr wchar_t kDcc[] = L"dcc140.dll";
constexpr wchar_t kId[] = L"Compiler.Unit.RdName";
constexpr size_t kGuarded = 4096;  // a destination larger than the room, to see an overrun

using TReadName = void(HOST_REGISTER*)(TDccUnitReader*, char*);
uint8_t* ReadNameEntry() { return testsupport::StandIn<uint8_t*>(kDcc, "StandInReadName"); }

// A name as a unit file holds it: short (one length byte) or long (255, then 32 bits).
void Put(std::vector<uint8_t>& S, const std::string& Name, bool Long)
{
    const uint32_t N = static_cast<uint32_t>(Name.size());
    if (Long) {
        S.push_back(kDccLongNameLength);
        S.insert(S.end(), reinterpret_cast<const uint8_t*>(&N), reinterpret_cast<const uint8_t*>(&N) + 4);
    } else {
        S.push_back(static_cast<uint8_t>(N));
    }
    S.insert(S.end(), Name.begin(), Name.end());
}

std::string Text(size_t N, char First = 'A')
{
    std::string S(N, ' ');
    for (size_t I = 0; I < N; ++I) S[I] = static_cast<char>(First + I % 26);
    return S;
}

// One read: the name (up to the room) and the reader's offset after it; whether a byte past the
// room changed.
struct TRead {
    std::string Name;
    size_t Offset;
    bool Overrun;
    bool operator==(const TRead&) const = default;
};

std::vector<TRead> ReadAll(std::vector<uint8_t> Stream, size_t Names, size_t DataSize = SIZE_MAX)
{
    if (DataSize == SIZE_MAX) DataSize = Stream.size();
    Stream.resize(Stream.size() + 64, 0x5A);  // readable bytes past the data's end
    TDccUnitReader R{Stream.data(), Stream.data() + DataSize};
    std::vector<TRead> Out;
    for (size_t I = 0; I < Names; ++I) {
        std::vector<char> Dest(kGuarded, '\x7E');
        reinterpret_cast<TReadName>(ReadNameEntry())(&R, Dest.data());
        bool overrun = false;
        for (size_t K = kDccNameRoom; K < kGuarded; ++K) overrun = overrun || Dest[K] != '\x7E';
        Out.push_back({std::string(Dest.data(), strnlen(Dest.data(), kDccNameRoom)), static_cast<size_t>(R.Position - Stream.data()),
                       overrun});
    }
    return Out;
}

// Lengths 0, 1..8, 9, 254 short; 5, 254, 255 long.
std::vector<uint8_t> Ordinary(size_t& Count)
{
    std::vector<uint8_t> S;
    Count = 0;
    for (size_t N : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 254}) Put(S, Text(N), false), ++Count;
    for (size_t N : {5, 254, 255, 0}) Put(S, Text(N, 'a'), true), ++Count;
    return S;
}

// A name of 1,000 bytes with a 32-bit length, then an ordinary one.
std::vector<uint8_t> Oversized()
{
    std::vector<uint8_t> S;
    Put(S, Text(1000), true);
    Put(S, "System.SysUtils", false);
    return S;
}

std::vector<TRead> g_hostOrdinary, g_hostOversized;

class RdNameEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NE(testsupport::LoadStandIn(kDcc), nullptr);
        size_t n = 0;
        const auto ordinary = Ordinary(n);
        g_hostOrdinary = ReadAll(ordinary, n);
        g_hostOversized = ReadAll(Oversized(), 2);
        if (Case()) return;
        OptimizedUnitRead::Initialize();
        RunDeferredInstallers();
    }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new RdNameEnvironment);

TEST(OptimizedUnitRead, UnpatchedReadsNamesAndOverrunsOnAnOversizedLength)
{
    ASSERT_EQ(g_hostOrdinary.size(), 15u);
    EXPECT_EQ(g_hostOrdinary[9].Name, Text(9));
    EXPECT_EQ(g_hostOrdinary[13].Name, Text(255, 'a'));
    EXPECT_FALSE(g_hostOrdinary[13].Overrun);
    EXPECT_TRUE(g_hostOversized[0].Overrun);  // the compiler's copy is unbounded
    EXPECT_EQ(g_hostOversized[1].Name, "System.SysUtils");
}

TEST(OptimizedUnitRead, PatchedReadsTheSameNamesAndPositions)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    ASSERT_EQ(testsupport::PatchState(kId), "applied");
    size_t n = 0;
    const auto stream = Ordinary(n);
    EXPECT_EQ(ReadAll(stream, n), g_hostOrdinary);
}

TEST(OptimizedUnitRead, OversizedLengthIsBoundedAndTheReaderStaysInStep)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    const auto reads = ReadAll(Oversized(), 2);
    EXPECT_EQ(reads[0].Name, Text(kDccNameRoom - 1));
    EXPECT_FALSE(reads[0].Overrun);
    EXPECT_EQ(reads[0].Offset, g_hostOversized[0].Offset);  // moved by the full length
    EXPECT_EQ(reads[1], g_hostOversized[1]);
}

TEST(OptimizedUnitRead, NameCutByTheEndOfTheDataIsReadUpToThatEnd)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    const struct {
        const char* Name;
        std::vector<uint8_t> Stream;
        size_t DataSize;
        TRead Want;
    } kCuts[] = {
        {"short length, 4 of 9 bytes there", {9, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}, 5, {"abcd", 5, false}},
        {"long length, 2 of 300 bytes there", {255, 0x2C, 0x01, 0, 0, 'x', 'y', 'z'}, 7, {"xy", 7, false}},
        {"long length cut in its 4 bytes", {255, 0x2C, 0x01}, 3, {"", 3, false}},
        {"nothing left", {3, 'a', 'b', 'c'}, 0, {"", 0, false}},
    };
    for (const auto& C : kCuts) EXPECT_EQ(ReadAll(C.Stream, 1, C.DataSize)[0], C.Want) << C.Name;
}

TEST(BrokenAnchor, LeavesThePatchFailedAndReadNameAlone)
{
    if (!Case()) GTEST_SKIP() << "runs with BREVANTO_RDNAME_CASE set";
    testsupport::TBrokenByte broken(ReadNameEntry() + 24);  // the loop's jns offset
    const testsupport::TCodeSnapshot code(testsupport::ModuleCode(GetModuleHandleW(kDcc)));
    OptimizedUnitRead::Initialize();
    RunDeferredInstallers();
    EXPECT_EQ(testsupport::PatchState(kId), "failed ");
    EXPECT_TRUE(code.Unchanged());
    broken.Restore();
    EXPECT_TRUE(ReadAll(Oversized(), 1)[0].Overrun);
}

}  // namespace
