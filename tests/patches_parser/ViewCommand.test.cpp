// "IDE.HelpInsightViewCmd" and IDEEnvOptions on the stand-in modules: installation needs the
// HelpInsight option as a TPropField; the update handler's state over its five conditions without
// asking the module on every update; the execute handler's cursor and kibitzing session on every
// path; the environment options read from the variable at each call.
#include "tests/patches_parser/ParserStandIn.h"

#include "delphi/HelpInsightHost.h"
#include "delphi/HostSeh.h"
#include "delphi/ToolsApi.h"
#include "delphi/ViewCommandHost.h"
#include "patches/ide/IDEEnvOptions.h"
#include "patches/ide/ParserPatches.h"
#include "tests/support/CodeSites.h"

#include <gtest/gtest.h>

#include <vector>

using namespace parsertest;
using namespace viewcmdhost;

namespace {

const wchar_t kId[] = L"IDE.HelpInsightViewCmd";

template <typename F>
F In(const wchar_t* Module, const char* Name) { return StandIn<F>(Module, Name); }
// Kind 0 leaves the option out, 1 makes it a TPropField and 2 a component of another class; Value
// is what the option holds.
void Options(int Kind, int Value) { In<void* (*)(int, int)>(kCoreIde, "StandInResetEnvOptions")(Kind, Value); }
// Kind 0 means no current module, 1 a module with HelpInsight and 2 a module without it.
void Module(int Kind) { In<void (*)(int)>(kCoreIde, "StandInSetCurrentModule")(Kind); }
void ModuleSays(int Value, long Hr) { In<void (*)(int, long)>(kCoreIde, "StandInSetHelpInsightEnabled")(Value, Hr); }
void Set(const char* Name, int V) { In<void (*)(int)>(kCoreIde, Name)(V); }

bool Update(void* Action)
{
    // The handler gets null as its object, so its answer has to come from the action and the
    // modules' state; it is read back from the action itself.
    HostCall<void(void*, void*)>(Export(kHelpInsightUpdate), nullptr, Action);
    return In<int (*)(void*)>(kVcl, "StandInActionEnabled")(Action) != 0;
}
void Execute(void* Action) { HostCall<void(void*, void*)>(Export(kHelpInsightExecute), nullptr, Action); }

std::vector<int> Cursors()
{
    int Buf[16];
    const int N = In<int (*)(int*, int)>(kVcl, "StandInCursorHistory")(Buf, 16);
    // Reading also clears the history, so each call returns just the changes since the one before.
    // A reported count above 16 is cut to the buffer's size.
    In<void (*)()>(kVcl, "StandInResetCursorHistory")();
    return std::vector<int>(Buf, Buf + (N < 16 ? N : 16));
}

bool PrepareIde()
{
    if (!LoadModules() || !testsupport::LoadStandIn(kVcl) || !testsupport::LoadStandIn(kVclIde)) return false;
    BorlandIDEServices = In<void* (*)()>(kCoreIde, "StandInIdeServices")();
    // From here on, a baseline in which the command is enabled replaces what an earlier test left
    // behind.
    Options(1, 1);
    Module(1);
    Set("StandInSetBackgroundCompile", 0);
    return true;
}

struct TAction {
    // Held by an object so that the action is freed even when an ASSERT leaves the test early.
    void* A = In<void* (*)()>(kVcl, "StandInNewAction")();
    ~TAction() { In<void (*)(void*)>(kVcl, "StandInFreeAction")(A); }
};

} // namespace

