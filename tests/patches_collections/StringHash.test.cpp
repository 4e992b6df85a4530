// "IDE.Collections.StrHash" on the stand-in vclide140.bpl: the constructor's two hash constants
// replaced and Notify redirected; tables made before and after installation answer look-ups as the
// host's tables do, Cyrillic keys differing in case included; nothing written without an anchor.
#include "tests/support/PatchFixture.h"

#include "delphi/HostCall.h"
#include "delphi/IdeCollections.h"
#include "delphi/RtlImports.h"
#include "patches/ide/IdeCollectionPatches.h"
#include "standin/kit/ProjectNames.h"
#include "tests/patches_collections/FailingWrite.h"
#include "tests/support/CodeSites.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

const wchar_t kModule[] = L"vclide140.bpl";
const wchar_t kId[] = L"IDE.Collections.StrHash";

void* NewTable(bool CaseSensitive, uint32_t Size)
{
    return StandIn<void* (*)(bool, uint32_t)>(kModule, "StandInStringHashNew")(CaseSensitive, Size);
}
bool Add(void* T, const wchar_t* Key, int V) { return StandIn<bool (*)(void*, const wchar_t*, int)>(kModule, "StandInStringHashAdd")(T, Key, V); }
int Find(void* T, const wchar_t* Key) { return StandIn<int (*)(void*, const wchar_t*)>(kModule, "StandInStringHashFind")(T, Key); }
void* HashFunction(void* T) { return StandIn<void* (*)(void*)>(kModule, "StandInStringHashFunction")(T); }
void FreeTable(void* T) { StandIn<void (*)(void*)>(kModule, "StandInStringHashFree")(T); }

// What a table's hash function gives for Key (called the way the host calls it).
uint32_t HashOf(void* T, const wchar_t* Key)
{
    wchar_t* S = nullptr;
    Rtl_UStrFromPWCharLen(&S, Key, static_cast<int>(wcslen(Key)));
    uint32_t H = HostCall<uint32_t(const wchar_t*)>(HashFunction(T), S);
    Rtl_UStrClr(&S);
    return H;
}

const wchar_t* const kKeys[] = {L"Classes", L"SysUtils", L"Forms", L"Модуль", L"Ärger", L"unit1", L"Unit2",
                                L"Windows", L"Messages", L"Variants", L"Graphics", L"Controls", L"Dialogs",
                                L"StdCtrls", L"ExtCtrls", L"ComCtrls", L"Menus", L"ActnList", L"ImgList", L"DB"};
const wchar_t* const kQueries[] = {L"classes", L"CLASSES", L"Classes", L"МОДУЛЬ", L"модуль", L"Модуль", L"ärger",
                                   L"UNIT1", L"unit2", L"db", L"Missing", L"", L"Модул", L"Extra", L"EXTRA"};

void Fill(void* T)
{
    int V = 0;
    for (const wchar_t* K : kKeys) ASSERT_TRUE(Add(T, K, V++));
}

std::vector<int> Answers(void* T)
{
    std::vector<int> R;
    for (const wchar_t* Q : kQueries) R.push_back(Find(T, Q));
    return R;
}

uint8_t* Site() { return static_cast<uint8_t*>(ModuleExport(kModule, "StandInStringHashCtorSite")); }

} // namespace

TEST(StringHash, BrokenAnchorOrCheckedValueWritesNothing)
{
    HMODULE M = LoadStandIn(kModule);
    ASSERT_NE(M, nullptr);
    uint8_t* S = Site();
    ASSERT_NE(S, nullptr);
    struct TBreak {
        int Offset;
        int Value; // -1: every bit flipped
    };
    // Signature bytes, and the two field bytes that must both be 0x38 (the pattern leaves them open).
    for (TBreak B : {TBreak{0, -1}, {2, -1}, {4, -1}, {20, -1}, {22, -1}, {36, -1}, {11, 0x34}, {29, 0x34}}) {
        ResetRegistry();
        TCodeSnapshot Before = ModuleCode(M);
        {
            auto Break = B.Value < 0 ? std::make_unique<TBrokenByte>(S + B.Offset)
                                     : std::make_unique<TBrokenByte>(S + B.Offset, uint8_t(B.Value));
            IDECollectionOptimization::Install();
        }
        EXPECT_TRUE(Before.Unchanged()) << B.Offset;
        EXPECT_EQ(PatchState(kId), "failed ") << B.Offset;
    }
    // Each write failing in turn: nothing stays written, the patch stays failed.
    for (int K = 1; K <= 3; ++K) {
        ResetRegistry();
        TCodeSnapshot Before = ModuleCode(LoadStandIn(kModule));
        EXPECT_EQ(collectionstest::TFailingWrites::Run(K, &IDECollectionOptimization::Install), K);
        EXPECT_TRUE(Before.Unchanged()) << K;
        EXPECT_EQ(PatchState(kId), "failed ") << K;
    }
}

