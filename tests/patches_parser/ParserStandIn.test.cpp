// The stand-in background parser itself: Parse's bytes where the patches read them, a real second
// thread, calls handed to the main thread, and CancelAndLock against a running parse.
#include "tests/patches_parser/ParserStandIn.h"

#include "delphi/RtlThreads.h"
#include "tests/support/CodeSites.h"

#include <gtest/gtest.h>

using namespace parsertest;

TEST(ParserStandIn, ParseSetsItsFlagInsideItsProtectedBlock)
{
    ASSERT_TRUE(LoadModules());
    auto* Parse = static_cast<const uint8_t*>(Export(parserhost::kParse));
    ASSERT_NE(Parse, nullptr);
    // push ebp; mov ebp,esp; push ecx; mov [ebp-4],eax; xor eax,eax; push ebp; push handler; then the site
    EXPECT_EQ(testsupport::PatternMismatch(Parse, "55 8B EC 51 89 45 FC 33 C0 55 68 ?? ?? ?? ?? "
                                                  "64 FF 30 64 89 20 8B 45 FC C6 40 48 01 E8 ?? ?? ?? ?? "
                                                  "8B 45 FC DD 58 50 9B"),
              -1);
}

TEST(ParserStandIn, ParsesOnItsOwnThreadAndServesTheMainThread)
{
    ASSERT_TRUE(LoadModules());
    void* P = NewParser();
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(Parser(), P);
    Reset("Parses");
    Reset("MainThreadParses");

    SetWork(P, 100, 2000, 10); // 0.2 s, a main-thread call every 10 lines
    const TParserState Before = State(P);
    ASSERT_TRUE(StartParse(P, nullptr));
    EXPECT_TRUE(ParsingFlag(P));
    ASSERT_TRUE(WaitIdle(P));
    EXPECT_FALSE(ParsingFlag(P));
    const TParserState After = State(P);
    EXPECT_EQ(After.LinesParsed, 100);
    EXPECT_EQ(After.Generation, Before.Generation + 1);
    EXPECT_EQ(After.SyncCalls - Before.SyncCalls, 10); // each ran on the main thread
    EXPECT_EQ(Count("Parses"), 1);
    EXPECT_EQ(Count("MainThreadParses"), 0);

    // The run-time library's synchronize event is still a valid handle.
    auto* SyncEvent = reinterpret_cast<HANDLE*>(GetProcAddress(GetModuleHandleW(L"rtl140.bpl"), rtlthreads::kSyncEvent));
    ASSERT_NE(SyncEvent, nullptr);
    EXPECT_NE(WaitForSingleObject(*SyncEvent, 0), WAIT_FAILED);
}

TEST(ParserStandIn, CancelAndLockStopsAParseThatWaitsOnTheMainThread)
{
    ASSERT_TRUE(LoadModules());
    void* P = NewParser();
    Reset("LockTimeouts");
    Reset("UnbalancedUnlocks");
    SetWork(P, 10000, 1000, 1); // 10 s, blocked on the main thread after every line
    ASSERT_TRUE(StartParse(P, nullptr));

    const DWORD Start = GetTickCount();
    CallParser(parserhost::kCancelAndLock, P);
    CallParser(parserhost::kCancelAndLock, P); // re-entrant on the same thread
    EXPECT_LT(GetTickCount() - Start, 4000u); // far less than the parse (generous: shared machines)
    EXPECT_EQ(State(P).LockCount, 2);
    EXPECT_LT(State(P).LinesParsed, 10000);
    EXPECT_FALSE(ParsingFlag(P));

    // Locked: a new parse request waits for the lock.
    const int Gen = State(P).Generation;
    SetWork(P, 10, 0, 0);
    CallParser(parserhost::kParseNow, P);
    Sleep(100);
    EXPECT_EQ(State(P).Generation, Gen);

    CallParser(parserhost::kUnlock, P);
    EXPECT_EQ(State(P).LockCount, 1);
    CallParser(parserhost::kUnlock, P);
    // The waiting request may take the lock at once; once it has run nobody holds it.
    ASSERT_TRUE(WaitIdle(P));
    EXPECT_EQ(State(P).LockCount, 0);
    EXPECT_EQ(State(P).Generation, Gen + 1); // the request ran once unlocked
    EXPECT_EQ(Count("LockTimeouts"), 0);
    EXPECT_EQ(Count("UnbalancedUnlocks"), 0);
    FreeParser();
    EXPECT_EQ(Parser(), nullptr);
}
