// "IDE.CheckAndWarn" and "IDE.MSBObjects" on the stand-in coreide140.bpl: adds skip the warning's
// argument work and give the same tree; clearing a group unlinks its children first (no list
// scans, each child freed once, name index empty), a plain node clears as before; an anchor or an
// instance size broken, or a write failing, leaves that patch failed and its code as it was.
#include "tests/support/PatchFixture.h"

#include "delphi/IdeCollections.h"
#include "patches/ide/IdeCollectionPatches.h"
#include "tests/patches_collections/FailingWrite.h"
#include "tests/support/CodeSites.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

const wchar_t kCore[] = L"coreide140.bpl";
const wchar_t kVcl[] = L"vclide140.bpl";
const wchar_t kWarn[] = L"IDE.CheckAndWarn";
const wchar_t kObjects[] = L"IDE.MSBObjects";

void* New(int Kind, const wchar_t* Name) { return StandIn<void* (*)(int, const wchar_t*)>(kCore, "StandInMsbNew")(Kind, Name); }
void* AddNode(void* P, const wchar_t* Name) { return StandIn<void* (*)(void*, const wchar_t*)>(kCore, "StandInMsbAddNode")(P, Name); }
void* AddItem(void* G, const wchar_t* A, const wchar_t* B)
{
    return StandIn<void* (*)(void*, const wchar_t*, const wchar_t*)>(kCore, "StandInMsbAddItem")(G, A, B);
}
void* AddProperty(void* G, const wchar_t* A, const wchar_t* B, const wchar_t* C)
{
    return StandIn<void* (*)(void*, const wchar_t*, const wchar_t*, const wchar_t*)>(kCore, "StandInMsbAddProperty")(G, A, B, C);
}
void Clear(void* N) { StandIn<void (*)(void*)>(kCore, "StandInMsbClear")(N); }
int ChildCount(void* N) { return StandIn<int (*)(void*)>(kCore, "StandInMsbChildCount")(N); }
std::wstring ChildText(void* N, int I) { return StandIn<const wchar_t* (*)(void*, int)>(kCore, "StandInMsbChildText")(N, I); }
void* NameIndex(void* G) { return StandIn<void* (*)(void*)>(kCore, "StandInMsbNameIndex")(G); }
void FreeNode(void* N) { StandIn<void (*)(void*)>(kCore, "StandInMsbFree")(N); }
int IndexLive(void* G) { return StandIn<int (*)(void*)>(kVcl, "StandInStringHashLive")(NameIndex(G)); }
int IndexFind(void* G, const wchar_t* K) { return StandIn<int (*)(void*, const wchar_t*)>(kVcl, "StandInStringHashFind")(NameIndex(G), K); }

uint8_t* Export(const char* Name) { return static_cast<uint8_t*>(ModuleExport(kCore, Name)); }

// The bytes the two patches write, saved so a test can put the stand-in back after an install.
struct TPatchedBytes {
    uint8_t* Places[3];
    uint8_t Saved[3][5];
    TPatchedBytes()
        : Places{Export("StandInAddItemWarnSite"), Export("StandInAddPropertyWarnSite"), Export(idecollections::kNodeClear)}
    {
        for (int I = 0; I < 3; ++I) std::memcpy(Saved[I], Places[I], 5);
    }
    bool Unchanged(int I) const { return std::memcmp(Saved[I], Places[I], 5) == 0; }
    void PutBack() const
    {
        for (int I = 0; I < 3; ++I)
            if (!Unchanged(I)) WriteCode(Places[I], Saved[I], 5);
    }
};

// What a workload leaves: the tree's children and the counters of the host's work.
struct TRun {
    std::vector<std::wstring> Items, Properties;
    long Warnings, WarnStrings;
    bool operator==(const TRun&) const = default;
};

