// "HelpInsight.HelpInsightHintThread" on the stand-in coreide140.bpl: the same hint requests
// unpatched (the tip routine parses on the main thread) and patched (the background parser parses,
// the main thread waits boundedly and serves its calls); "Parsing..." and the 2-pixel reshow rule;
// the no-tip cases; host routines raising; missing anchors.
#include "tests/patches_parser/ParserStandIn.h"

#include "delphi/HelpInsightHost.h"
#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"
#include "delphi/RtlThreads.h"
#include "delphi/ToolsApi.h"
#include "patches/ide/BackgroundParserUtils.h"
#include "patches/ide/ParserPatches.h"
#include "registry/PatchRegistry.h"
#include "tests/support/CodeSites.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <thread>

#include <memory>
#include <string>
#include <vector>

using namespace parsertest;
using helpinsighthost::THintInfo;

namespace {

const wchar_t kId[] = L"HelpInsight.HelpInsightHintThread";
const wchar_t kUtilsId[] = L"IDE.BackgroundParserUtils";
const wchar_t kDelphi[] = L"delphicoreide140.bpl";

template <typename F>
F Core(const char* Name) { return StandIn<F>(kCore, Name); }
void Set(const char* Name, int V) { Core<void (*)(int)>(Name)(V); }

std::wstring Declaration(int Line, int Col)
{
    wchar_t B[128];
    Core<void (*)(int, int, wchar_t*, int)>("StandInDeclarationAt")(Line, Col, B, 128);
    return B;
}

// What one hint request gave back. A Reshow above 0 means the text is provisional and the request
// is to be repeated after that many milliseconds; 0 marks a final answer.
struct TTip {
    bool CanShow;
    std::wstring Text;
    int Reshow;
};

// One hint-show call of the edit window at (X, Y).
TTip HintShow(void* Handler, int X, int Y)
{
    THintInfo H{};
    H.CursorX = X;
    H.CursorY = Y;
    bool CanShow = true;
    HostCall<void(void*, void*, THintInfo*, bool*)>(Export(helpinsighthost::kFormHintShow), Handler, nullptr, &H, &CanShow);
    TTip R{CanShow, H.HintStr ? H.HintStr : L"", H.ReshowTimeout};
    // The hint text is a Delphi string, so the RTL has to release it, and only after R has taken
    // its own copy.
    Rtl_UStrClr(&H.HintStr);
    return R;
}

// The IDE's loop: hint calls at one point until a tip, each reshow slept while serving the
// main thread's calls.
TTip HintUntilTip(void* Handler, int X, int Y, int* Calls = nullptr)
{
    TTip T{};
    int N = 0;
    for (; N < 20; ++N) {
        T = HintShow(Handler, X, Y);
        if (!T.CanShow || T.Reshow == 0) break;
        // The loop below compares by signed difference, which survives the tick counter's wrap:
        // from 0xFFFFFF00 a reshow of 500 gives Until = 0xF4, and the difference is still 500.
        const DWORD Until = GetTickCount() + DWORD(T.Reshow);
        void* Check = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"rtl140.bpl"), rtlthreads::kCheckSynchronize));
        while (int(Until - GetTickCount()) > 0) HostCall<bool(int)>(Check, 10);
    }
    // A break leaves N at the index of the last call, so a tip on the third call has N = 2 and
    // reports 3.
    if (Calls) *Calls = N + 1;
    return T;
}

