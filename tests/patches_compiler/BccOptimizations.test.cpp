// The C++ compiler patches on the stand-in comp32x, delphicoreide140 and coreide140, installed from
// the C++ queue with the personality (bccide.dll) loaded: the same compares, lower-case scans and
// progress calls before installation and after. A broken anchor or an unselected locale table runs
// in a process of its own (BREVANTO_BCC_CASE): that patch fails with nothing written, the others
// apply.
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "engine/Signatures.h"
#include "patches/compiler/BccOptimizations.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* Case() { return std::getenv("BREVANTO_BCC_CASE"); }
bool IsCase(const char* C) { return Case() && std::strcmp(Case(), C) == 0; }

constexpr wchar_t kComp[] = L"comp32x.dll";
constexpr wchar_t kDelphiCoreIde[] = L"delphicoreide140.bpl";
constexpr wchar_t kCoreIde[] = L"coreide140.bpl";

using TStricmp = int(__cdecl*)(const char*, const char*);
using TLowerSuffix = int(__cdecl*)(const uint8_t*, int, uint8_t*);

uint8_t* Comp(const char* Name) { return testsupport::StandIn<uint8_t*>(kComp, Name); }
int Sign(int V) { return (V > 0) - (V < 0); }

// Names with the characters between "Z" and "a", digits, mixed case and bytes >= $80.
const char* const kNames[] = {"",      "_",      "[",     "\\",   "]",    "^",     "`",      "a",       "A",    "z",
                              "Z",     "_a",     "a_",    "A_",   "ab",   "aB",    "AB",     "abc",     "ab_",  "ab[",
                              "ab`",   "0",      "09",    "9a",   "a0",   "@",     "{",      "\x7F",    "\x80", "\xC4",
                              "\xE4",  "a\xC4",  "A\xE4", "Main", "MAIN", "main_", "Main1",  "std::abs", "STD::ABS"};

std::vector<int> Compares(TStricmp Compare)
{
    std::vector<int> R;
    for (const char* A : kNames)
        for (const char* B : kNames) R.push_back(Sign(Compare(A, B)));
    return R;
}

struct TScan {
    std::vector<uint8_t> Lower;
    int Ls;
    bool operator==(const TScan&) const = default;
};

TScan ScanAllBytes()
{
    uint8_t Src[256], Dst[256] = {};
    for (int I = 0; I < 256; ++I) Src[I] = static_cast<uint8_t>(I);
    const int Ls = reinterpret_cast<TLowerSuffix>(Comp("StandInLowerSuffix"))(Src, 256, Dst);
    return {std::vector<uint8_t>(Dst, Dst + 256), Ls};
}

struct TProgress {
    int32_t Result;
    long Peeks;
    bool operator==(const TProgress&) const = default;
};

TProgress Progress(bool Cancelled)
{
    testsupport::StandIn<void (*)(uint32_t)>(kCoreIde, "StandInSetKibitzCanceled")(Cancelled);
    testsupport::ResetCounter(kDelphiCoreIde, "KibitzPeekMessages");
    const int32_t R = testsupport::StandIn<int32_t (*)()>(kDelphiCoreIde, "StandInCallKibitzProgress")();
    testsupport::StandIn<void (*)(uint32_t)>(kCoreIde, "StandInSetKibitzCanceled")(0);
    return {R, testsupport::Counter(kDelphiCoreIde, "KibitzPeekMessages")};
}

std::vector<int> g_hostCompares;
TScan g_hostScan;
TProgress g_hostProgress[2];

const uint8_t* BrokenAt()
{
    if (IsCase("Stricmp")) return Comp("StandInStricmp") + 24;
    if (IsCase("LtolowerCall")) return Comp("StandInLtolowerCallSite") + 17;
    if (IsCase("Ltolower")) return Comp("StandInLtolower") + 30;
    return nullptr;
}

class BccEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        for (const wchar_t* M : {kComp, kDelphiCoreIde, kCoreIde, L"bccide.dll"}) ASSERT_NE(testsupport::LoadStandIn(M), nullptr);
        g_hostCompares = Compares(reinterpret_cast<TStricmp>(Comp("StandInStricmp")));
        g_hostScan = ScanAllBytes();
        g_hostProgress[0] = Progress(false);
        g_hostProgress[1] = Progress(true);
    }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new BccEnvironment);

