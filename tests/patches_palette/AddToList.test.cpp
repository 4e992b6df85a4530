// "IDE.AddToList" on the stand-in designide140.bpl: the host routine and the replacement on the
// same notifier lists (nil slots left by removed notifiers), one after the other; then two threads
// adding into one list, where the host, which stores without holding the list's lock, loses
// notifiers and the replacement does not.
#include "tests/patches_palette/PaletteFixture.h"

#include "patches/ide/PalettePatches.h"
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace testsupport;
using namespace palettetest;

namespace {

const wchar_t kDesign[] = L"designide140.bpl";
const wchar_t kRtl[] = L"rtl140.bpl";
const char kAddToList[] =
    "@Toolutils@AddToList$qqrx50System@%DelphiInterface$t22Classes@IInterfaceList%45System@%DelphiInterface$t17System@"
    "IInterface%";

int AddToList(void* List, void* Item)
{
    return HostCall<int(void*, void*)>(ModuleExport(kDesign, kAddToList), List, Item);
}

struct TCase {
    const char* Before; // one letter per notifier, '.' for a nil slot
    int Index;          // where the new notifier "x" goes
    const char* After;
};
const TCase kCases[] = {
    {"a.c", 1, "axc"}, {"ab", 2, "abx"}, {"", 0, "x"}, {"..", 0, "x."}, {"ab..", 2, "abx."}, {"abc.", 3, "abcx"},
};

struct TOutcome {
    int Index;
    std::string After;
    long NewRefs;     // references to "x" while the list holds it (ours + the list's)
    long RefsAfter;   // references to "x" once the list is gone
    long Gets;        // element reads through Get
    long IndexOfs;
};

TOutcome RunCase(const TCase& C)
{
    std::vector<std::unique_ptr<TPlainIntf, void (*)(TPlainIntf*)>> Held;
    auto Make = [&] {
        auto* P = new TPlainIntf;
        P->AddRef();
        Held.emplace_back(P, [](TPlainIntf* Q) { Q->Release(); });
        return P;
    };
    void* List = NewInterfaceList();
    std::string Names;
    std::vector<void*> Intfs;
    for (const char* P = C.Before; *P; ++P) {
        void* I = *P == '.' ? nullptr : Make()->Intf();
        Add(List, I);
        Intfs.push_back(I);
        Names += *P;
    }
    TPlainIntf* X = Make();
    ResetCounter(kRtl, "InterfaceListGets");
    ResetCounter(kRtl, "InterfaceListIndexOfs");
    TOutcome R{};
    R.Index = AddToList(List, X->Intf());
    R.Gets = Counter(kRtl, "InterfaceListGets");
    R.IndexOfs = Counter(kRtl, "InterfaceListIndexOfs");
    for (void* E : Elements(List)) {
        auto It = std::find(Intfs.begin(), Intfs.end(), E);
        R.After += E == X->Intf() ? 'x' : !E ? '.' : It != Intfs.end() ? Names[size_t(It - Intfs.begin())] : '?';
    }
    R.NewRefs = X->RefCount();
    IntfRelease(List);
    R.RefsAfter = X->RefCount();
    return R;
}

// Two threads each add PerThread notifiers into a list of Size slots whose odd slots are nil.
// Answers how many notifiers did not end up in the list, and whether an index was handed out twice.
struct TRace {
    int Lost = 0;
    bool IndexTwice = false;
};

TRace Race(int Size, int PerThread)
{
    void* List = NewInterfaceList();
    std::vector<TPlainIntf*> Keep;
    for (int i = 0; i < Size; ++i) {
        TPlainIntf* P = nullptr;
        if (i % 2 == 0) {
            P = new TPlainIntf;
            P->AddRef();
            Keep.push_back(P);
        }
        Add(List, P ? P->Intf() : nullptr);
    }
    struct TWork {
        void* List;
        std::vector<TPlainIntf*> Items;
        std::vector<int> Indices;
    } Work[2];
    for (TWork& W : Work) {
        W.List = List;
        for (int i = 0; i < PerThread; ++i) {
            auto* P = new TPlainIntf;
            P->AddRef();
            W.Items.push_back(P);
        }
    }
    struct TBody {
        static DWORD WINAPI Run(void* Arg)
        {
            auto* W = static_cast<TWork*>(Arg);
            for (TPlainIntf* P : W->Items) W->Indices.push_back(AddToList(W->List, P->Intf()));
            return 0;
        }
    };
    HANDLE T[2];
    for (int i = 0; i < 2; ++i) T[i] = CreateThread(nullptr, 0, &TBody::Run, &Work[i], 0, nullptr);
    WaitForMultipleObjects(2, T, TRUE, INFINITE);
    CloseHandle(T[0]);
    CloseHandle(T[1]);

    TRace R;
    std::vector<void*> Now = Elements(List);
    std::set<void*> Present(Now.begin(), Now.end());
    std::set<int> Seen;
    for (TWork& W : Work) {
        for (TPlainIntf* P : W.Items) R.Lost += Present.count(P->Intf()) ? 0 : 1;
        for (int I : W.Indices) R.IndexTwice |= !Seen.insert(I).second;
    }
    IntfRelease(List);
    for (TWork& W : Work)
        for (TPlainIntf* P : W.Items) P->Release();
    for (TPlainIntf* P : Keep) P->Release();
    return R;
}

} // namespace

