// The patch registry: the disabled list from "Brevanto.DisabledPatches", registration, states and
// the status report.
#include "registry/DisabledList.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::wstring>;

// Makes wide text printable in trace messages: a character from 128 up becomes '?'. The result
// labels a failing row and is not compared with anything, so the loss does no harm.
std::string Narrow(const std::wstring& w)
{
    std::string s;
    for (wchar_t c : w) s += c < 128 ? static_cast<char>(c) : '?';
    return s;
}

// Each case starts from a freshly loaded plug-in with the variable set (or unset) as given.
class Registry : public ::testing::Test {
protected:
    void SetUp() override { Start(nullptr); }
    // The environment and the patch list belong to the whole process, so a variable left set here
    // would disable patches in whichever test runs next.
    void TearDown() override { Start(nullptr); }

    // Null removes the variable, while an empty string sets an empty value; the tests cover both.
    // It is static and takes no fixture state, so a test can call it again midway to restart from
    // nothing.
    static void Start(const wchar_t* disabled)
    {
        // Changing the variable alone would have no effect on an existing list, since it is read
        // only at the first registration.
        ReleasePatchList();
        SetEnvironmentVariableW(L"Brevanto.DisabledPatches", disabled);
    }
};

// mark is SetPatchApplied or SetPatchIgnored, which share a signature. When nothing is thrown, the
// fixed text in the last line makes the comparison fail visibly. An exception of another type is
// not caught and fails the test by itself.
std::wstring NotRegisteredMessage(void (*mark)(const std::wstring&), const std::wstring& id)
{
    try {
        mark(id);
    } catch (const EPatchRegistryError& e) {
        return e.Message();
    }
    return L"(no exception)";
}

