// "Compiler.WarnLoadResString" on the stand-in compiler, installed together with the code-insight
// fixes (whose error gate rewrites part of the warning routine): the warning-text routines run over
// every combination of the option bit, an error, code insight and the two switches, before
// installation (texts always built, resources always loaded) and after (built only for warnings
// that show, as the warning routine decides now; the same text reported). A broken anchor or value
// runs in a process of its own (BREVANTO_WARNRES_CASE).
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "patches/compiler/CompilerFix.h"
#include "patches/compiler/WarnLoadResStringPatch.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* Env() { return std::getenv("BREVANTO_WARNRES_CASE"); }
bool IsCase(const char* C) { return Env() && std::strcmp(Env(), C) == 0; }
// The compiler module loaded only after the unit's initialization: installed all the same, the same
// tests as the main process. LateModule: this installer runs before the code-insight fixes (the
// warning routine as it is); LateModuleGated: after them (in the form their error gate leaves).
bool LateModule() { return IsCase("LateModule") || IsCase("LateModuleGated"); }
// A broken anchor or value.
const char* Case() { return LateModule() ? nullptr : Env(); }
constexpr wchar_t kDcc[] = L"dcc140.dll";
constexpr wchar_t kId[] = L"Compiler.WarnLoadResString";

using TTextProc = void(HOST_REGISTER*)(const void*);
uint8_t* Routine(const char* Name) { return testsupport::StandIn<uint8_t*>(kDcc, Name); }
void Warn47(uint32_t Id) { reinterpret_cast<TTextProc>(Routine("StandInWarn47"))(reinterpret_cast<const void*>(uintptr_t(Id))); }
void Warn46(const void* Symbol) { reinterpret_cast<TTextProc>(Routine("StandInWarn46"))(Symbol); }
std::string Take(const char* What) { return testsupport::StandIn<const char* (*)()>(kDcc, What)(); }
long Loads() { return testsupport::Counter(kDcc, "ResourceStringLoads"); }

// A symbol record: its kind byte at +4, then its name.
struct TSymbol {
    uint32_t Header;
    char KindAndName[12];
};
const TSymbol kMessageSymbol = {0, "\x01"};   // kind below "A": the text of message $1234
const TSymbol kNamedSymbol = {0, "Foo"};      // its own name, no resource

struct TState {
    int Options, Errors, Mode, Switch47, Switch46;
};

// One row: warning 47 for message 100 + Row, then both kinds of warning 46; what was reported (shown
// or not), what the warning routine let through and the resource loads.
struct TRow {
    std::string Reported, Shown;
    long Loads;
    bool operator==(const TRow&) const = default;
};

std::vector<TState> States()
{
    std::vector<TState> V;
    for (int o : {0x40, 0x00})
        for (int e : {0, 1})
            for (int m : {1, 3})
                for (int s : {0, 1, 2, 3}) V.push_back({o, e, m, s & 1, s >> 1});
    return V;
}

TRow RunRow(const TState& S, size_t Row)
{
    auto set = testsupport::StandIn<void (*)(int, int, int)>(kDcc, "StandInSetWarningState");
    auto sw = testsupport::StandIn<void (*)(int, int)>(kDcc, "StandInSetWarningSwitch");
    sw(47, S.Switch47);
    sw(46, S.Switch46);
    set(S.Options, S.Errors, S.Mode);
    Take("StandInTakeReportedWarnings");
    Take("StandInTakeCompileLog");
    testsupport::ResetCounter(kDcc, "ResourceStringLoads");
    Warn47(static_cast<uint32_t>(100 + Row));
    Warn46(&kMessageSymbol);
    Warn46(&kNamedSymbol);
    TRow R{Take("StandInTakeReportedWarnings"), Take("StandInTakeCompileLog"), Loads()};
    set(0x40, 0, 1);
    return R;
}

std::vector<TRow> g_host;

class WarnResEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (LateModule()) {
            ASSERT_EQ(GetModuleHandleW(kDcc), nullptr);
            if (IsCase("LateModuleGated")) CompilerFix::Initialize();
            WarnLoadResStringPatch::Initialize();
        }
        ASSERT_NE(testsupport::LoadStandIn(kDcc), nullptr);
        const auto states = States();
        for (size_t i = 0; i < states.size(); ++i) g_host.push_back(RunRow(states[i], i));
        if (Case()) return;
        if (!IsCase("LateModuleGated")) CompilerFix::Initialize();
        if (!LateModule()) WarnLoadResStringPatch::Initialize();
        RunDeferredInstallers();
    }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new WarnResEnvironment);

// What the warning routine shows: option bit, switch, and no error (code insight ignores errors
// once the error gate is in place).
bool Shows(const TState& S, bool Switch, bool Gated) { return (S.Options & 0x40) && Switch && (S.Errors == 0 || (Gated && S.Mode == 3)); }

