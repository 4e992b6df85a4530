// The write transaction on routines that really run: every kind of change lands and runs, and a
// failure at any write leaves every byte as it was.
#include "engine/PatchWrites.h"
#include "engine/PatchWritesTesting.h"

#include "CodePage.h"

#include <gtest/gtest.h>

namespace {

// Both take a in EAX and b in EDX, just as the byte routines do, so a jump written over an entry
// can land here with the arguments already in place. For (4, 2) the results differ: Diff gives 2,
// Sum 6 and Mul10Add 42, which tells which code ran.
__attribute__((regparm(3), noinline)) int Diff(int a, int b) { return a - b; }
__attribute__((regparm(3), noinline)) int Sum(int a, int b) { return a + b; }

// Fails the FailAt-th write (1-based) of the transaction, counting from the last reset.
int FailAt = 0;
int WritesSeen = 0;
// Stands in for the engine's write while a TWriteHook lives. The count runs on past FailAt, so
// exactly one write fails and later ones through this function go ahead.
bool FailingWrite(void* Address, const void* Data, size_t Size)
{
    ++WritesSeen;
    if (WritesSeen == FailAt) {
        // Half a write, as a torn store would leave it.
        WriteProtectedMemory(Address, Data, Size / 2 ? Size / 2 : 1);
        return false;
    }
    return WriteProtectedMemory(Address, Data, Size);
}

struct TWriteHook {
    explicit TWriteHook(int K)
    {
        FailAt = K;
        WritesSeen = 0;
        SetPatchWriteFunction(&FailingWrite);
    }
    // The hook is global state, so it is taken out at scope end, even when an assertion leaves the
    // test early.
    ~TWriteHook() { SetPatchWriteFunction(nullptr); }
};

// Three routines and a caller: Mul10Add at 0, Caller at 64 (calls Triple at 128), Quintuple at 192.
struct TFixture {
    CodePage Page;
    uint8_t* Entry;
    uint8_t* Caller;
    uint8_t* Triple3;
    uint8_t* Quint;
    std::vector<uint8_t> Before;
    // The order matters: Triple3 must be known before the call to it is encoded, and Before is
    // taken last so that it holds all four routines. The operand is 128 - (64 + 5) = 59.
    TFixture()
    {
        Entry = Page.Put(0, Mul10Add);
        Triple3 = Page.Put(128, Triple);
        Quint = Page.Put(192, Quintuple);
        std::vector<uint8_t> Call = CodePage::Rel(0xE8, Page.Base + 64, Triple3);
        Call.push_back(0xC3);
        Caller = Page.Put(64, Call);
        Before = BytesAt(Page.Base, 256);
    }
    // Queues three changes of different kinds, which is why the failure test counts K from 1 to 3.
    // Rec is handed over by address and filled in by Commit, so it has to outlive that call.
    void Queue(TPatchWrites& W, TRedirectCode& Rec)
    {
        W.EntryJump(Entry, ProcPtr(&Diff), &Rec);
        // Caller + 1 skips the E8 opcode; the change covers the operand alone.
        W.CallOperand(Caller + 1, Quint);
        static const uint8_t kTwo[] = {0xB8, 0x02, 0x00, 0x00, 0x00}; // mov eax,2
        W.Bytes(Page.Base + 200, kTwo, sizeof kTwo);
    }
};

} // namespace

TEST(PatchWrites, CommitWritesEveryChangeAndFillsTheRestoreRecord)
{
    TFixture F;
    auto Mul = reinterpret_cast<RegFn2>(F.Entry);
    auto Call = reinterpret_cast<int(__attribute__((regparm(3))) *)(int)>(F.Caller);
    ASSERT_EQ(Call(7), 21);

    TPatchWrites W;
    TRedirectCode Rec{};
    F.Queue(W, Rec);
    EXPECT_EQ(BytesAt(F.Page.Base, 256), F.Before) << "queueing writes nothing";
    EXPECT_EQ(Rec.Count, 0);
    ASSERT_TRUE(W.Commit());

    EXPECT_EQ(Mul(4, 2), 2) << "the entry jump reaches the replacement";
    EXPECT_EQ(Call(7), 35) << "the call operand reaches the new target";
    EXPECT_EQ(F.Page.Base[200], 0xB8);
    EXPECT_EQ(Rec.RealProc, F.Entry);
    EXPECT_EQ(Rec.Count, 1);
    // The record keeps eight original bytes, although the jump replaces only five.
    EXPECT_EQ(BytesAt(&Rec.Code2, 8), BytesAt(F.Before.data(), 8));
    EXPECT_FALSE(W.Commit()) << "a transaction commits once";

    ASSERT_TRUE(CodeRestore(Rec));
    EXPECT_EQ(Mul(4, 2), 42) << "the record restores the entry like CodeRedirect's";
}