TEST(StringHash, TablesAnswerAsTheHostsBeforeAndAfterInstallation)
{
    ASSERT_NE(LoadStandIn(kModule), nullptr);
    // Host: the answers of both kinds of table on the same keys.
    void* HostCi = NewTable(false, 31);
    void* HostCs = NewTable(true, 31);
    Fill(HostCi);
    Fill(HostCs);
    const std::vector<int> Ci = Answers(HostCi), Cs = Answers(HostCs);
    EXPECT_EQ(Ci[0], 0);  // classes
    EXPECT_EQ(Ci[3], 3);  // МОДУЛЬ
    EXPECT_EQ(Cs[0], -1);
    EXPECT_EQ(Cs[2], 0);
    void* const OldCi = HashFunction(HostCi);
    void* const OldCs = HashFunction(HostCs);

    // Made before installation: one with entries, one with no buckets.
    void* Existing = NewTable(false, 31);
    Fill(Existing);
    void* NoBuckets = NewTable(false, 0);

    ResetRegistry();
    IDECollectionOptimization::Install();
    ASSERT_EQ(PatchState(kId), "applied");

    // New tables hash with the new functions and answer alike.
    void* NewCi = NewTable(false, 31);
    void* NewCs = NewTable(true, 31);
    EXPECT_NE(HashFunction(NewCi), OldCi);
    EXPECT_NE(HashFunction(NewCs), OldCs);
    EXPECT_EQ(HashOf(NewCi, L"Forms"), IDECollectionOptimization::NewStrHashIgnoreCase(L"Forms"));
    EXPECT_EQ(HashOf(NewCs, L"Forms"), IDECollectionOptimization::NewStrHash(L"Forms"));
    // Keys equal for AnsiSameText hash alike, ASCII or not.
    EXPECT_EQ(HashOf(NewCi, L"Модуль"), HashOf(NewCi, L"МОДУЛЬ"));
    EXPECT_EQ(HashOf(NewCi, L"Ärger"), HashOf(NewCi, L"äRGER"));
    Fill(NewCi);
    Fill(NewCs);
    EXPECT_EQ(Answers(NewCi), Ci);
    EXPECT_EQ(Answers(NewCs), Cs);

    // The existing table keeps the host's hash until its next add, then is re-hashed.
    EXPECT_EQ(HashFunction(Existing), OldCi);
    EXPECT_EQ(Answers(Existing), Ci);
    ASSERT_TRUE(Add(Existing, L"Extra", 99));
    EXPECT_EQ(HashFunction(Existing), HashFunction(NewCi));
    std::vector<int> WithExtra = Ci;
    WithExtra[13] = WithExtra[14] = 99;
    EXPECT_EQ(Answers(Existing), WithExtra);

    // No buckets: the function switches, nothing is re-hashed (and nothing breaks).
    StandIn<void (*)(void*, void*, uint32_t)>(kModule, "StandInStringHashNotify")(NoBuckets, nullptr, 0);
    EXPECT_EQ(HashFunction(NoBuckets), HashFunction(NewCi));
    EXPECT_EQ(Find(NoBuckets, L"Classes"), -1);

    for (void* T : {HostCi, HostCs, Existing, NoBuckets, NewCi, NewCs}) FreeTable(T);
}

// The new hash spreads a project's names: in tables as large as their key count, a look-up costs
// about one key compare (a compare happens only when the full hashes are equal) and a short walk
// of its bucket's chain, in both kinds of table. A hash that loses characters, collapses keys or
// crowds them into few buckets fails the bounds.
TEST(StringHash, ProjectNamesCostAboutOneCompareAndAShortChainPerLookUp)
{
    ASSERT_NE(LoadStandIn(kModule), nullptr);
    // Installed by the test above when the whole file runs; run alone, this test installs it.
    void* Probe = NewTable(false, 1);
    if (HashOf(Probe, L"Forms") != IDECollectionOptimization::NewStrHashIgnoreCase(L"Forms")) {
        ResetRegistry();
        IDECollectionOptimization::Install();
    }
    FreeTable(Probe);

    const std::vector<std::wstring> Keys = workbench::ProjectNames(3000);
    const int N = static_cast<int>(Keys.size());
    ASSERT_EQ(N, 3000);
    for (bool CaseSensitive : {false, true}) {
        SCOPED_TRACE(CaseSensitive ? "case-sensitive" : "case-insensitive");
        void* T = NewTable(CaseSensitive, 3001);
        ASSERT_EQ(HashOf(T, L"Forms"), CaseSensitive ? IDECollectionOptimization::NewStrHash(L"Forms")
                                                     : IDECollectionOptimization::NewStrHashIgnoreCase(L"Forms"));
        for (int I = 0; I < N; ++I) ASSERT_TRUE(Add(T, Keys[I].c_str(), I));
        ResetCounter(kModule, "StringHashCompares");
        ResetCounter(kModule, "StringHashChainSteps");
        int Misses = 0;
        for (int I = 0; I < N; ++I) {
            std::wstring Q = Keys[I];
            if (!CaseSensitive)
                for (wchar_t& C : Q) C = (C >= L'a' && C <= L'z') ? wchar_t(C - 32) : C;
            EXPECT_EQ(Find(T, Q.c_str()), I) << Keys[I];
            if (I % 10 == 0) {
                EXPECT_EQ(Find(T, (Q + L"_").c_str()), -1) << Keys[I];
                ++Misses;
            }
        }
        // At one key per bucket on average, a hit walks about 1.5 entries and a miss about 1.
        EXPECT_LE(Counter(kModule, "StringHashCompares"), N + N / 50);
        EXPECT_LE(Counter(kModule, "StringHashChainSteps"), 2 * (N + Misses));
        FreeTable(T);
    }
}