TEST(ViewCommand, InstallsOnlyWithTheOptionAsAPropField)
{
    ASSERT_TRUE(PrepareIde());
    TAction Action;
    // Unpatched: every update asks the module's HelpInsight interface.
    Reset("HelpInsightEnabledCalls");
    EXPECT_TRUE(Update(Action.A));
    EXPECT_TRUE(Update(Action.A));
    EXPECT_EQ(Count("HelpInsightEnabledCalls"), 2);

    // A near jump takes five bytes, so eight bytes from each entry are enough to show one being
    // written.
    testsupport::TCodeSnapshot UpdateBytes(Export(kHelpInsightUpdate), 8), ExecuteBytes(Export(kHelpInsightExecute), 8);
    for (int Kind : {0, 2}) { // missing, or a component that is no TPropField
        SCOPED_TRACE(Kind);
        // Clears the outcome of the previous attempt, so that the state checked below comes from
        // this Install.
        ResetRegistry();
        Options(Kind, 1);
        ViewHelpInsightOnUpdateFix::Install();
        EXPECT_EQ(testsupport::PatchState(kId), "failed ");
        EXPECT_TRUE(UpdateBytes.Unchanged());
        EXPECT_TRUE(ExecuteBytes.Unchanged());
    }
    // The execute handler's entry cannot be taken (a breakpoint there): the update handler is
    // left as it is too.
    ResetRegistry();
    Options(1, 1);
    {
        // Break must end before the snapshots are compared, or its own 0xCC would count as a
        // change; hence the inner block.
        testsupport::TBrokenByte Break(Export(kHelpInsightExecute), 0xCC);
        ViewHelpInsightOnUpdateFix::Install();
    }
    EXPECT_EQ(testsupport::PatchState(kId), "failed ");
    EXPECT_TRUE(UpdateBytes.Unchanged());
    EXPECT_TRUE(ExecuteBytes.Unchanged());

    ResetRegistry();
    ViewHelpInsightOnUpdateFix::Install();
    ASSERT_EQ(testsupport::PatchState(kId), "applied");
    EXPECT_EQ(static_cast<uint8_t*>(Export(kHelpInsightUpdate))[0], 0xE9);
    EXPECT_EQ(static_cast<uint8_t*>(Export(kHelpInsightExecute))[0], 0xE9);
}

