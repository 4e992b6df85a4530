// "Debugger.PageLoop" and "Debugger.StepOutReturnAddress" on the stand-in bordbk140N.dll: the
// look-up rewritten in place (search skipped when the caller holds the record, no miss report),
// the step-out breakpoint at the return address itself.
#include "tests/support/PatchFixture.h"

#include "engine/PatchWritesTesting.h"
#include "patches/debugger/DebuggerPatches.h"
#include "tests/support/CodeSites.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace testsupport;

namespace {

const wchar_t kKernel[] = L"bordbk140N.dll";

// The stand-in's process with Count page records (Process is what the look-up takes).
struct TPages {
    void* Pages;
    void* Process;
    int Count;
    explicit TPages(int N)
        : Pages(StandIn<void* (*)(int)>(kKernel, "StandInCreatePages")(N)), Process(Pages), Count(N) {}
    ~TPages() { StandIn<void (*)(void*)>(kKernel, "StandInFreePages")(Pages); }
    uint8_t* Record(int I) { return StandIn<uint8_t* (*)(void*, int)>(kKernel, "StandInPageRecord")(Pages, I); }
    uint8_t* End() { return Record(Count); }
};

using TByProcess = uint8_t* (*)(void*, uint8_t**, uint32_t);
using TByRecord = uint8_t* (*)(void*, uint8_t**, uint32_t, void*);

struct TLookup {
    uint8_t* Result;
    uint8_t* Out;
    long Reports;
};

TLookup ByProcess(TPages& P, uint32_t Address)
{
    ResetCounter(kKernel, "PageMissReports");
    TLookup R{nullptr, nullptr, 0};
    R.Result = StandIn<TByProcess>(kKernel, "StandInPageLoopByProcess")(P.Process, &R.Out, Address);
    R.Reports = Counter(kKernel, "PageMissReports");
    return R;
}

TLookup ByRecord(TPages& P, uint32_t Address, void* Record)
{
    ResetCounter(kKernel, "PageMissReports");
    TLookup R{nullptr, nullptr, 0};
    R.Result = StandIn<TByRecord>(kKernel, "StandInPageLoopByRecord")(P.Process, &R.Out, Address, Record);
    R.Reports = Counter(kKernel, "PageMissReports");
    return R;
}

uint32_t StepOut(uint32_t ReturnAddress)
{
    return StandIn<uint32_t (*)(uint32_t)>(kKernel, "StandInStepOut")(ReturnAddress);
}

// The rewritten look-up as the kernel must hold it after the patch ("??": the seven fields).
const char kPatchedPageLoop[] =
    "55 8B EC 81 C4 DC FE FF FF 53 56 57 8B 75 10 8B 7D 0C 8B 5D 08 89 45 08 C6 85 F0 FE FF FF 00 80 3D "
    "?? ?? ?? ?? 00 74 16 56 57 68 ?? ?? ?? ?? 8D 85 EC FE FF FF 50 E8 ?? ?? ?? ?? 83 C4 10 56 E8 ?? ?? ?? ?? 59 "
    "8B 73 40 8B 56 10 89 55 FC 3B 5D 08 74 05 8B 5D 08 EB 54 8B 9E ?? ?? ?? ?? EB 08 3B 43 10 74 20 83 C3 74 "
    "8B 96 ?? ?? ?? ?? 8B CA C1 E2 03 2B D1 8D 14 91 C1 E2 02 03 96 ?? ?? ?? ?? 3B DA 72 DB EB 25 "
    "90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 "
    "90 90 85 FF";

uint32_t At(const uint8_t* P) { uint32_t V; std::memcpy(&V, P, 4); return V; }

} // namespace

