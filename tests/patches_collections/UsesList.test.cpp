// "IDE.UsesList.Clear" on the stand-in delphicoreide140.bpl and coreide140.bpl: lists made after
// installation carry the plug-in's index and answer every look-up as the host's sorted string list
// does (duplicates, UNC names, unequal lengths, Cyrillic case), grow in the given steps, reuse
// freed slots and clear in one step; a list made before installation keeps the host's index; an
// anchor, a size or the class slot broken, or a write failing, writes nothing.
#include "tests/support/PatchFixture.h"

#include "delphi/ClassTable.h"
#include "delphi/HostClasses.h"
#include "delphi/IdeCollections.h"
#include "delphi/SehFrames.h"
#include "patches/ide/IdeCollectionPatches.h"
#include "tests/patches_collections/FailingWrite.h"
#include "tests/support/CodeSites.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace testsupport;
using Shape = IDEUsesListClearOptimization::TIndexShape;

namespace {

const wchar_t kDelphi[] = L"delphicoreide140.bpl";
const wchar_t kCore[] = L"coreide140.bpl";
const wchar_t kRtl[] = L"rtl140.bpl";
const wchar_t kId[] = L"IDE.UsesList.Clear";

void* NewList() { return StandIn<void* (*)()>(kDelphi, "StandInUsesListNew")(); }
void Add(void* L, void* E) { StandIn<int (*)(void*, void*)>(kDelphi, "StandInUsesListAdd")(L, E); }
void Delete(void* L, int I) { StandIn<void (*)(void*, int)>(kDelphi, "StandInUsesListDelete")(L, I); }
int Remove(void* L, void* E) { return StandIn<int (*)(void*, void*)>(kDelphi, "StandInUsesListRemove")(L, E); }
void ClearList(void* L) { StandIn<void (*)(void*)>(kDelphi, "StandInUsesListClear")(L); }
void FreeList(void* L) { StandIn<void (*)(void*)>(kDelphi, "StandInUsesListFree")(L); }
int Count(void* L) { return StandIn<int (*)(void*)>(kDelphi, "StandInUsesListCount")(L); }
void* Find(void* L, const wchar_t* U, const wchar_t* F, bool S)
{
    return StandIn<void* (*)(void*, const wchar_t*, const wchar_t*, bool)>(kDelphi, "StandInUsesListFind")(L, U, F, S);
}
void* NewEntry(const wchar_t* U, const wchar_t* F)
{
    return StandIn<void* (*)(const wchar_t*, const wchar_t*)>(kCore, "StandInUsesEntryNew")(U, F);
}
void FreeEntry(void* E) { StandIn<void (*)(void*)>(kCore, "StandInUsesEntryFree")(E); }

Shape ShapeOf(void* L)
{
    Shape S{-1, -1, -1, -1, -1, false};
    EXPECT_TRUE(IDEUsesListClearOptimization::IndexShape(L, S));
    return S;
}

// Entries shared by the host's list and the patched one, so answers compare by identity.
struct TEntry {
    const wchar_t* Unit;
    const wchar_t* File;
};
const TEntry kEntries[] = {
    {L"Forms", L"C:\\Lib\\Forms.pas"},      {L"Unit1", L"C:\\Proj\\Unit1.pas"},
    {L"UNIT1", L"C:\\Other\\Unit1.pas"},     {L"unit1", L"C:\\Third\\unit1.pas"},
    {L"Модуль", L"C:\\Proj\\Модуль.pas"},    {L"Shared", L"Z:\\Src\\Shared.pas"},
    {L"Short", L"C:\\A\\Short.pas"},         {L"Forms", L"C:\\Proj\\Forms.pas"},
};
struct TAsk {
    const wchar_t* Unit;
    const wchar_t* File;
    bool NameSuffices;
};
const TAsk kAsks[] = {
    {L"Forms", L"C:\\Lib\\Forms.pas", false},   {L"Forms", L"C:\\Proj\\Forms.pas", false},  // duplicates by file
    {L"Forms", L"C:\\Else\\Forms.pas", false},  {L"Forms", L"C:\\Else\\Forms.pas", true},   // none / newest by name
    {L"unit1", L"C:\\Other\\UNIT1.PAS", false}, {L"Unit1", L"X", true},                     // SameText among equals
    {L"UNIT1", L"X", true},                     {L"Unit1", L"X", false},
    {L"Shared", L"\\\\srv\\share\\Src\\Shared.pas", false},                                  // UNC against mapped drive
    {L"Shared", L"\\\\srv\\other\\Src\\Shared.pas", false},
    {L"Short", L"C:\\A\\Sho\u00ADrt.pas", false},    {L"Short", L"C:\\a\\SHORT.PAS", false},      // unequal / equal length
    {L"МОДУЛЬ", L"C:\\Proj\\Модуль.pas", false}, {L"модуль", L"Y", true},                   // Cyrillic case
    {L"Missing", L"C:\\Missing.pas", true},     {L"", L"", true},
};

std::vector<int> Answers(void* L, const std::vector<void*>& Entries)
{
    std::vector<int> R;
    for (const TAsk& A : kAsks) {
        void* E = Find(L, A.Unit, A.File, A.NameSuffices);
        int I = -1;
        for (size_t K = 0; K < Entries.size(); ++K)
            if (Entries[K] == E) I = int(K);
        R.push_back(E && I < 0 ? -2 : I);
    }
    return R;
}

void* Fill(const std::vector<void*>& Entries)
{
    void* L = NewList();
    for (void* E : Entries) Add(L, E);
    return L;
}

} // namespace