TEST(BccOptimizations, UnpatchedHostFoldsToLowerCaseAndPeeksAtMessages)
{
    // "_" sorts before "a" and after "A" only when folding to lower case.
    auto at = [](const char* A, const char* B) {
        auto ia = std::find_if(std::begin(kNames), std::end(kNames), [&](const char* N) { return std::strcmp(N, A) == 0; });
        auto ib = std::find_if(std::begin(kNames), std::end(kNames), [&](const char* N) { return std::strcmp(N, B) == 0; });
        return g_hostCompares[(ia - std::begin(kNames)) * std::size(kNames) + (ib - std::begin(kNames))];
    };
    EXPECT_EQ(at("_", "A"), -1);
    EXPECT_EQ(at("[", "a"), -1);
    EXPECT_EQ(at("\xC4", "\xE4"), -1);
    EXPECT_EQ(at("MAIN", "Main"), 0);
    EXPECT_EQ(g_hostScan.Ls, 2);  // "L" and "l"
    EXPECT_EQ((g_hostProgress[0]), (TProgress{1, 1}));
    EXPECT_EQ((g_hostProgress[1]), (TProgress{-1, 1}));
}

void InstallOnce()
{
    static bool done = false;
    if (done) return;
    done = true;
    BccOptimizations::Initialize();
    RunDeferredInstallers();
}

TEST(BccOptimizations, PatchedCompareOrdersEveryPairAsTheHost)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    InstallOnce();
    ASSERT_EQ(testsupport::PatchState(L"bcc.stricmp"), "applied");
    EXPECT_EQ(testsupport::RelTarget(Comp("StandInStricmp")), reinterpret_cast<const uint8_t*>(&BccOptimizations::AsciiStricmp));
    const auto patched = Compares(reinterpret_cast<TStricmp>(Comp("StandInStricmp")));
    for (size_t i = 0; i < patched.size(); ++i)
        EXPECT_EQ(patched[i], g_hostCompares[i]) << '"' << kNames[i / std::size(kNames)] << "\" vs \"" << kNames[i % std::size(kNames)] << '"';
    // A table sorted by the host's compare stays searchable with the patched one.
    std::vector<const char*> sorted(std::begin(kNames), std::end(kNames));
    std::sort(sorted.begin(), sorted.end(), [](const char* A, const char* B) {
        auto host = std::find(std::begin(kNames), std::end(kNames), A) - std::begin(kNames);
        auto other = std::find(std::begin(kNames), std::end(kNames), B) - std::begin(kNames);
        return g_hostCompares[host * std::size(kNames) + other] < 0;
    });
    auto compare = reinterpret_cast<TStricmp>(Comp("StandInStricmp"));
    for (const char* N : kNames)
        EXPECT_TRUE(std::binary_search(sorted.begin(), sorted.end(), N, [&](const char* A, const char* B) { return compare(A, B) < 0; })) << N;
}

TEST(BccOptimizations, InlinedLtolowerEqualsTheCallForAll256Bytes)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    InstallOnce();
    ASSERT_EQ(testsupport::PatchState(L"bcc.ltolowerCalls"), "applied");
    EXPECT_EQ(testsupport::PatternMismatch(Comp("StandInLtolowerCallSite"), "31 C0 88 D8 89 C7 0F B6 80 ?? ?? ?? ?? 8B FF 8B D8 83 FB 6C"), -1);
    EXPECT_EQ(ScanAllBytes(), g_hostScan);
}

TEST(BccOptimizations, ProgressNoLongerPeeksAtMessages)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    InstallOnce();
    ASSERT_EQ(testsupport::PatchState(L"bcc.DoKibitzProgress"), "applied");
    EXPECT_EQ(Progress(false), (TProgress{1, 0}));
    EXPECT_EQ(Progress(true), (TProgress{-1, 0}));
}