TEST(ViewCommand, UpdateEnablesOverTheFiveConditionsWithoutAskingTheModule)
{
    ASSERT_TRUE(PrepareIde());
    ASSERT_EQ(static_cast<uint8_t*>(Export(kHelpInsightUpdate))[0], 0xE9) << "installed by the test before";
    TAction Action;
    struct TCase {
        const char* Name;
        int Option, ModuleKind, Editor, Compile;
        bool Enabled;
    };
    // Each row after the first changes a single value of "all hold", so a wrong result points to
    // one condition.
    const TCase Cases[] = {
        {"all hold", 1, 1, 1, 0, true},          {"option off", 0, 1, 1, 0, false},
        {"no module", 1, 0, 1, 0, false},        {"no editor", 1, 1, 0, 0, false},
        {"background compile", 1, 1, 1, 1, false}, {"module without HelpInsight", 1, 2, 1, 0, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Options(1, C.Option);
        Module(C.ModuleKind);
        Set("StandInSetModuleHasEditor", C.Editor);
        Set("StandInSetBackgroundCompile", C.Compile);
        // Reset after the setup calls, so that the counts cover the two updates alone.
        Reset("HelpInsightEnabledCalls");
        Reset("UpdateCalls");
        EXPECT_EQ(Update(Action.A), C.Enabled);
        EXPECT_EQ(!Update(Action.A), !C.Enabled);
        EXPECT_EQ(Count("HelpInsightEnabledCalls"), 0);
        EXPECT_EQ(Count("UpdateCalls"), 0); // the host's handler is not run
        // Zero means that every reference taken to the current module was given back.
        EXPECT_EQ(In<long (*)()>(kCoreIde, "StandInCurrentModuleRefs")(), 0);
    }
    // The editor flag is not put back here, nor by PrepareIde: the last row happens to leave it at
    // 1, and a new last row has to do the same.
    Set("StandInSetBackgroundCompile", 0);
    Module(1);

    // The options object made anew is the one read; a missing option disables, it does not raise.
    Options(1, 1);
    EXPECT_TRUE(Update(Action.A));
    Options(0, 0);
    // Two checks in one: the inner one wants the action disabled, the outer one wants the call to
    // finish without raising.
    EXPECT_TRUE(HostTryExcept([&] { EXPECT_FALSE(Update(Action.A)); }));
    Options(1, 1);
    EXPECT_TRUE(Update(Action.A));
}

TEST(ViewCommand, ExecuteResetsCursorAndSessionOnEveryPath)
{
    ASSERT_TRUE(PrepareIde());
    TAction Action;
    struct TCase {
        const char* Name;
        int ModuleKind, Says;
        long Hr;
        int HostRaises;
        long HostCalls;
        bool Raises;
    };
    // HostCalls and Raises vary independently. When the host's handler raises, it has run once;
    // when the module's query fails, the exception comes before the host is called, so the count
    // is 0. The code 0x80004005 has its top bit set and is negative as a 32-bit long, which the Hr
    // < 0 test below relies on.
    const TCase Cases[] = {
        {"shown", 1, 1, 0, 0, 1, false},
        {"module says no", 1, 0, 0, 0, 0, false},
        {"module without HelpInsight", 2, 1, 0, 0, 0, false},
        {"host raises", 1, 1, 0, 1, 1, true},
        {"position 9 fails", 1, 1, long(0x80004005), 0, 0, true},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Module(C.ModuleKind);
        ModuleSays(C.Says, C.Hr);
        Set("StandInSetExecuteRaises", C.HostRaises);
        for (const char* N : {"ExecuteCalls", "KibitzStarts", "KibitzFinishes"}) Reset(N);
        // Called for its side effect: it drops the cursor changes recorded so far.
        Cursors();
        THostException E;
        const bool Completed = HostTryExcept([&] { Execute(Action.A); }, &E);
        EXPECT_EQ(Completed, !C.Raises);
        if (!Completed) {
            // The exception class is checked just for the failing query; for the raising host it
            // is enough that the exception gets through.
            if (C.Hr < 0) EXPECT_EQ(E.ClassName(), "ESafecallException");
            E.Release();
        }
        EXPECT_EQ(Count("ExecuteCalls"), C.HostCalls);
        // One change to -11 and one back to 0, also when the module declines or an exception
        // passes through.
        EXPECT_EQ(Cursors(), (std::vector<int>{-11, 0}));
        EXPECT_EQ(Count("KibitzStarts"), 1);
        EXPECT_EQ(In<int (*)()>(kCoreIde, "StandInLastKibitzStart")(), kKibitzSecondKind);
        EXPECT_EQ(Count("KibitzFinishes"), 1);
        EXPECT_EQ(In<long (*)()>(kCoreIde, "StandInCurrentModuleRefs")(), 0);
    }
    Set("StandInSetExecuteRaises", 0);
    EXPECT_EQ(In<int (*)()>(kCoreIde, "StandInKibitzWrongClass")(), 0);
    Module(1);
}

TEST(ViewCommand, EnvironmentOptionsByName)
{
    ASSERT_TRUE(PrepareIde());
    Options(1, 1);
    EXPECT_TRUE(IDEEnvOptions::GetEnvOptionBool(kHelpInsightOption));
    Options(1, 0);
    EXPECT_FALSE(IDEEnvOptions::GetEnvOptionBool(L"codeinsighthelpinsight")); // names without regard to case
    // The second name is the beginning of a real option name, so a lookup that matched prefixes
    // would wrongly succeed.
    for (const wchar_t* Name : {L"X", L"CodeInsightHelp"}) {
        THostException E;
        EXPECT_FALSE(HostTryExcept([&] { IDEEnvOptions::GetEnvOption(Name); }, &E));
        EXPECT_EQ(E.Message(), L"Brevanto: IDE EnvironmentOption \"" + std::wstring(Name) + L"\" not found");
        E.Release();
    }
    // A wrong class must raise as well, rather than read as false; the message is left unchecked.
    Options(2, 0); // present, but no TPropField
    THostException E;
    EXPECT_FALSE(HostTryExcept([&] { IDEEnvOptions::GetEnvOptionBool(kHelpInsightOption); }, &E));
    E.Release();
    Options(1, 1);
}