TEST(AddToList, ReplacementAnswersAsTheHostAndLosesNoNotifier)
{
    ASSERT_NE(LoadStandIn(kDesign), nullptr);
    ASSERT_NE(LoadStandIn(kRtl), nullptr);

    // The host routine: first nil slot, else appended; one Get per element read.
    std::vector<TOutcome> Host;
    for (const TCase& C : kCases) {
        SCOPED_TRACE(C.Before);
        Host.push_back(RunCase(C));
        EXPECT_EQ(Host.back().Index, C.Index);
        EXPECT_EQ(Host.back().After, C.After);
        EXPECT_EQ(Host.back().NewRefs, 2);
        EXPECT_EQ(Host.back().RefsAfter, 1);
    }
    EXPECT_EQ(Host[4].Gets, 3); // "ab..": a, b, then the nil at 2

    // Yielding between its scan and its store, the host hands one slot to both threads.
    auto SetYield = StandIn<void (*)(int)>(kDesign, "StandInAddToListYield");
    SetYield(1);
    TRace HostRace;
    for (int Try = 0; Try < 5 && HostRace.Lost == 0; ++Try) HostRace = Race(1000, 1000);
    SetYield(0);
    EXPECT_GT(HostRace.Lost, 0) << "the stand-in's race did not show; the threaded case below proves less";

    // One byte of the entry broken: nothing written, the patch failed.
    auto* Entry = static_cast<uint8_t*>(ModuleExport(kDesign, kAddToList));
    ResetRegistry();
    {
        TCodeSnapshot Before(Entry, 16);
        TBrokenByte Break(Entry, 0xCC);
        ToolUtilNotifierOptimization::Install();
        Break.Restore();
        EXPECT_TRUE(Before.Unchanged());
        EXPECT_EQ(PatchState(L"IDE.AddToList"), "failed ");
    }

    ResetRegistry();
    TCodeSnapshot Before(Entry, 16);
    ToolUtilNotifierOptimization::Install();
    ASSERT_EQ(PatchState(L"IDE.AddToList"), "applied");
    for (size_t Offset : Before.ChangedOffsets()) EXPECT_LT(Offset, 5u); // E9 rel32 over 55 8B EC 53 56, no more
    EXPECT_EQ(Entry[0], 0xE9);
    ResetCounter(kDesign, "AddToListCalls");

    for (size_t i = 0; i < std::size(kCases); ++i) {
        SCOPED_TRACE(kCases[i].Before);
        TOutcome P = RunCase(kCases[i]);
        EXPECT_EQ(P.Index, Host[i].Index);
        EXPECT_EQ(P.After, Host[i].After);
        EXPECT_EQ(P.NewRefs, 2);
        EXPECT_EQ(P.RefsAfter, 1);
        EXPECT_EQ(P.Gets, 0);
        EXPECT_EQ(P.IndexOfs, 1);
    }

    // The list yields after IndexOf: only a lock held from the search to the store keeps the slot.
    auto YieldAfterIndexOf = StandIn<void (*)(int)>(kRtl, "StandInInterfaceListYieldAfterIndexOf");
    YieldAfterIndexOf(1);
    TRace Patched = Race(1000, 1000);
    YieldAfterIndexOf(0);
    EXPECT_EQ(Patched.Lost, 0);
    EXPECT_FALSE(Patched.IndexTwice);
    EXPECT_EQ(Counter(kDesign, "AddToListCalls"), 0);
}