// A second run of the C++ installers: the two reinstallable patches find their change, are applied
// again and write nothing; the progress patch, still registered, is left as it is.
TEST(BccOptimizations, SecondRunFindsItsOwnChangesAndWritesNothing)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    InstallOnce();
    const testsupport::TCodeSnapshot code(testsupport::ModuleCode(GetModuleHandleW(kComp)));
    RemoveReinstallablePatches();
    EXPECT_EQ(testsupport::PatchState(L"bcc.stricmp"), "");
    BccOptimizations::Install();
    EXPECT_EQ(testsupport::PatchState(L"bcc.stricmp"), "applied");
    EXPECT_EQ(testsupport::PatchState(L"bcc.ltolowerCalls"), "applied");
    EXPECT_EQ(testsupport::PatchState(L"bcc.DoKibitzProgress"), "applied");
    EXPECT_TRUE(code.Unchanged());
    EXPECT_EQ(Progress(true), (TProgress{-1, 0}));
    EXPECT_EQ(ScanAllBytes(), g_hostScan);
}

TEST(BccOptimizations, EachSignatureMatchesOnce)
{
    if (!Case()) GTEST_SKIP() << "patched routines no longer match: checked in the one-case processes";
    using namespace BccOptimizations;
    HMODULE comp = GetModuleHandleW(kComp);
    auto once = [&](const int16_t* P, size_t N, const uint8_t* Want) {
        auto* at = static_cast<uint8_t*>(FindMethodPtr(comp, P, N, 0));
        EXPECT_EQ(at, Want);
        if (at) EXPECT_EQ(FindMethodPtr(at + 1, P, N, 0), nullptr);
    };
    if (!IsCase("Stricmp")) once(SigStricmp, std::size(SigStricmp), Comp("StandInStricmp"));
    if (!IsCase("LtolowerCall")) once(SigLtolowerCall, std::size(SigLtolowerCall), Comp("StandInLtolowerCallSite"));
    if (!IsCase("Ltolower")) once(SigLtolower, std::size(SigLtolower), Comp("StandInLtolower"));
}

// One anchor broken (or the locale's table not selected): that patch fails and writes nothing, its
// routines answer as the host's; the other two apply.
TEST(BrokenAnchor, FailsThatPatchAlone)
{
    if (!Case()) GTEST_SKIP() << "runs with BREVANTO_BCC_CASE set";
    const bool stricmp = IsCase("Stricmp"), ltolower = !stricmp;
    ASSERT_TRUE(stricmp || IsCase("LtolowerCall") || IsCase("Ltolower") || IsCase("Locale")) << Case();
    std::unique_ptr<testsupport::TBrokenByte> broken;
    if (BrokenAt()) broken = std::make_unique<testsupport::TBrokenByte>(const_cast<uint8_t*>(BrokenAt()));
    if (IsCase("Locale")) testsupport::StandIn<void (*)(uint32_t)>(kComp, "StandInSetLocaleTable")(0);
    const std::vector<uint8_t> stricmpBefore(Comp("StandInStricmp"), Comp("StandInStricmp_End"));
    const std::vector<uint8_t> siteBefore(Comp("StandInLtolowerCallSite"), Comp("StandInLtolowerCallSite") + 20);
    BccOptimizations::Initialize();
    RunDeferredInstallers();
    EXPECT_EQ(testsupport::PatchState(L"bcc.stricmp"), stricmp ? "failed " : "applied");
    EXPECT_EQ(testsupport::PatchState(L"bcc.ltolowerCalls"), ltolower ? "failed " : "applied");
    EXPECT_EQ(testsupport::PatchState(L"bcc.DoKibitzProgress"), "applied");
    if (stricmp) EXPECT_EQ(std::vector<uint8_t>(Comp("StandInStricmp"), Comp("StandInStricmp_End")), stricmpBefore);
    if (ltolower) EXPECT_EQ(std::vector<uint8_t>(Comp("StandInLtolowerCallSite"), Comp("StandInLtolowerCallSite") + 20), siteBefore);
    broken.reset();
    testsupport::StandIn<void (*)(uint32_t)>(kComp, "StandInSetLocaleTable")(1);
    EXPECT_EQ(Compares(reinterpret_cast<TStricmp>(Comp("StandInStricmp"))), g_hostCompares);
    EXPECT_EQ(ScanAllBytes(), g_hostScan);
}

}  // namespace
