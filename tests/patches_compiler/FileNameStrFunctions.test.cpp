// "Compiler.FileNameStringFunctions" on the stand-in compiler: the four routines answer the edge
// cases and 100,000 generated names the same before installation (the compiler's byte loops) and
// after (the plain loops). A broken link of the chain runs in a process of its own
// (BREVANTO_FILENAME_CASE): the patch fails and no entry is written.
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "delphi/HostCall.h"
#include "patches/compiler/CompilerFileNameStrFunctions.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

const char* Case() { return std::getenv("BREVANTO_FILENAME_CASE"); }
constexpr wchar_t kDcc[] = L"dcc140.dll";
constexpr wchar_t kId[] = L"Compiler.FileNameStringFunctions";

using TLenProc = int32_t(HOST_REGISTER*)(const char*, int32_t);
using TStartProc = char*(HOST_REGISTER*)(char*);
using TCopyProc = char*(HOST_REGISTER*)(const char*, char*);

uint8_t* Routine(const char* Name) { return testsupport::StandIn<uint8_t*>(kDcc, Name); }

// The four answers for one name: both positions, the extension start's offset, the copied path
// (to another buffer and in place).
struct TAnswers {
    int32_t ExtPos, PathLen, ExtStart;
    std::string Copy, InPlace;
    bool operator==(const TAnswers&) const = default;
};

TAnswers Answer(const std::string& Name)
{
    auto ext = reinterpret_cast<TLenProc>(Routine("StandInExtensionPosition"));
    auto path = reinterpret_cast<TLenProc>(Routine("StandInPathLength"));
    auto start = reinterpret_cast<TStartProc>(Routine("StandInExtensionStart"));
    auto copy = reinterpret_cast<TCopyProc>(Routine("StandInPathCopy"));
    std::vector<char> buf(Name.begin(), Name.end());
    buf.push_back(0);
    TAnswers A{};
    A.ExtPos = ext(buf.data(), static_cast<int32_t>(Name.size()));
    A.PathLen = path(buf.data(), static_cast<int32_t>(Name.size()));
    A.ExtStart = static_cast<int32_t>(start(buf.data()) - buf.data());
    std::vector<char> dst(Name.size() + 8, '#');
    EXPECT_EQ(copy(buf.data(), dst.data()), dst.data());
    A.Copy = dst.data();
    EXPECT_EQ(copy(buf.data(), buf.data()), buf.data());
    A.InPlace = buf.data();
    return A;
}

const struct {
    const char* Name;
    TAnswers Want;
} kEdges[] = {
    {"", {0, 0, 0, "", ""}},
    {"a", {1, 0, 1, "", ""}},
    {"\\", {1, 0, 1, "", ""}},
    {"file.pas", {4, 0, 4, "", ""}},
    {"C:\\x", {4, 3, 4, "C:\\", "C:\\"}},
    {"C:x.pas", {3, 2, 3, "C:", "C:"}},
    {"C:\\dir.x\\file", {13, 9, 13, "C:\\dir.x\\", "C:\\dir.x\\"}},  // the last "." in a directory
    {"a/b.c", {3, 2, 3, "a/", "a/"}},
    {"a.b/c", {5, 4, 5, "a.b/", "a.b/"}},
    {"x.tar.gz", {5, 0, 5, "", ""}},
    {".hidden", {0, 0, 0, "", ""}},
    {"dir\\", {4, 4, 4, "dir\\", "dir\\"}},
    {"/a", {2, 1, 2, "/", "/"}},
    {"a:", {2, 2, 2, "a:", "a:"}},
    {"dir/sub\\unit.dcu", {12, 8, 12, "dir/sub\\", "dir/sub\\"}},
};

std::vector<std::string> Generated()
{
    std::mt19937 R(2010);
    const char kChars[] = "ab.\\/:_X";
    std::vector<std::string> V;
    for (int I = 0; I < 100000; ++I) {
        std::string S(R() % 24, 'a');
        for (char& C : S) C = kChars[R() % 8];
        V.push_back(S);
    }
    return V;
}

std::vector<TAnswers> g_hostEdges, g_hostGenerated;

class FileNameEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NE(testsupport::LoadStandIn(kDcc), nullptr);
        for (const auto& E : kEdges) g_hostEdges.push_back(Answer(E.Name));
        for (const auto& N : Generated()) g_hostGenerated.push_back(Answer(N));
        if (Case()) return;
        CompilerFileNameStrFunctions::Initialize();
        RunDeferredInstallers();
    }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new FileNameEnvironment);

TEST(FileNameStrFunctions, HostAnswersTheEdgeCases)
{
    for (size_t I = 0; I < std::size(kEdges); ++I) EXPECT_EQ(g_hostEdges[I], kEdges[I].Want) << '"' << kEdges[I].Name << '"';
}

TEST(FileNameStrFunctions, PatchedRoutinesAnswerAsTheHost)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    ASSERT_EQ(testsupport::PatchState(kId), "applied");
    for (const char* R : {"StandInExtensionPosition", "StandInPathLength", "StandInExtensionStart", "StandInPathCopy"})
        EXPECT_FALSE(testsupport::InImage(testsupport::RelTarget(Routine(R)), GetModuleHandleW(kDcc))) << R;
    for (size_t I = 0; I < std::size(kEdges); ++I) EXPECT_EQ(Answer(kEdges[I].Name), kEdges[I].Want) << '"' << kEdges[I].Name << '"';
    const auto names = Generated();
    size_t differ = 0;
    for (size_t I = 0; I < names.size(); ++I)
        if (!(Answer(names[I]) == g_hostGenerated[I]) && ++differ < 5) ADD_FAILURE() << '"' << names[I] << '"';
    EXPECT_EQ(differ, 0u);
}

TEST(FileNameStrFunctions, ChainMatchesOnce)
{
    if (!Case()) GTEST_SKIP() << "the patched entries no longer match: checked in the one-case processes";
    using namespace CompilerFileNameStrFunctions;
    HMODULE dcc = GetModuleHandleW(kDcc);
    const struct {
        const int16_t* Sig;
        size_t N;
        const char* Routine;
    } kSigs[] = {{SigExtensionPosition, 85, "StandInExtensionPosition"}, {SigPathLength, 88, "StandInPathLength"},
                 {SigExtensionStart, 23, "StandInExtensionStart"}, {SigPathCopy, 61, "StandInPathCopy"}};
    for (const auto& S : kSigs) {
        if (std::strstr(S.Routine, Case())) continue;  // the one broken here
        auto* at = static_cast<uint8_t*>(FindMethodPtr(dcc, S.Sig, S.N, 0));
        EXPECT_EQ(at, Routine(S.Routine)) << S.Routine;
        if (at) EXPECT_EQ(FindMethodPtr(at + 1, S.Sig, S.N, 0), nullptr) << S.Routine;
    }
}

TEST(BrokenAnchor, LeavesThePatchFailedAndTheRoutinesAlone)
{
    if (!Case()) GTEST_SKIP() << "runs with BREVANTO_FILENAME_CASE set";
    const std::string routine = std::string("StandIn") + Case();
    ASSERT_NE(Routine(routine.c_str()), nullptr) << routine;
    testsupport::TBrokenByte broken(Routine(routine.c_str()) + 2);
    const testsupport::TCodeSnapshot code(testsupport::ModuleCode(GetModuleHandleW(kDcc)));
    CompilerFileNameStrFunctions::Initialize();
    RunDeferredInstallers();
    EXPECT_EQ(testsupport::PatchState(kId), "failed ");
    EXPECT_TRUE(code.Unchanged());
}

}  // namespace
