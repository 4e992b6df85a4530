// ProcessMessageSpeedUp against the stand-in vcl140.bpl: the host's TApplication.ProcessMessage and
// the replacement on the same posted messages (WM_QUIT, OnMessage claiming, each of the five tests
// claiming, a plain message dispatched), the peeks each makes, the entry restored at finalization,
// and no write without its anchors. Runs in a process of its own; needs no display (the messages
// are the thread's own, which the stand-in's dialog test, the last, hands to the application).
#include "tests/patches_rtl/RtlCalls.h"

#include "delphi/VclControls.h"
#include "patches/rtl/ProcessMessageSpeedUp.h"

#include <gtest/gtest.h>

using namespace testsupport;
using ProcessMessageSpeedUp::mtTestCount;

namespace {

const wchar_t kVcl[] = L"vcl140.bpl";

vcl::TApplicationRec* App()
{
    return *static_cast<vcl::TApplicationRec**>(ModuleExport(kVcl, "@Forms@Application"));
}
void* ProcessMessageEntry() { return rtlcalls::Export("@Forms@TApplication@ProcessMessage$qqrr6tagMSG", kVcl); }

UINT ClaimedByEvent = 0; // the message number OnMessage claims
int EventCalls = 0;
HOST_REGISTER void OnMessage(void* Data, MSG* Msg, bool* Handled)
{
    ++EventCalls;
    EXPECT_EQ(Data, &ClaimedByEvent);
    if (Msg->message == ClaimedByEvent) *Handled = true;
}

struct TOutcome {
    bool Fetched = false;
    bool Terminated = false;
    long AppHandled = 0;       // reached the application window's handler
    long TestCalls[mtTestCount] = {};
    int EventCalls = 0;
    bool operator==(const TOutcome& O) const
    {
        for (int I = 0; I < mtTestCount; ++I)
            if (TestCalls[I] != O.TestCalls[I]) return false;
        return Fetched == O.Fetched && Terminated == O.Terminated && AppHandled == O.AppHandled &&
               EventCalls == O.EventCalls;
    }
};

// One posted thread message through the exported ProcessMessage, with the event set or not and
// test Claimer claiming it (-1 none, -2 the event).
TOutcome Step(UINT Message, bool WithEvent, int Claimer)
{
    auto Claim = StandIn<void (*)(int, UINT)>(kVcl, "StandInClaimMessage");
    auto Calls = StandIn<LONG (*)(int)>(kVcl, "StandInMessageTestCalls");
    for (int T = 0; T < mtTestCount; ++T) Claim(T, T == Claimer ? Message : 0);
    Calls(-1);
    ResetCounter(kVcl, "AppDefaultHandled");
    vcl::TApplicationRec* A = App();
    A->Terminated = false;
    A->OnMessage = WithEvent ? TMethod{reinterpret_cast<void*>(&OnMessage), &ClaimedByEvent} : TMethod{};
    ClaimedByEvent = Claimer == -2 ? Message : 0;
    EventCalls = 0;
    MSG Drain;
    while (PeekMessageW(&Drain, nullptr, 0, 0, PM_REMOVE)) {}
    if (Message) PostThreadMessageW(GetCurrentThreadId(), Message, 7, 9);

    MSG Msg{};
    TOutcome R;
    R.Fetched = HostCall<bool(void*, MSG*)>(ProcessMessageEntry(), A, &Msg);
    R.Terminated = A->Terminated;
    R.AppHandled = Counter(kVcl, "AppDefaultHandled");
    for (int T = 0; T < mtTestCount; ++T) R.TestCalls[T] = Calls(T);
    R.EventCalls = EventCalls;
    if (Message && R.Fetched) {
        EXPECT_EQ(Msg.message, Message);
        EXPECT_EQ(Msg.wParam, 7u);
    }
    A->OnMessage = {};
    A->Terminated = false;
    for (int T = 0; T < mtTestCount; ++T) Claim(T, 0);
    return R;
}

struct TCase {
    const char* Name;
    UINT Message;
    bool WithEvent;
    int Claimer;
};
const TCase kCases[] = {
    {"empty queue", 0, false, -1},
    {"WM_QUIT", WM_QUIT, true, -1},
    {"plain", WM_USER + 1, false, -1},
    {"plain with event", WM_USER + 2, true, -1},
    {"claimed by OnMessage", WM_USER + 3, true, -2},
    {"claimed by pre-processing", WM_USER + 8, true, 0},
    {"claimed by hint test", WM_USER + 4, false, 1},
    {"claimed by MDI test", WM_USER + 5, false, 2},
    {"claimed by key test", WM_USER + 6, false, 3},
    {"claimed by dialog test", WM_USER + 7, false, 4},
};

class ProcessMessage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadStandIn(L"rtl140.bpl"));
        ASSERT_TRUE(LoadStandIn(kVcl));
        ASSERT_NE(ProcessMessageEntry(), nullptr);
    }
};