TEST(UsesList, BrokenAnchorSizeOrSlotOrFailedWriteWritesNothing)
{
    HMODULE M = LoadStandIn(kDelphi);
    ASSERT_NE(M, nullptr);
    ASSERT_NE(LoadStandIn(kCore), nullptr);
    auto* Site = static_cast<uint8_t*>(ModuleExport(kDelphi, "StandInUsesListHashSite"));
    auto* ListClass = static_cast<uint8_t*>(ModuleExport(kDelphi, idecollections::kUsesListClass));
    auto* EntryClass = static_cast<uint8_t*>(ModuleExport(kCore, idecollections::kUsesEntryClass));
    ASSERT_TRUE(Site && ListClass && EntryClass);
    uint8_t* const ClearSlot = ListClass + 4 * tlist_slot::Clear;
    for (uint8_t* At : {Site, Site + 2, Site + 7, Site + 13, Site + 16, Site + 19, Site + 21, Site + 28, Site + 30,
                        EntryClass + vmt::InstanceSize, ClearSlot}) {
        ResetRegistry();
        TCodeSnapshot Code = ModuleCode(M), Slots(ListClass, 4 * tlist_slot::Count);
        {
            TBrokenByte Break(At);
            IDEUsesListClearOptimization::Install();
        }
        EXPECT_TRUE(Code.Unchanged()) << At - Site;
        EXPECT_TRUE(Slots.Unchanged()) << At - Site;
        EXPECT_EQ(PatchState(kId), "failed ") << At - Site;
    }
    for (int K = 1; K <= 5; ++K) {
        ResetRegistry();
        TCodeSnapshot Code = ModuleCode(M), Slots(ListClass, 4 * tlist_slot::Count);
        collectionstest::TFailingWrites::Run(K, &IDEUsesListClearOptimization::Install);
        EXPECT_TRUE(Code.Unchanged()) << K;
        EXPECT_TRUE(Slots.Unchanged()) << K;
        EXPECT_EQ(PatchState(kId), "failed ") << K;
    }
}