TEST(WarnLoadResString, UnpatchedBuildsEveryTextAndShowsWhatTheWarningRoutineLets)
{
    const auto states = States();
    for (size_t i = 0; i < states.size(); ++i) {
        const TState& S = states[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(g_host[i].Reported, "47:Message " + std::to_string(100 + i) + ";46:Message 4660;46:Foo;");
        EXPECT_EQ(g_host[i].Loads, 2);
        std::string shown = std::string(Shows(S, S.Switch47, false) ? "W47 " : "") + (Shows(S, S.Switch46, false) ? "W46 W46 " : "");
        EXPECT_EQ(g_host[i].Shown, shown);
    }
}

TEST(WarnLoadResString, PatchedBuildsTextsOnlyForWarningsThatShow)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    ASSERT_EQ(testsupport::PatchState(L"Compiler.KibitzIgnoreErrors"), "applied");
    ASSERT_EQ(testsupport::PatchState(kId), "applied");
    const auto states = States();
    for (size_t i = 0; i < states.size(); ++i) {
        const TState& S = states[i];
        SCOPED_TRACE(i);
        const bool s47 = Shows(S, S.Switch47, true), s46 = Shows(S, S.Switch46, true);
        const TRow got = RunRow(S, i);
        EXPECT_EQ(got.Reported, std::string(s47 ? "47:Message " + std::to_string(100 + i) + ";" : "") +
                                    (s46 ? "46:Message 4660;46:Foo;" : ""));
        EXPECT_EQ(got.Shown, std::string(s47 ? "W47 " : "") + (s46 ? "W46 W46 " : ""));
        EXPECT_EQ(got.Loads, long(s47) + long(s46));
    }
}

TEST(WarnLoadResString, OneWarningTwiceLoadsOnceAndFillsTheCallersTextBothTimes)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    const TState shown{0x40, 0, 1, 1, 1};
    RunRow(shown, 0);
    testsupport::ResetCounter(kDcc, "ResourceStringLoads");
    Take("StandInTakeReportedWarnings");
    Warn47(5);
    Warn47(5);
    Warn47(6);
    Warn47(5);
    EXPECT_EQ(Loads(), 3);
    EXPECT_EQ(Take("StandInTakeReportedWarnings"), "47:Message 5;47:Message 5;47:Message 6;47:Message 5;");
    // Message 0 answers 0 characters: kept as such, not taken for "nothing held".
    Warn47(0);
    Warn47(0);
    EXPECT_EQ(Loads(), 4);
    EXPECT_EQ(Take("StandInTakeReportedWarnings"), "47:;47:;");
    Take("StandInTakeCompileLog");
}

// A load that raises after writing part of its text into the cache leaves nothing held: the next
// warning of the Id held before loads again and shows its own text.
TEST(WarnLoadResString, LoaderThatRaisesLeavesNoHalfWrittenTextHeld)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    const TState shown{0x40, 0, 1, 1, 1};
    RunRow(shown, 0);
    Warn47(5);
    testsupport::ResetCounter(kDcc, "ResourceStringLoads");
    Take("StandInTakeReportedWarnings");
    EXPECT_FALSE(HostTryExcept([] { Warn47(0xFFFF); }));  // the stand-in's raising message
    Warn47(5);
    EXPECT_EQ(Loads(), 2);
    EXPECT_EQ(Take("StandInTakeReportedWarnings"), "47:Message 5;");
    Take("StandInTakeCompileLog");
}

TEST(BrokenAnchor, LeavesThePatchFailedAndTheRoutinesAlone)
{
    if (!Case()) GTEST_SKIP() << "runs with BREVANTO_WARNRES_CASE set";
    struct {
        const char* Case;
        const char* Routine;
        int Offset;
        uint8_t Value;
    } const kBreaks[] = {{"Number47", "StandInWarn47", 20, 48},   {"Number46", "StandInWarn46", 42, 45},
                         {"Text47", "StandInWarn47", 7, 0x00},    {"Text46", "StandInWarn46", 9, 0x00},
                         {"Loader", "StandInWarningTextSite", 12, 0x00}, {"Warning", "CompilerWarning", 36, 0x00}};
    const auto* b = std::find_if(std::begin(kBreaks), std::end(kBreaks), [](const auto& K) { return IsCase(K.Case); });
    ASSERT_NE(b, std::end(kBreaks)) << Case();
    // The warning routine is reached through its site at +10.
    auto* at = IsCase("Warning") ? testsupport::StandIn<uint8_t* (*)(const char*)>(kDcc, "StandInRoutine")("CompilerWarning_Site") - 10 + b->Offset
                                 : Routine(b->Routine) + b->Offset;
    testsupport::TBrokenByte broken(at, b->Value);
    const std::vector<uint8_t> w47(Routine("StandInWarn47"), Routine("StandInWarn47") + 37);
    const std::vector<uint8_t> w46(Routine("StandInWarn46"), Routine("StandInWarn46") + 58);
    const std::vector<uint8_t> site(Routine("StandInWarningTextSite"), Routine("StandInWarningTextSite") + 53);
    WarnLoadResStringPatch::Initialize();
    RunDeferredInstallers();
    // Without the warning routine at initialization the patch is not even registered.
    EXPECT_EQ(testsupport::PatchState(kId), IsCase("Warning") ? "" : "failed ");
    EXPECT_EQ(std::vector<uint8_t>(Routine("StandInWarn47"), Routine("StandInWarn47") + 37), w47);
    EXPECT_EQ(std::vector<uint8_t>(Routine("StandInWarn46"), Routine("StandInWarn46") + 58), w46);
    EXPECT_EQ(std::vector<uint8_t>(Routine("StandInWarningTextSite"), Routine("StandInWarningTextSite") + 53), site);
}

}  // namespace
