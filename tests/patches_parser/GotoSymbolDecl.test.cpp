// "IDE.GotoSymbolDecl" on the stand-in coreide140/designide140: the host's goto-declaration finds
// the symbol's unit only from the project's directory; patched it runs there with the parser
// locked, and the current directory and the lock are given back on every path.
#include "tests/patches_parser/ParserStandIn.h"

#include "delphi/HostSeh.h"
#include "patches/ide/BackgroundParserUtils.h"
#include "patches/ide/ParserPatches.h"
#include "tests/patches_parser/TempDirs.h"

#include <gtest/gtest.h>

#include <string>

using namespace parsertest;

namespace {

const wchar_t kId[] = L"IDE.GotoSymbolDecl";

std::wstring CurrentDir()
{
    wchar_t B[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, B);
    return B;
}
std::wstring HostDir()
{
    wchar_t B[MAX_PATH] = {};
    StandIn<int (*)(wchar_t*, int)>(kCore, "StandInGotoDirectory")(B, MAX_PATH);
    return B;
}
void SetProject(const std::wstring& FileName)
{
    StandIn<void (*)(const wchar_t*)>(kDesign, "StandInSetActiveProject")(FileName.c_str());
}
void ProjectRaises(int On) { StandIn<void (*)(int)>(kDesign, "StandInSetActiveProjectRaises")(On); }
void GotoRaises(int On) { StandIn<void (*)(int)>(kCore, "StandInSetGotoRaises")(On); }
long ProjectRefs() { return StandIn<long (*)()>(kDesign, "StandInActiveProjectRefs")(); }

// The export is a variable holding the routine's address, so the patch shows as a changed pointer
// here and not as a jump at a routine's entry.
void** GotoVar() { return reinterpret_cast<void**>(Export(parserhost::kGotoSymbolDeclVar)); }
// Goes through the variable on each call, so the same helper runs the host's routine before
// installation and the replacement after it.
bool Goto() { return HostCall<bool()>(*GotoVar()); }

} // namespace

TEST(GotoSymbolDecl, RunsFromTheProjectDirectoryAndPutsEverythingBack)
{
    ASSERT_TRUE(LoadModules());
    void* P = NewParser();
    ResetRegistry();
    BackgroundParserUtils::Initialize();
    // The current directory belongs to the whole process, so it is saved here and set again at the
    // end for the tests that follow.
    const std::wstring Start = CurrentDir();
    TProjectDirs D(L"Target.pas");
    StandIn<void (*)(const wchar_t*)>(kCore, "StandInSetGotoUnit")(L"Target.pas");
    SetProject(D.Project + L"\\Demo.dproj");
    ASSERT_TRUE(SetCurrentDirectoryW(D.Elsewhere.c_str()));

    // Unpatched: looked for relative to wherever the IDE is.
    EXPECT_FALSE(Goto());
    EXPECT_EQ(HostDir(), D.Elsewhere);

    // A nil variable at installation: failed, nothing written.
    void* const Host = *GotoVar();
    *GotoVar() = nullptr;
    GotoCurrentSymbolDeclFix::Install();
    EXPECT_EQ(testsupport::PatchState(kId), "failed ");
    EXPECT_EQ(*GotoVar(), nullptr);
    *GotoVar() = Host;

    // Clears the failed entry of the nil attempt, so the state asserted next can only come from
    // the second installation.
    ResetRegistry();
    GotoCurrentSymbolDeclFix::Install();
    ASSERT_EQ(testsupport::PatchState(kId), "applied");
    EXPECT_NE(*GotoVar(), Host);

    struct TCase {
        const char* Name;
        bool Project, ProjectRaises, HostRaises, Parser;
        bool Result;
        bool InProjectDir;
    };
    // "host raises" expects one goto call, made in D.Project, a false result and one lock with one
    // unlock. "GetActiveProject raises" expects no goto call but still one lock and one unlock.
    // "no parser" must stay last, because its FreeParser is not undone inside the loop.
    const TCase Cases[] = {
        {"project", true, false, false, true, true, true},
        {"no project", false, false, false, true, false, false},
        {"GetActiveProject raises", true, true, false, true, false, false},
        {"host raises", true, false, true, true, false, true},
        {"no parser", true, false, false, false, true, true},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        if (!C.Parser) FreeParser();
        // Read anew in each round: after FreeParser the pointer P is stale, and a null here skips
        // the lock count check.
        void* Current = Parser();
        SetProject(C.Project ? D.Project + L"\\Demo.dproj" : L"");
        ProjectRaises(C.ProjectRaises);
        GotoRaises(C.HostRaises);
        Reset("CancelAndLockCalls");
        Reset("UnlockCalls");
        Reset("GotoCalls");
        bool Result = false;
        THostException E;
        const bool Completed = HostTryExcept([&] { Result = Goto(); }, &E);
        if (!Completed) E.Release();
        EXPECT_EQ(Completed, !C.ProjectRaises && !C.HostRaises);
        EXPECT_EQ(Result, C.Result);
        EXPECT_EQ(Count("GotoCalls"), C.ProjectRaises ? 0 : 1);
        // Checked only when the goto ran in this round; otherwise the recorded directory would be
        // left from an earlier case.
        if (!C.ProjectRaises) EXPECT_EQ(HostDir(), C.InProjectDir ? D.Project : D.Elsewhere);
        EXPECT_EQ(CurrentDir(), D.Elsewhere);
        EXPECT_EQ(Count("CancelAndLockCalls"), C.Parser ? 1 : 0);
        EXPECT_EQ(Count("UnlockCalls"), C.Parser ? 1 : 0);
        if (Current) EXPECT_EQ(State(Current).LockCount, 0);
        EXPECT_EQ(ProjectRefs(), 0); // the project reference was released
    }
    ProjectRaises(0);
    GotoRaises(0);
    SetProject(L"");
    SetCurrentDirectoryW(Start.c_str());
    (void)P;
}