struct TEnv {
    void* Parser;
    void* Handler;
    TEnv(int ControlKind = 1)
    {
        testsupport::LoadStandIn(kDelphi);
        // Keeps a parser that an earlier test left alive and creates one only when there is none.
        Parser = parsertest::Parser() ? parsertest::Parser() : NewParser();
        BorlandIDEServices = Core<void* (*)()>("StandInIdeServices")();
        Set("StandInSetCurrentModule", 1);
        Set("StandInSetElement", helpinsighthost::kIdentifierElement);
        Set("StandInSetBackgroundCompile", 0);
        StandIn<void (*)(int)>(kDelphi, "StandInSetMainThreadRequest")(0);
        // 100 lines at 1000 microseconds each; short enough for the patched request to return the
        // finished tip in its first call.
        SetWork(Parser, 100, 1000, 0); // 0.1 s
        Handler = Core<void* (*)(int, void**)>("StandInNewHintHandler")(ControlKind, nullptr);
        // Outdates the parse results, so the next hint needs a parse even if the previous test
        // left current ones.
        Core<void (*)()>("StandInEditSource")();
        // Reset last, so nothing done during setup is counted.
        for (const char* C : {"Parses", "MainThreadParses", "ShowTipCalls", "FormHintShowCalls", "ParseNowCalls",
                              "GetAttributeCalls"})
            Reset(C);
    }
    ~TEnv()
    {
        Core<void (*)(void*)>("StandInFreeHintHandler")(Handler);
        // Lets a parse still running end here, so that it cannot reach into the next test's
        // counters. Parser must therefore be a live object when the environment is destroyed.
        WaitIdle(Parser);
    }
};

uint8_t* EntryOf(const char* Name) { return static_cast<uint8_t*>(Export(Name)); }

// Shared by all tests of this file, because the redirects stay in the loaded module from one test
// to the next. The first test requires it to be false, so the tests depend on running in the order
// written.
bool Installed = false;
void EnsureInstalled()
{
    // A second Install would run over entries that are already redirected, so this returns early
    // once the state was "applied".
    if (Installed) return;
    ResetRegistry();
    HelpInsightHintThread::Install();
    Installed = testsupport::PatchState(kId) == "applied";
    ASSERT_TRUE(Installed);
}

} // namespace