TEST(UsesList, PatchedListsAnswerAsTheHostsAndClearInOneStep)
{
    ASSERT_NE(LoadStandIn(kDelphi), nullptr);
    ASSERT_NE(LoadStandIn(kCore), nullptr);
    StandIn<void (*)(const wchar_t*, const wchar_t*)>(kRtl, "StandInMapNetworkDrive")(L"Z:", L"\\\\srv\\share");
    std::vector<void*> Entries;
    for (const TEntry& E : kEntries) Entries.push_back(NewEntry(E.Unit, E.File));

    // The host's answers, and a list made before installation.
    void* Host = Fill(Entries);
    const std::vector<int> HostAnswers = Answers(Host, Entries);
    EXPECT_EQ(HostAnswers[0], 0);
    EXPECT_EQ(HostAnswers[1], 7);
    EXPECT_EQ(HostAnswers[3], 7);  // the newest of the name
    EXPECT_EQ(HostAnswers[8], 5);  // through the mapped drive
    EXPECT_EQ(HostAnswers[10], -1);
    EXPECT_EQ(HostAnswers[12], 4);
    void* Before = Fill(Entries);
    // Clearing costs the host one index search per element.
    std::vector<void*> Many;
    for (int I = 0; I < 2000; ++I) Many.push_back(NewEntry((L"U" + std::to_wstring(I)).c_str(), L"C:\\U.pas"));
    void* HostMany = Fill(Many);
    ResetCounter(kDelphi, "UsesIndexVisits");
    ClearList(HostMany);
    EXPECT_GT(Counter(kDelphi, "UsesIndexVisits"), 2000L * 2000 / 4);
    FreeList(HostMany);

    ResetRegistry();
    IDEUsesListClearOptimization::Install();
    ASSERT_EQ(PatchState(kId), "applied");

    // New lists: the same answers on the same entries.
    void* New = Fill(Entries);
    EXPECT_EQ(ShapeOf(New).Count, int(Entries.size()));
    EXPECT_EQ(Answers(New, Entries), HostAnswers);
    // Removing an entry takes it out of the answers as the host's list does.
    Remove(New, Entries[7]);
    Remove(Before, Entries[7]);
    EXPECT_EQ(Answers(New, Entries), Answers(Before, Entries));
    EXPECT_EQ(Answers(New, Entries)[1], -1);

    // The list made before keeps the host's index, answers, clears and frees the host's way.
    Shape Unused;
    EXPECT_FALSE(IDEUsesListClearOptimization::IndexShape(Before, Unused));
    Add(Before, Entries[7]);
    EXPECT_EQ(Answers(Before, Entries), HostAnswers);
    ClearList(Before);
    EXPECT_EQ(Count(Before), 0);
    EXPECT_EQ(Answers(Before, Entries)[0], -1);
    FreeList(Before);

    // Growth: 16/17, the 17th add 32/33, the 33rd 64/65, the 129th (at 128) 160/161.
    void* Grow = NewList();
    EXPECT_EQ(ShapeOf(Grow).Length, 16);
    EXPECT_EQ(ShapeOf(Grow).BucketCount, 17);
    struct TStep {
        int Adds, Length, Buckets;
    };
    int Added = 0;
    for (TStep S : {TStep{16, 16, 17}, {17, 32, 33}, {32, 32, 33}, {33, 64, 65}, {128, 160, 161}, {129, 160, 161}}) {
        for (; Added < S.Adds; ++Added) Add(Grow, Many[Added]);
        if (S.Adds == 128) continue; // 128 slots before the 129th add
        EXPECT_EQ(ShapeOf(Grow).Length, S.Length) << S.Adds;
        EXPECT_EQ(ShapeOf(Grow).BucketCount, S.Buckets) << S.Adds;
    }
    for (int I = 0; I < 129; ++I) ASSERT_EQ(Find(Grow, (L"u" + std::to_wstring(I)).c_str(), L"c:\\u.pas", false), Many[I]);
    // Remove then add: the freed slot is taken before a new one.
    const Shape Full = ShapeOf(Grow);
    Delete(Grow, 5);
    EXPECT_EQ(ShapeOf(Grow).FreeList, 5);
    Add(Grow, Many[500]);
    EXPECT_EQ(ShapeOf(Grow).FreeList, -1);
    EXPECT_EQ(ShapeOf(Grow).Used, Full.Used);
    EXPECT_EQ(Find(Grow, L"U500", L"C:\\U.pas", false), Many[500]);
    EXPECT_EQ(Find(Grow, L"U5", L"C:\\U.pas", false), nullptr);

    // Clear: an empty list is left alone; 2,000 units leave no entries, no arrays, no searches.
    void* Empty = NewList();
    const Shape E0 = ShapeOf(Empty);
    ClearList(Empty);
    EXPECT_EQ(ShapeOf(Empty).Length, E0.Length);
    EXPECT_TRUE(ShapeOf(Empty).HasBuckets);
    void* Big = Fill(Many);
    ResetCounter(kDelphi, "UsesIndexVisits");
    ClearList(Big);
    EXPECT_EQ(Count(Big), 0);
    EXPECT_EQ(Counter(kDelphi, "UsesIndexVisits"), 0);
    const Shape Cleared = ShapeOf(Big);
    EXPECT_EQ(Cleared.Count, 0);
    EXPECT_EQ(Cleared.Length, 0);
    EXPECT_FALSE(Cleared.HasBuckets);
    EXPECT_EQ(ClassView::Of(Big).Ref(), ModuleExport(kDelphi, idecollections::kUsesListClass));
    Add(Big, Many[7]); // a cleared index takes new units again
    EXPECT_EQ(ShapeOf(Big).Length, 16);
    EXPECT_EQ(Find(Big, L"U7", L"C:\\U.pas", false), Many[7]);
    ClearList(Big);

    // The class reference comes back when clearing faults (an element array gone astray).
    void* Faulty = Fill(Entries);
    auto* Rec = static_cast<TListRec*>(Faulty);
    void** Saved = Rec->List;
    Rec->List = nullptr;
    EXPECT_FALSE(FaultGuard([&] { ClearList(Faulty); }));
    EXPECT_EQ(ClassView::Of(Faulty).Ref(), ModuleExport(kDelphi, idecollections::kUsesListClass));
    Rec->List = Saved;
    Rec->Count = 0;

    for (void* L : {New, Grow, Empty, Big, Faulty, Host}) FreeList(L);
    for (void* E : Entries) FreeEntry(E);
    for (void* E : Many) FreeEntry(E);
}