TRun AddWorkload(int N)
{
    for (const char* C : {"NodesDestroyed", "NodeListVisits", "WarnCalls", "WarnStrings"}) ResetCounter(kCore, C);
    void* Items = New(0, L"ItemGroup");
    void* Props = New(1, L"PropertyGroup");
    TRun R;
    for (int I = 0; I < N; ++I) {
        const std::wstring K = std::to_wstring(I);
        EXPECT_NE(AddItem(Items, (L"Unit" + K + L".pas").c_str(), L"DCCReference"), nullptr);
        EXPECT_NE(AddProperty(Props, (L"Define" + K).c_str(), (L"V" + K).c_str(), L"'$(Config)'=='Debug'"), nullptr);
    }
    for (int I = 0; I < ChildCount(Items); ++I) R.Items.push_back(ChildText(Items, I));
    for (int I = 0; I < ChildCount(Props); ++I) R.Properties.push_back(ChildText(Props, I));
    EXPECT_NE(IndexFind(Items, L"UNIT3.PAS"), -1);
    EXPECT_NE(IndexFind(Props, L"define7"), -1);
    R.Warnings = Counter(kCore, "WarnCalls");
    R.WarnStrings = Counter(kCore, "WarnStrings");
    FreeNode(Items);
    FreeNode(Props);
    return R;
}

struct TClearRun {
    long Destroyed, Visits;
    int ChildrenLeft, IndexLeft;
};

// A group (Kind 0/1) or plain node (Kind 2) of N children, cleared through TNode.Clear.
TClearRun ClearWorkload(int Kind, int N, bool DropIndex = false)
{
    void* Node = New(Kind, L"Group");
    for (int I = 0; I < N; ++I) AddNode(Node, (L"Child" + std::to_wstring(I)).c_str());
    void* Index = nullptr;
    if (DropIndex) { // a group without a name index
        Index = NameIndex(Node);
        StandIn<void (*)(void*, void*)>(kCore, "StandInMsbSetNameIndex")(Node, nullptr);
    }
    ResetCounter(kCore, "NodesDestroyed");
    ResetCounter(kCore, "NodeListVisits");
    Clear(Node);
    TClearRun R{Counter(kCore, "NodesDestroyed"), Counter(kCore, "NodeListVisits"), ChildCount(Node),
                Kind < 2 && !DropIndex ? IndexLive(Node) : 0};
    if (DropIndex) StandIn<void (*)(void*, void*)>(kCore, "StandInMsbSetNameIndex")(Node, Index);
    FreeNode(Node);
    return R;
}

} // namespace

TEST(MsbNodes, BrokenAnchorOrSizeOrFailedWriteLeavesThatPatchUnwritten)
{
    ASSERT_NE(LoadStandIn(kCore), nullptr);
    ASSERT_NE(LoadStandIn(kVcl), nullptr);
    TPatchedBytes Bytes;
    const uint8_t* ItemGroup = Export(idecollections::kItemGroupClass);
    const uint8_t* PropertyGroup = Export(idecollections::kPropertyGroupClass);
    ASSERT_NE(ItemGroup, nullptr);
    struct TBreak {
        const uint8_t* At;
        const wchar_t* Failed; // the patch that must stay failed
    };
    const TBreak Breaks[] = {{Bytes.Places[0], kWarn},        {Bytes.Places[0] + 5, kWarn},
                             {Bytes.Places[0] + 15, kWarn},   {Bytes.Places[0] + 63, kWarn},
                             {Bytes.Places[1], kWarn},        {Bytes.Places[1] + 44, kWarn},
                             {Bytes.Places[1] + 111, kWarn},  {ItemGroup - 52, kObjects},
                             {PropertyGroup - 52, kObjects}};
    for (const TBreak& B : Breaks) {
        ResetRegistry();
        {
            TBrokenByte Break(const_cast<uint8_t*>(B.At));
            MSBNodesOptimization::Install();
        }
        const bool Warn = B.Failed == kWarn;
        EXPECT_EQ(PatchState(kWarn), Warn ? "failed " : "applied");
        EXPECT_EQ(PatchState(kObjects), Warn ? "applied" : "failed ");
        EXPECT_EQ(Bytes.Unchanged(0) && Bytes.Unchanged(1), Warn);
        EXPECT_EQ(Bytes.Unchanged(2), !Warn);
        Bytes.PutBack();
    }
    // Writes: AddItem's jump, AddProperty's, TNode.Clear's entry. Either of the first two failing
    // leaves both sites as they were.
    for (int K = 1; K <= 3; ++K) {
        ResetRegistry();
        EXPECT_GE(collectionstest::TFailingWrites::Run(K, &MSBNodesOptimization::Install), 2);
        EXPECT_EQ(PatchState(kWarn), K < 3 ? "failed " : "applied") << K;
        EXPECT_EQ(PatchState(kObjects), K < 3 ? "applied" : "failed ") << K;
        EXPECT_EQ(Bytes.Unchanged(0) && Bytes.Unchanged(1), K < 3) << K;
        EXPECT_EQ(Bytes.Unchanged(2), K == 3) << K;
        Bytes.PutBack();
    }
}