TEST(KernelOptimizations, PageLoopAndStepOutOnTheStandInKernel)
{
    ASSERT_NE(LoadStandIn(kKernel), nullptr);
    auto* Loop = static_cast<uint8_t*>(ModuleExport(kKernel, "StandInPageLoop"));
    auto* Site = static_cast<uint8_t*>(ModuleExport(kKernel, "StandInStepOutSite"));
    auto* TraceOn = static_cast<volatile uint8_t*>(ModuleExport(kKernel, "StandInPageTraceOn"));
    ASSERT_TRUE(Loop && Site && TraceOn);
    TPages P(2000);
    const uint32_t Present = 0x10000000u + 1234 * 0x1000u + 0x345, Absent = 0x0F000000u;

    // Unpatched: every call searches; a miss reports; the breakpoint lands one byte late.
    TLookup H1 = ByProcess(P, Present), H2 = ByProcess(P, Absent), H3 = ByRecord(P, Present, P.Record(7));
    EXPECT_EQ(H1.Result, P.Record(1234));
    EXPECT_EQ(H1.Out, P.Record(1234));
    EXPECT_EQ(H1.Reports, 0);
    EXPECT_EQ(H2.Result, P.End());
    EXPECT_EQ(H2.Reports, 1);
    EXPECT_EQ(H3.Result, P.Record(1234)) << "the host searches whatever EAX holds";
    EXPECT_EQ(StepOut(0x401000), 0x401001u);

    // Each anchor broken by one byte (the other patch's anchor broken too, so neither installs):
    // both stay failed and nothing is written.
    struct TBreak { uint8_t* Loop; uint8_t* Site; } Breaks[] = {
        {Loop + 0, Site + 0}, {Loop + 56, Site + 3}, {Loop + 120, Site + 7}, {Loop + 173, Site + 13}};
    for (const TBreak& B : Breaks) {
        ResetRegistry();
        TCodeSnapshot LoopBefore(Loop, 174), SiteBefore(Site, 14);
        {
            TBrokenByte BreakLoop(B.Loop), BreakSite(B.Site);
            DebuggerOptimizations::Initialize();
        }
        DebuggerOptimizations::Finalize();
        EXPECT_TRUE(LoopBefore.Unchanged());
        EXPECT_TRUE(SiteBefore.Unchanged());
        EXPECT_EQ(PatchState(L"Debugger.PageLoop"), "failed ");
        EXPECT_EQ(PatchState(L"Debugger.StepOutReturnAddress"), "failed ");
    }

    // A refused write at load: no exception out of the unit's initialization (the plug-in would
    // fail to load), both patches failed, nothing written.
    {
        ResetRegistry();
        TCodeSnapshot LoopBefore(Loop, 174), SiteBefore(Site, 14);
        SetPatchWriteFunction([](void*, const void*, size_t) { return false; });
        EXPECT_NO_THROW(DebuggerOptimizations::Initialize());
        SetPatchWriteFunction(nullptr);
        DebuggerOptimizations::Finalize();
        EXPECT_TRUE(LoopBefore.Unchanged() && SiteBefore.Unchanged());
        EXPECT_EQ(PatchState(L"Debugger.PageLoop"), "failed ");
        EXPECT_EQ(PatchState(L"Debugger.StepOutReturnAddress"), "failed ");
    }

    // Installed: the template with its seven fields from the host routine (the two calls moved
    // 3 bytes later), one NOP over the increment.
    uint8_t Host[174];
    std::memcpy(Host, Loop, sizeof Host);
    ResetRegistry();
    DebuggerOptimizations::Initialize();
    EXPECT_EQ(PatchState(L"Debugger.PageLoop"), "applied");
    EXPECT_EQ(PatchState(L"Debugger.StepOutReturnAddress"), "applied");
    EXPECT_EQ(PatternMismatch(Loop, kPatchedPageLoop), -1);
    const struct { int To, From, Add; } Fields[] = {{33, 30, 0}, {43, 40, 0}, {55, 52, -3}, {64, 61, -3},
                                                     {90, 77, 0}, {106, 93, 0}, {125, 112, 0}};
    for (const auto& F : Fields) EXPECT_EQ(At(Loop + F.To), At(Host + F.From) + F.Add) << F.To;
    EXPECT_EQ(Site[3], 0x90);
    struct {
        bool Record;
        uint32_t Address;
        uint8_t* Hint;
        uint8_t* Expect;
    } Cases[] = {
        {false, Present, nullptr, P.Record(1234)},
        {false, Absent, nullptr, P.End()},
        {true, Present, P.Record(1234), P.Record(1234)},
        {true, Absent, P.Record(3), P.Record(3)},
        {true, Present, P.Record(7), P.Record(7)}, // the record in EAX is taken as it is: no search
    };
    for (auto& C : Cases) {
        TLookup R = C.Record ? ByRecord(P, C.Address, C.Hint) : ByProcess(P, C.Address);
        EXPECT_EQ(R.Result, C.Expect);
        EXPECT_EQ(R.Out, C.Expect);
        EXPECT_EQ(R.Reports, 0);
    }

    // The moved calls still reach their routines: the trace (when on) and the page-of call.
    *TraceOn = 1;
    ResetCounter(kKernel, "PageTraces");
    EXPECT_EQ(ByProcess(P, Present).Result, P.Record(1234));
    EXPECT_EQ(Counter(kKernel, "PageTraces"), 1);
    *TraceOn = 0;

    EXPECT_EQ(StepOut(0x401000), 0x401000u);
    DebuggerOptimizations::Finalize();
}