// Breaks one code site at a time and expects the installation to fail as a whole, with both
// entries untouched. Has to run before any test that installs the patch.
TEST(HelpInsight, AMissingAnchorWritesNothing)
{
    ASSERT_TRUE(LoadModules());
    ASSERT_FALSE(Installed);
    TEnv Env;
    auto* FieldSite = EntryOf(helpinsighthost::kCheckHelpInsight) + 18; // mov fs:[eax],esp ...
    auto* FlagSite = EntryOf(parserhost::kParse) + 15;
    // Confirms the site's bytes before they are broken; -1 means no mismatch. The offsets in the
    // cases count from here: +3 is the C6 opcode and +15 the final 30, the displacement of the
    // last load.
    ASSERT_EQ(testsupport::PatternMismatch(FieldSite, "64 89 20 C6 45 FF 00 8B 83 F4 01 00 00 8B 40 30"), -1);
    struct TCase {
        const char* Name;
        uint8_t* At;
        int Value;
        bool UtilsFails;
    };
    // FlagSite + 12 is the immediate 01 of the instruction that sets the parse flag, so the parser
    // utilities fail as well. The field cases leave that site whole and must fail this patch
    // alone. 0xF0 read as a signed byte is -16, which no field offset can be.
    const TCase Cases[] = {
        {"parse flag site", FlagSite + 12, -1, true},
        {"edit control field site", FieldSite + 3, -1, false},
        {"negative field displacement", FieldSite + 15, 0xF0, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        ResetRegistry();
        testsupport::TCodeSnapshot Tip(EntryOf(helpinsighthost::kShowHelpInsightTip), 16);
        testsupport::TCodeSnapshot Hint(EntryOf(helpinsighthost::kFormHintShow), 16);
        {
            // The byte stays broken only within this block; both initializations must run inside
            // it, and the checks below see restored code.
            auto Break = C.Value < 0 ? std::make_unique<testsupport::TBrokenByte>(C.At)
                                     : std::make_unique<testsupport::TBrokenByte>(C.At, uint8_t(C.Value));
            HelpInsightHintThread::Install();
            BackgroundParserUtils::Initialize();
        }
        EXPECT_EQ(testsupport::PatchState(kId), "failed ");
        // An empty state means that nothing was registered under that id, which is how the
        // utilities show success.
        EXPECT_EQ(testsupport::PatchState(kUtilsId), C.UtilsFails ? "failed " : "");
        if (C.UtilsFails)
            EXPECT_NE(GetPatchReport(true).find(L"Could not get \"Parsing: Boolean\" offset"), std::wstring::npos);
        EXPECT_TRUE(Tip.Unchanged());
        EXPECT_TRUE(Hint.Unchanged());
    }
    // Drops the failures recorded above and reads the flag offset again from intact code, for the
    // tests that follow.
    ResetRegistry();
    BackgroundParserUtils::Initialize();
}

// Takes the unpatched result first as the reference, then installs and repeats the same request.
// The text must be equal while the parse count moves from the main thread to the parser's own. It
// relies on no earlier test having left the patch installed.
TEST(HelpInsight, SameTipsParsedOnTheParserThread)
{
    ASSERT_TRUE(LoadModules());
    TEnv Env;
    // Unpatched: the tip routine parses on the main thread.
    const TTip Host = HintShow(Env.Handler, 80, 48);
    EXPECT_TRUE(Host.CanShow);
    EXPECT_EQ(Host.Text, Declaration(4, 11));
    EXPECT_EQ(Count("MainThreadParses"), 1);
    EXPECT_TRUE(Core<bool (*)()>("StandInResultsCurrent")()); // that parse ran to its end
    EXPECT_EQ(State(Env.Parser).LinesParsed, 100);

    auto* Tip = EntryOf(helpinsighthost::kShowHelpInsightTip);
    auto* Hint = EntryOf(helpinsighthost::kFormHintShow);
    // Six bytes: the five the jump replaces and one more, to show that the write stops there.
    const std::vector<uint8_t> TipBytes(Tip, Tip + 6), HintBytes(Hint, Hint + 6);
    EnsureInstalled();
    EXPECT_EQ(Tip[0], 0xE9);
    EXPECT_EQ(Hint[0], 0xE9);
    EXPECT_EQ(Tip[5], TipBytes[5]); // only the jump's 5 bytes
    EXPECT_EQ(Hint[5], HintBytes[5]);

    for (const char* C : {"Parses", "MainThreadParses", "ShowTipCalls"}) Reset(C);
    // Without a new edit the results of the unpatched parse would still be current, and no parse
    // would be needed.
    Core<void (*)()>("StandInEditSource")();
    const TTip Patched = HintShow(Env.Handler, 80, 48);
    EXPECT_TRUE(Patched.CanShow);
    EXPECT_EQ(Patched.Text, Host.Text);
    EXPECT_EQ(Patched.Reshow, 0);
    EXPECT_EQ(Count("Parses"), 1);
    EXPECT_EQ(Count("MainThreadParses"), 0);
    EXPECT_EQ(Count("ShowTipCalls"), 1); // the host's routine, with current results
    EXPECT_TRUE(Core<bool (*)()>("StandInResultsCurrent")());
    EXPECT_EQ(Tip[0], 0xE9);             // redirects back in place
    EXPECT_EQ(Hint[0], 0xE9);

    // A parse that hands the main thread 10 calls ends within the wait: they ran meanwhile.
    SetWork(Env.Parser, 100, 1000, 10);
    // The counter runs on through the parser's life, so only the difference belongs to this
    // request.
    const int SyncBefore = State(Env.Parser).SyncCalls;
    Core<void (*)()>("StandInEditSource")();
    const TTip Synced = HintShow(Env.Handler, 80, 48);
    EXPECT_EQ(Synced.Text, Host.Text);
    EXPECT_EQ(State(Env.Parser).SyncCalls - SyncBefore, 10);
    EXPECT_EQ(Count("MainThreadParses"), 0);
    // The export is a variable holding the RTL's event handle. A wait of 0 ms fails on a closed
    // handle, while both a signalled and an unsignalled event pass.
    auto* SyncEvent = reinterpret_cast<HANDLE*>(GetProcAddress(GetModuleHandleW(L"rtl140.bpl"), rtlthreads::kSyncEvent));
    EXPECT_NE(WaitForSingleObject(*SyncEvent, 0), WAIT_FAILED); // not closed by the wait object

    // Finalization puts both routines back; installing again redirects them again.
    HelpInsightHintThread::Finalize();
    EXPECT_EQ(std::vector<uint8_t>(Tip, Tip + 6), TipBytes);
    EXPECT_EQ(std::vector<uint8_t>(Hint, Hint + 6), HintBytes);
    // Finalize knows nothing of this flag. Left true, it would make EnsureInstalled return at once
    // and the later tests would run unpatched.
    Installed = false;
    EnsureInstalled();
}

// Follows one slow parse through its hint requests: a provisional text, a request dropped because
// the mouse moved, and repeated requests until the real tip arrives.
TEST(HelpInsight, ALongParseShowsParsingWhileTheMouseStays)
{
    ASSERT_TRUE(LoadModules());
    EnsureInstalled();
    TEnv Env;
    // Set after TEnv, whose constructor gives the parser only 100 lines; 2000 lines outlast the
    // wait of one request.
    SetWork(Env.Parser, 2000, 1000, 0); // 2 s
    const TTip First = HintShow(Env.Handler, 80, 48);
    EXPECT_TRUE(First.CanShow);
    EXPECT_EQ(First.Text, L"Parsing...");
    EXPECT_EQ(First.Reshow, 500);
    EXPECT_EQ(Count("MainThreadParses"), 0);

    // Moved 3 pixels: the reshow is dropped without asking the host.
    const long Handlers = Count("FormHintShowCalls");
    // 83 - 80 = 3, one more than the 2 pixels allowed. The unchanged handler count shows that the
    // request was answered without reaching the host's routine.
    const TTip Moved = HintShow(Env.Handler, 83, 48);
    EXPECT_FALSE(Moved.CanShow);
    EXPECT_EQ(Count("FormHintShowCalls"), Handlers);

    // Within 2 pixels of a "Parsing..." request: asked again until the tip comes.
    const TTip Again = HintShow(Env.Handler, 80, 48);
    EXPECT_EQ(Again.Text, L"Parsing...");
    int Calls = 0;
    const TTip Final = HintUntilTip(Env.Handler, 82, 46, &Calls);
    EXPECT_TRUE(Final.CanShow);
    EXPECT_EQ(Final.Text, Declaration(3, 11));
    EXPECT_GT(Calls, 1);
    EXPECT_EQ(Count("MainThreadParses"), 0);
    // All requests share the one parse; restarting it at each reshow would keep the tip from ever
    // getting nearer.
    EXPECT_EQ(Count("Parses"), 1);
}

// Checks for each condition how far a request gets: whether the highlighter is asked, whether a
// parse is started and whether the host's tip routine runs.
TEST(HelpInsight, NoTipWhereTheHostWouldNotOrCouldNotGiveOne)
{
    ASSERT_TRUE(LoadModules());
    EnsureInstalled();
    struct TCase {
        const char* Name;
        int Control, Module, Element, Compile, Request;
        bool Tip, Parses, AsksHighlighter;
    };
    // The last two rows use element 5, which stops the "comment" row, and still get a tip: without
    // a matching edit control the highlighter is not asked. "main-thread request" does start the
    // parse but ends without a tip.
    const TCase Cases[] = {
        {"identifier", 1, 1, 3, 0, 0, true, true, true},
        {"background compile", 1, 1, 3, 1, 0, false, false, false},
        {"comment", 1, 1, 5, 0, 0, false, false, true},
        {"main-thread request", 1, 1, 3, 0, 1, false, true, true},
        {"module without HelpInsight", 1, 2, 3, 0, 0, false, false, false},
        {"no module", 1, 0, 3, 0, 0, false, false, false},
        {"no control", 0, 1, 5, 0, 0, true, true, false},
        {"another control class", 2, 1, 5, 0, 0, true, true, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        // A new environment for each row sets the counters to zero and the switches to their
        // defaults, which the lines below then override.
        TEnv Env(C.Control);
        Set("StandInSetCurrentModule", C.Module);
        Set("StandInSetElement", C.Element);
        Set("StandInSetBackgroundCompile", C.Compile);
        StandIn<void (*)(int)>(kDelphi, "StandInSetMainThreadRequest")(C.Request);
        const TTip T = HintShow(Env.Handler, 80, 48);
        EXPECT_EQ(T.CanShow, C.Tip);
        if (C.Tip) EXPECT_EQ(T.Text, Declaration(4, 11));
        EXPECT_EQ(Count("ShowTipCalls"), C.Tip ? 1 : 0);
        EXPECT_EQ(Count("ParseNowCalls"), C.Parses ? 1 : 0);
        EXPECT_EQ(Count("GetAttributeCalls"), C.AsksHighlighter ? 1 : 0);
        EXPECT_EQ(Count("MainThreadParses"), 0);
        // The module reference taken for the request must be released on the refusing paths too.
        EXPECT_EQ(Core<long (*)()>("StandInCurrentModuleRefs")(), 0);
    }
    StandIn<void (*)(int)>(kDelphi, "StandInSetMainThreadRequest")(0);
    Set("StandInSetBackgroundCompile", 0);

    // No background parser: the host's own routine (which then has no parser to use either).
    {
        TEnv Env;
        // Must follow the construction of Env, which would otherwise create a parser again.
        FreeParser();
        const TTip T = HintShow(Env.Handler, 80, 48);
        EXPECT_TRUE(T.CanShow);
        EXPECT_EQ(T.Text, Declaration(4, 11));
        EXPECT_EQ(Count("ShowTipCalls"), 1);
        // The destructor waits on Env.Parser, so the freed pointer has to be replaced before the
        // block ends.
        Env.Parser = NewParser();
    }
}

// Raises once from the tip routine and once from the hint routine. Afterwards both jumps must be
// whole and an ordinary request must succeed, so no state may stay behind from the interrupted
// one.
TEST(HelpInsight, AHostRoutineRaisingLeavesTheRedirectsInPlace)
{
    ASSERT_TRUE(LoadModules());
    EnsureInstalled();
    auto* Tip = EntryOf(helpinsighthost::kShowHelpInsightTip);
    auto* Hint = EntryOf(helpinsighthost::kFormHintShow);
    // Compares the jumps with their targets, not just the E9 opcode, so a redirect to a wrong
    // place would show too.
    const std::vector<uint8_t> TipJump(Tip, Tip + 5), HintJump(Hint, Hint + 5);
    for (const char* Raiser : {"StandInSetTipRaises", "StandInSetHintRaises"}) {
        SCOPED_TRACE(Raiser);
        TEnv Env;
        Set(Raiser, 1);
        THostException E;
        EXPECT_FALSE(HostTryExcept([&] { HintShow(Env.Handler, 80, 48); }, &E));
        // Switched off before the checks, as the request at the end of the loop has to run without
        // raising.
        Set(Raiser, 0);
        EXPECT_TRUE(E.IsHost());
        E.Release();
        EXPECT_EQ(std::vector<uint8_t>(Tip, Tip + 5), TipJump);
        EXPECT_EQ(std::vector<uint8_t>(Hint, Hint + 5), HintJump);
        EXPECT_EQ(HintShow(Env.Handler, 80, 48).Text, Declaration(4, 11)); // and the next request works
    }
}

namespace {

// A window whose message, dispatched while the tip routine waits COM-aware, asks for a tip again.
struct TNested {
    void* Handler = nullptr;
    int Calls = 0;
    // Both start as true, so that only a nested request that was really refused can turn them
    // false.
    bool TipResult = true, CanShow = true;
    // The test sets InOuter around the outer request, and the window procedure copies it into
    // DuringOuter. This tells a message handled within the wait from one handled later by the
    // test's own loop. Both are touched only on the thread that owns the window, so they need no
    // lock.
    bool InOuter = false, DuringOuter = false;
};
TNested Nested;

// Asks in both ways a tip can be requested, straight through the tip routine and through the
// hint-show call, since each entry has its own redirect.
LRESULT CALLBACK NestedProc(HWND W, UINT Msg, WPARAM WP, LPARAM LP)
{
    if (Msg != WM_APP + 7) return DefWindowProcW(W, Msg, WP, LP);
    ++Nested.Calls;
    Nested.DuringOuter = Nested.InOuter;
    THintInfo H{};
    Nested.TipResult =
        HostCall<bool(void*, int, int, THintInfo*)>(Export(helpinsighthost::kShowHelpInsightTip), nullptr, 1, 1, &H);
    // Released even though no text is expected; the string would leak if the routine did fill it.
    Rtl_UStrClr(&H.HintStr);
    Nested.CanShow = HintShow(Nested.Handler, 80, 48).CanShow;
    return 0;
}

} // namespace

// Makes a second request arrive while the first one is still waiting for the parser. The inner one
// must be refused without running the host's tip routine, and the outer one must still end with
// its provisional text.
TEST(HelpInsight, ARequestArrivingDuringTheWaitGetsNoTip)
{
    ASSERT_TRUE(LoadModules());
    EnsureInstalled();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); // the IDE's main thread is an apartment thread
    TEnv Env;
    SetWork(Env.Parser, 2000, 1000, 0); // still parsing after the whole wait
    WNDCLASSW Wc{};
    Wc.lpfnWndProc = &NestedProc;
    Wc.hInstance = GetModuleHandleW(nullptr);
    Wc.lpszClassName = L"BrevantoNestedHint";
    RegisterClassW(&Wc);
    // A message-only window is never shown but still receives sent messages, on the thread that
    // created it, here the main thread.
    HWND W = CreateWindowExW(0, Wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, Wc.hInstance, nullptr);
    ASSERT_NE(W, nullptr);
    Nested = TNested{};
    // Set before the sender starts, because the window procedure uses it as soon as the message
    // arrives.
    Nested.Handler = Env.Handler;
    const long TipsBefore = Count("ShowTipCalls");
    Nested.InOuter = true;
    // Sent from another thread while the main thread waits: delivered by the wait's message pump.
    std::thread Sender([W] {
        // Gives the main thread time to enter the wait. The send is bounded to 10 s, so the join
        // below ends even if the message is never handled.
        Sleep(50);
        SendMessageTimeoutW(W, WM_APP + 7, 0, 0, SMTO_NORMAL, 10000, nullptr);
    });
    const TTip Outer = HintShow(Env.Handler, 80, 48);
    // Cleared before the loop below, so that a message handled only there is not taken for one
    // handled during the wait.
    Nested.InOuter = false;
    Sender.join();
    MSG M;
    while (PeekMessageW(&M, W, 0, 0, PM_REMOVE)) DispatchMessageW(&M); // not dispatched by the wait: now
    DestroyWindow(W);
    // The nested results below mean nothing unless the message was handled exactly once.
    ASSERT_EQ(Nested.Calls, 1);
    EXPECT_TRUE(Nested.DuringOuter); // the COM-aware wait dispatched it
    EXPECT_EQ(Outer.Text, L"Parsing...");
    // Nested: no tip from either routine, the host's tip routine not run, the redirects in place.
    EXPECT_FALSE(Nested.TipResult);
    EXPECT_FALSE(Nested.CanShow);
    EXPECT_EQ(Count("ShowTipCalls"), TipsBefore);
    EXPECT_EQ(EntryOf(helpinsighthost::kShowHelpInsightTip)[0], 0xE9);
    EXPECT_EQ(EntryOf(helpinsighthost::kFormHintShow)[0], 0xE9);
}