TEST(MsbNodes, PatchedTreeMatchesTheHostsWithLessWork)
{
    ASSERT_NE(LoadStandIn(kCore), nullptr);
    const TRun HostAdds = AddWorkload(200);
    const TClearRun HostItems = ClearWorkload(0, 1000), HostProps = ClearWorkload(1, 1000);
    const TClearRun HostPlain = ClearWorkload(2, 300), HostEmpty = ClearWorkload(0, 0);
    ASSERT_EQ(HostAdds.Warnings, 400);
    EXPECT_EQ(HostItems.Visits, 1000L * 999 / 2); // each child scans what is left of the list

    ResetRegistry();
    MSBNodesOptimization::Install();
    ASSERT_EQ(PatchState(kWarn), "applied");
    ASSERT_EQ(PatchState(kObjects), "applied");

    // Adds: the same children and look-ups, no warning and none of its strings.
    const TRun Adds = AddWorkload(200);
    EXPECT_EQ(Adds.Items, HostAdds.Items);
    EXPECT_EQ(Adds.Properties, HostAdds.Properties);
    EXPECT_EQ(Adds.Items.front(), L"Unit0.pas=DCCReference?");
    EXPECT_EQ(Adds.Properties.back(), L"Define199=V199?'$(Config)'=='Debug'");
    EXPECT_EQ(Adds.Warnings, 0);
    EXPECT_EQ(Adds.WarnStrings, 0);

    // Groups: every child freed once, the list and the name index empty, no scans.
    for (int Kind : {0, 1}) {
        const TClearRun R = ClearWorkload(Kind, 1000);
        const TClearRun& Host = Kind == 0 ? HostItems : HostProps;
        EXPECT_EQ(R.Destroyed, 1000) << Kind;
        EXPECT_EQ(Host.Destroyed, 1000) << Kind;
        EXPECT_EQ(R.ChildrenLeft, 0) << Kind;
        EXPECT_EQ(Host.ChildrenLeft, 0) << Kind;
        EXPECT_EQ(R.IndexLeft, 0) << Kind;
        EXPECT_EQ(Host.IndexLeft, 0) << Kind;
        EXPECT_EQ(R.Visits, 0) << Kind;
    }
    // A plain node clears the host's way; an empty group and one without a name index are fine.
    const TClearRun Plain = ClearWorkload(2, 300);
    EXPECT_EQ(Plain.Destroyed, HostPlain.Destroyed);
    EXPECT_EQ(Plain.Visits, HostPlain.Visits);
    EXPECT_GT(Plain.Visits, 0);
    const TClearRun Empty = ClearWorkload(0, 0);
    EXPECT_EQ(Empty.Destroyed, HostEmpty.Destroyed);
    const TClearRun NoIndex = ClearWorkload(1, 50, true);
    EXPECT_EQ(NoIndex.Destroyed, 50);
    EXPECT_EQ(NoIndex.ChildrenLeft, 0);
    EXPECT_EQ(NoIndex.Visits, 0);
}