TEST(DisabledList, SplitsLikeANonStrictDelimitedList)
{
    // Items are compared in order and empty ones count, so "A;;B" has to give three items, not
    // two.
    const struct {
        const wchar_t* value;
        Strings items;
    } cases[] = {
        {L"", {}},
        {L"   ", {}},
        {L"A", {L"A"}},
        {L"A;B", {L"A", L"B"}},
        {L"A; B", {L"A", L"B"}},
        {L"  A ;\tB\r\n", {L"A", L"B"}},
        {L"A B", {L"A", L"B"}},             // a blank separates too
        {L"A;;B", {L"A", L"", L"B"}},        // an empty item between two delimiters
        {L"A;", {L"A", L""}},                // a delimiter at the very end adds an empty item
        {L"A; ", {L"A"}},                    // ... unless blanks follow it
        {L"\"A B\";C", {L"A B", L"C"}},      // quotes group, and are removed
        {L"\"A;B\"", {L"A;B"}},
        {L"\"say \"\"hi\"\"\"", {L"say \"hi\""}},  // a doubled quote is one quote
        {L"\"open", {L"open"}},              // an unclosed quote runs to the end
        {L"\"A\"B", {L"A", L"B"}},
        {L"x\"y", {L"x\"y"}},                // a quote inside an item is a plain character
        {L"*", {L"*"}},
        {L"* ", {L"*"}},
        {L"*;x", {L"*", L"x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.value));
        EXPECT_EQ(SplitDisabledList(c.value), c.items);
    }
}

TEST_F(Registry, DisablesWhatTheVariableNames)
{
    const wchar_t* const ids[] = {L"Debugger.PageLoop", L"IDE.Editor.UndoSpeed", L"Compiler.FileSearchCache"};
    // Each row gives the variable's value and, for each of the three identifiers, whether it may
    // still be registered.
    const struct {
        const wchar_t* value;  // nullptr: unset
        bool registered[3];   // per id above
    } cases[] = {
        {nullptr, {true, true, true}},
        {L"", {true, true, true}},
        {L"Debugger.PageLoop;ide.editor.undospeed", {false, false, true}},
        {L"Debugger.PageLoop; ide.editor.undospeed", {false, false, true}},
        {L"\"IDE.Editor.UndoSpeed\"", {true, false, true}},
        {L"DEBUGGER.PAGELOOP", {false, true, true}},
        {L"Debugger.Page", {true, true, true}},  // whole identifiers only
        {L"*", {false, false, false}},
        // Only the whole value "*" disables everything; otherwise "*" is an item matching nothing.
        {L"* ", {true, true, true}},
        {L" *", {true, true, true}},
        {L"*;Compiler.FileSearchCache", {true, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? Narrow(c.value) : "(unset)");
        // Each row needs a fresh list. Without it the first row's disabled set would stay in
        // force, and registering the same identifiers again would raise the duplicate error.
        Start(c.value);
        for (int i = 0; i < 3; ++i) {
            // A disabled patch is refused by a false result, not by an exception, and must then be
            // unknown to IsPatchRegistered as well.
            EXPECT_EQ(RegisterPatch(ids[i], L"description"), c.registered[i]) << Narrow(ids[i]);
            EXPECT_EQ(IsPatchRegistered(ids[i]), c.registered[i]) << Narrow(ids[i]);
        }
    }
}

TEST_F(Registry, AllDisabledLeavesAnEmptyRegistry)
{
    // Even when every registration is refused, the first attempt creates the list. The empty
    // report below depends on this, in contrast to the text given when no registration was ever
    // tried.
    Start(L"*");
    EXPECT_FALSE(RegisterPatch(L"Debugger.PageLoop", L"Debugger PageLoop fix"));
    EXPECT_FALSE(RegisterPatch(L"bcc.stricmp", L"stricmp", true));
    EXPECT_EQ(GetPatchReport(false), L"");  // the list exists: not "(no patches installed)"
    EXPECT_EQ(GetPatchReport(true), L"");
    EXPECT_FALSE(HasFailedPatches());
    // Marking a disabled patch raises the same error as marking an unknown one, so an installer
    // has to look at RegisterPatch's result before it marks anything.
    EXPECT_EQ(NotRegisteredMessage(SetPatchApplied, L"Debugger.PageLoop"),
              L"Patch \"Debugger.PageLoop\" not registered");
}

TEST_F(Registry, ReadsTheVariableOnlyAtTheFirstRegistration)
{
    Start(L"A.One");
    EXPECT_FALSE(RegisterPatch(L"A.One", L"one"));
    // From here the variable names A.Two, yet A.Two is accepted and A.One is still refused: the
    // disabled set was fixed by the first call, although that call registered nothing.
    SetEnvironmentVariableW(L"Brevanto.DisabledPatches", L"A.Two");
    EXPECT_TRUE(RegisterPatch(L"A.Two", L"two"));
    EXPECT_FALSE(RegisterPatch(L"A.One", L"one"));
}

// Unloading the plug-in releases its list; loaded again, it starts from nothing and reads the
// variable anew.
TEST_F(Registry, FinalizeReleasesTheListAndTheNextLoadStartsAfresh)
{
    Start(L"A.One");
    PatchRegistry::Initialize();
    EXPECT_TRUE(RegisterPatch(L"A.Two", L"two"));
    PatchRegistry::Finalize();
    // Finalize drops the patches along with the list, so the report falls back to its text for a
    // list that does not exist.
    EXPECT_FALSE(IsPatchRegistered(L"A.Two"));
    EXPECT_EQ(GetPatchReport(false), L"(no patches installed)");

    PatchRegistry::Initialize();
    // Set after Initialize but before the first registration, and still obeyed: Initialize itself
    // does not read the variable.
    SetEnvironmentVariableW(L"Brevanto.DisabledPatches", L"A.Two");
    EXPECT_TRUE(RegisterPatch(L"A.One", L"one"));
    EXPECT_FALSE(RegisterPatch(L"A.Two", L"two"));
    PatchRegistry::Finalize();
}

TEST_F(Registry, BeforeAnyRegistration)
{
    EXPECT_EQ(GetPatchReport(false), L"(no patches installed)");
    EXPECT_EQ(GetPatchReport(true), L"(no patches installed)");
    EXPECT_FALSE(HasFailedPatches());
    EXPECT_FALSE(IsPatchRegistered(L"Debugger.PageLoop"));
    // Marking works without a list: it raises the usual error with the identifier in it, and does
    // not need a registration to have come first.
    EXPECT_EQ(NotRegisteredMessage(SetPatchApplied, L"Debugger.PageLoop"),
              L"Patch \"Debugger.PageLoop\" not registered");
    EXPECT_EQ(NotRegisteredMessage(SetPatchIgnored, L"X"), L"Patch \"X\" not registered");
}

TEST_F(Registry, UnknownOrDisabledIdentifierCannotBeMarked)
{
    // Two identifiers are used to tell the cases apart: one registered, one disabled. The failed
    // marks below must leave the registered one as it was.
    Start(L"Debugger.StepOutReturnAddress");
    ASSERT_TRUE(RegisterPatch(L"Debugger.PageLoop", L"Debugger PageLoop fix"));
    ASSERT_FALSE(RegisterPatch(L"Debugger.StepOutReturnAddress", L"Debugger Step-Out fix"));
    EXPECT_EQ(NotRegisteredMessage(SetPatchApplied, L"Debugger.StepOutReturnAddress"),
              L"Patch \"Debugger.StepOutReturnAddress\" not registered");
    // "Debugger.Page" is only the beginning of a registered identifier, so a search by prefix
    // would wrongly find it.
    EXPECT_EQ(NotRegisteredMessage(SetPatchIgnored, L"Debugger.Page"), L"Patch \"Debugger.Page\" not registered");
    // A patch counts as failed from registration until it is marked, so an installer that stops
    // halfway shows up in the report without doing anything for it.
    EXPECT_EQ(GetPatchReport(false), L"failed : Debugger PageLoop fix [Debugger.PageLoop]");
}

TEST_F(Registry, IdentifiersIgnoreLetterCase)
{
    ASSERT_TRUE(RegisterPatch(L"Debugger.PageLoop", L"Debugger PageLoop fix"));
    EXPECT_TRUE(IsPatchRegistered(L"debugger.pageloop"));
    // Written out as try and catch because the message is checked as well as the type.
    try {
        RegisterPatch(L"DEBUGGER.pageloop", L"again");
        ADD_FAILURE() << "a duplicate identifier must be refused";
    } catch (const EPatchRegistryError& e) {
        EXPECT_EQ(e.Message(), L"String list does not allow duplicates");
    }
    // The refused registration changed nothing.
    EXPECT_EQ(GetPatchReport(false), L"failed : Debugger PageLoop fix [Debugger.PageLoop]");
    SetPatchApplied(L"DEBUGGER.PAGELOOP");
    // The report keeps the spelling used at registration, not the capitals passed to
    // SetPatchApplied.
    EXPECT_EQ(GetPatchReport(false), L"applied: Debugger PageLoop fix [Debugger.PageLoop]");
    EXPECT_FALSE(HasFailedPatches());
}

TEST_F(Registry, ReportIsSortedByIdentifierAndSkipsIgnored)
{
    // Registration order differs from the report's order, and letter case must not sort capitals first.
    ASSERT_TRUE(RegisterPatch(L"IDE.b", L"second IDE"));
    ASSERT_TRUE(RegisterPatch(L"Debugger.StepOutReturnAddress", L"Debugger Step-Out fix"));
    ASSERT_TRUE(RegisterPatch(L"ide.a", L"first IDE"));
    ASSERT_TRUE(RegisterPatch(L"Debugger.PageLoop", L"Debugger PageLoop fix"));
    ASSERT_TRUE(RegisterPatch(L"Compiler.Quiet", L"never listed"));
    ASSERT_TRUE(RegisterPatch(L"bcc.stricmp", L"C++ stricmp"));
    SetPatchApplied(L"Debugger.PageLoop");
    SetPatchIgnored(L"Compiler.Quiet");
    SetPatchApplied(L"ide.a");
    SetPatchIgnored(L"IDE.b");
    SetPatchApplied(L"IDE.b");  // a later mark overrides an earlier one

    // Lines are joined with CR LF and the last one has none after it. A case-sensitive sort would
    // move bcc.stricmp behind the Debugger entries and IDE.b ahead of ide.a.
    EXPECT_EQ(GetPatchReport(false),
              L"failed : C++ stricmp [bcc.stricmp]\r\n"
              L"applied: Debugger PageLoop fix [Debugger.PageLoop]\r\n"
              L"failed : Debugger Step-Out fix [Debugger.StepOutReturnAddress]\r\n"
              L"applied: first IDE [ide.a]\r\n"
              L"applied: second IDE [IDE.b]");
    EXPECT_EQ(GetPatchReport(true),
              L"failed : C++ stricmp [bcc.stricmp]\r\n"
              L"failed : Debugger Step-Out fix [Debugger.StepOutReturnAddress]");
    EXPECT_TRUE(HasFailedPatches());

    // The two remaining failures are cleared in the two possible ways, one applied and one
    // ignored. Either is enough to take a patch out of the failed report.
    SetPatchApplied(L"bcc.stricmp");
    SetPatchIgnored(L"Debugger.StepOutReturnAddress");
    EXPECT_FALSE(HasFailedPatches());
    EXPECT_EQ(GetPatchReport(true), L"");
}

TEST_F(Registry, OnlyIgnoredPatchesGiveAnEmptyReport)
{
    // The list exists but has nothing to show, so the report is empty and not "(no patches
    // installed)".
    ASSERT_TRUE(RegisterPatch(L"IDE.KibitzNoClearUnitCache", L"CodeInsight no clear unit cache"));
    SetPatchIgnored(L"IDE.KibitzNoClearUnitCache");
    EXPECT_EQ(GetPatchReport(false), L"");
    EXPECT_FALSE(HasFailedPatches());
}

TEST_F(Registry, RemovesOnlyReinstallableEntries)
{
    // The third argument marks an entry as reinstallable. Of the two such entries one is applied
    // and one is still failed, so the removal is shown not to depend on the state.
    ASSERT_TRUE(RegisterPatch(L"bcc.stricmp", L"stricmp", true));
    ASSERT_TRUE(RegisterPatch(L"bcc.DoKibitzProgress", L"progress"));
    ASSERT_TRUE(RegisterPatch(L"bcc.ltolowerCalls", L"ltolower", true));
    SetPatchApplied(L"bcc.stricmp");
    RemoveReinstallablePatches();
    EXPECT_FALSE(IsPatchRegistered(L"bcc.stricmp"));
    EXPECT_FALSE(IsPatchRegistered(L"bcc.ltolowerCalls"));
    EXPECT_TRUE(IsPatchRegistered(L"bcc.DoKibitzProgress"));
    // Registered again without a duplicate error, failed as at first.
    EXPECT_TRUE(RegisterPatch(L"bcc.stricmp", L"stricmp", true));
    // The earlier applied mark of bcc.stricmp is gone with its entry: the new registration starts
    // as failed and has to be marked again.
    EXPECT_EQ(GetPatchReport(false), L"failed : progress [bcc.DoKibitzProgress]\r\nfailed : stricmp [bcc.stricmp]");
}

// Adapts a plain function without arguments to a thread procedure; the function's address travels
// in the thread parameter.
DWORD WINAPI RunProc(LPVOID p)
{
    reinterpret_cast<void (*)()>(p)();
    return 0;
}

// Runs fn on another thread; false when it does not finish in time (the lock was left held).
bool FinishesOnAnotherThread(void (*fn)())
{
    // The check needs a second thread: a lock that its owner may enter again would let the calling
    // thread through even if it had been left held.
    HANDLE t = CreateThread(nullptr, 0, &RunProc, reinterpret_cast<LPVOID>(fn), 0, nullptr);
    bool done = WaitForSingleObject(t, 5000) == WAIT_OBJECT_0;
    if (!done) TerminateThread(t, 1);
    CloseHandle(t);
    return done;
}

TEST_F(Registry, ErrorsReleaseTheLock)
{
    ASSERT_TRUE(RegisterPatch(L"A.One", L"one"));
    // The two errors arise in different functions, a duplicate in RegisterPatch and an unknown
    // identifier in SetPatchApplied, so the lock is tested after each of them.
    EXPECT_THROW(RegisterPatch(L"A.One", L"one"), EPatchRegistryError);
    EXPECT_TRUE(FinishesOnAnotherThread([] { HasFailedPatches(); }));
    EXPECT_THROW(SetPatchApplied(L"A.Two"), EPatchRegistryError);
    EXPECT_TRUE(FinishesOnAnotherThread([] { GetPatchReport(false); }));
}

// WaitForMultipleObjects accepts at most 64 handles, which bounds kThreads. Together the threads
// register 8 * 200 = 1600 patches.
const int kThreads = 8, kEach = 200;

// Thread 3 registers T3.P0 to T3.P199, so no two threads share an identifier and no duplicate
// error is due. Patches with an odd number are applied, which leaves 100 failed ones per thread.
// The exit code is 1 as soon as a registration is refused.
DWORD WINAPI RegisterMany(LPVOID p)
{
    int t = static_cast<int>(reinterpret_cast<INT_PTR>(p));
    for (int i = 0; i < kEach; ++i) {
        std::wstring id = L"T" + std::to_wstring(t) + L".P" + std::to_wstring(i);
        if (!RegisterPatch(id, L"d")) return 1;
        if (i % 2) SetPatchApplied(id);
    }
    return 0;
}

TEST_F(Registry, ThreadsRegisterAndMarkConsistently)
{
    HANDLE threads[kThreads];
    for (int t = 0; t < kThreads; ++t)
        threads[t] = CreateThread(nullptr, 0, &RegisterMany, reinterpret_cast<LPVOID>(static_cast<INT_PTR>(t)), 0, nullptr);
    WaitForMultipleObjects(kThreads, threads, TRUE, 30000);
    for (HANDLE h : threads) {
        // 99 is a start value that cannot pass for success if the exit code is not read. A thread
        // still running after the wait reports STILL_ACTIVE, which also fails the check.
        DWORD code = 99;
        GetExitCodeThread(h, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(h);
    }
    std::wstring report = GetPatchReport(false);
    // There is one line more than there are separators, hence the start at 1. rfind with position
    // 0 only tests whether the report begins with "failed ", because the loop looks at the text
    // after each separator and never at the first line.
    std::size_t lines = 1, failed = report.rfind(L"failed ", 0) == 0 ? 1 : 0;
    for (std::size_t p = report.find(L"\r\n"); p != std::wstring::npos; p = report.find(L"\r\n", p + 2)) {
        ++lines;
        if (report.compare(p + 2, 7, L"failed ") == 0) ++failed;
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kEach));
    // Half of the 1600 patches, so 800. A lost mark would raise this number, and a lost
    // registration would lower the line count above.
    EXPECT_EQ(failed, static_cast<std::size_t>(kThreads * kEach / 2));
}

}  // namespace