TEST(PatchWrites, AFailureAtAnyWriteLeavesEveryByteAsItWas)
{
    // Each round needs a fresh fixture, transaction and record, because a transaction commits once
    // and the hook counts from zero.
    for (int K = 1; K <= 3; ++K) {
        TFixture F;
        TPatchWrites W;
        TRedirectCode Rec{};
        F.Queue(W, Rec);
        TWriteHook Hook(K);
        EXPECT_FALSE(W.Commit()) << "write " << K;
        EXPECT_EQ(BytesAt(F.Page.Base, 256), F.Before) << "write " << K;
        EXPECT_EQ(Rec.Count, 0) << "write " << K;
        EXPECT_EQ(Rec.RealProc, nullptr) << "write " << K;
        EXPECT_EQ(reinterpret_cast<RegFn2>(F.Entry)(4, 2), 42);
    }
}

TEST(PatchWrites, ARefusedStepWritesNothing)
{
    TFixture F;
    TPatchWrites W;
    TRedirectCode Rec{};
    F.Queue(W, Rec);
    // The byte at 201 is still zero from the page allocation. One refused step must block the
    // three valid changes queued before it as well.
    EXPECT_EQ(W.CallTarget(F.Page.Base + 201, ProcPtr(&Sum)), nullptr) << "no E8/E9 there";
    EXPECT_TRUE(W.Refused());
    EXPECT_FALSE(W.Commit());
    EXPECT_EQ(BytesAt(F.Page.Base, 256), F.Before);

    // A decoder refusal (an int3 at the entry) refuses too, and a nil target.
    uint8_t* Broken = F.Page.Put(300, {0xCC, 0x90, 0x90, 0x90, 0x90, 0x90, 0xC3});
    TPatchWrites W2;
    EXPECT_EQ(W2.Trampoline(Broken, ProcPtr(&Sum)), nullptr);
    EXPECT_FALSE(W2.Commit());
    TPatchWrites W3;
    W3.EntryJump(nullptr, ProcPtr(&Sum));
    EXPECT_FALSE(W3.Commit());
    TPatchWrites Empty;
    EXPECT_FALSE(Empty.Commit()) << "nothing queued is nothing applied";
}

TEST(PatchWrites, TrampolineRunsTheOriginalAfterCommit)
{
    TFixture F;
    TPatchWrites W;
    void* Org = W.Trampoline(F.Entry, ProcPtr(&Sum));
    ASSERT_NE(Org, nullptr);
    // The trampoline's address is available before Commit, but the routine itself is still
    // untouched.
    EXPECT_EQ(BytesAt(F.Page.Base, 256), F.Before);
    ASSERT_TRUE(W.Commit());
    EXPECT_EQ(reinterpret_cast<RegFn2>(F.Entry)(4, 2), 6);
    EXPECT_EQ(reinterpret_cast<RegFn2>(Org)(4, 2), 42);
    // The jump needs five bytes, but the instructions at the entry are 1, 2, 1 and 2 bytes long,
    // so the fifth byte falls inside mov ebx, eax. Six bytes are moved to the trampoline and the
    // one left over becomes a nop.
    EXPECT_EQ(F.Entry[5], 0x90) << "the sixth byte of the copied prologue is filled";
}

TEST(PatchWrites, ARecordInUseRefuses)
{
    TFixture F;
    TRedirectCode Rec{};
    ASSERT_TRUE(CodeRedirect(F.Entry, ProcPtr(&Sum), Rec));
    TPatchWrites W;
    // Rec already holds the restore data for F.Entry with a count of 1. Filling it again for Quint
    // would lose the only copy of those bytes.
    W.EntryJump(F.Quint, ProcPtr(&Diff), &Rec);
    EXPECT_FALSE(W.Commit());
    EXPECT_EQ(BytesAt(F.Quint, 4), Quintuple);
    CodeRestore(Rec);
}