// The tests after a claimer are not asked; a claimed message never reaches the application's
// handler (the stand-in's dialog test hands it unclaimed thread messages).
TEST_F(ProcessMessage, ReplacementAgreesWithHostAndPeeksOnce)
{
    std::vector<TOutcome> Host;
    ResetCounter(kVcl, "ProcessMessagePeeks");
    for (const TCase& C : kCases) Host.push_back(Step(C.Message, C.WithEvent, C.Claimer));
    const long HostPeeks = Counter(kVcl, "ProcessMessagePeeks");
    EXPECT_EQ(HostPeeks, 1 + 2 * long(std::size(kCases) - 1)); // a first look, then the removing peek

    // What the host did, checked on its own.
    EXPECT_FALSE(Host[0].Fetched);
    EXPECT_TRUE(Host[1].Fetched);
    EXPECT_TRUE(Host[1].Terminated);
    EXPECT_EQ(Host[1].AppHandled, 0);
    EXPECT_EQ(Host[1].EventCalls, 0); // WM_QUIT goes nowhere
    EXPECT_EQ(Host[1].TestCalls[0], 0);
    EXPECT_EQ(Host[2].AppHandled, 1);
    EXPECT_EQ(Host[4].EventCalls, 1);
    EXPECT_EQ(Host[4].AppHandled, 0);
    for (int T : {0, 1}) EXPECT_EQ(Host[4].TestCalls[T], 1); // asked before Handled counts
    for (int T : {2, 3, 4}) EXPECT_EQ(Host[4].TestCalls[T], 0);
    EXPECT_EQ(Host[7].TestCalls[2], 1); // claimed by the MDI test: the key test is not asked
    EXPECT_EQ(Host[7].TestCalls[3], 0);
    EXPECT_EQ(Host[7].AppHandled, 0);

    auto* Entry = static_cast<uint8_t*>(ProcessMessageEntry());
    TCodeSnapshot Before(Entry, 16);
    ProcessMessageSpeedUp::Initialize();
    ASSERT_EQ(Entry[0], 0xE9);
    EXPECT_EQ(RelTarget(Entry), reinterpret_cast<const uint8_t*>(&ProcessMessageSpeedUp::SinglePeekProcessMessage));
    for (size_t Off : Before.ChangedOffsets()) EXPECT_LT(Off, 5u);

    ResetCounter(kVcl, "ProcessMessagePeeks");
    for (size_t I = 0; I < std::size(kCases); ++I) {
        const TCase& C = kCases[I];
        EXPECT_TRUE(Step(C.Message, C.WithEvent, C.Claimer) == Host[I]) << C.Name;
    }
    EXPECT_EQ(Counter(kVcl, "ProcessMessagePeeks"), 0); // the host's fetch is not run any more

    ProcessMessageSpeedUp::Finalize();
    EXPECT_TRUE(Before.Unchanged());
    ResetCounter(kVcl, "ProcessMessagePeeks");
    EXPECT_TRUE(Step(WM_USER + 1, false, -1) == Host[2]);
    EXPECT_EQ(Counter(kVcl, "ProcessMessagePeeks"), 2);
}

// Without vcl140 every anchor is noted, by name.
TEST_F(ProcessMessage, MissingModuleNotesEveryAnchor)
{
    ProcessMessageSpeedUp::TMessageTargets T;
    const std::wstring All =
        rtlcalls::MissingWithout(kVcl, [&](TFindContext& C) { EXPECT_FALSE(ProcessMessageSpeedUp::FindTargets(C, T)); });
    EXPECT_EQ(All, L"TApplication.ProcessMessage;TApplication.IsPreProcessMessage;TApplication.IsHintMsg;"
                   L"TApplication.IsMDIMsg;TApplication.IsKeyMsg;TApplication.IsDlgMsg;");

    TProcessModules Real;
    EXPECT_TRUE(ProcessMessageSpeedUp::FindTargets(Real, T));
    for (void* P : T.Tests) EXPECT_NE(P, nullptr);
}

} // namespace
