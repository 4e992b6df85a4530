// "IDE.DotNetPatches" as the IDE meets it: installed in rtl140's RegisterComponentsProc in front
// of the designer's recorder, run at the first registration after the assembly is loaded, once.
// This executable carries HookScript.txt as its script resource.
#include "delphi/ComponentRegistration.h"
#include "delphi/HostSeh.h"
#include "dotnet/DotNetPatcher.h"
#include "dotnet/DotNetTesting.h"
#include "engine/PatchFind.h"
#include "tests/dotnet/AssemblyFixture.h"

#include <gtest/gtest.h>

namespace DotNetPatcher {
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
}

using namespace asmfix;

namespace {

TRegisterComponentsProc* ProcVar()
{
    return reinterpret_cast<TRegisterComponentsProc*>(
        GetProcAddress(testsupport::LoadStandIn(kClassesModule), kRegisterComponentsProcName));
}

// A package's Register procedure: RegisterComponents(Page, [three classes]).
void RegisterThree()
{
    auto Register = reinterpret_cast<TRegisterComponentsProc>(
        GetProcAddress(testsupport::LoadStandIn(kClassesModule), kRegisterComponentsName));
    void* Classes[3] = {nullptr, nullptr, nullptr};
    Register(L"Samples", Classes, 2);
}

long Registrations() { return testsupport::Counter(L"designide140.bpl", "ComponentRegistrations"); }

class TNoExports : public TFindContext {
public:
    HMODULE Module(const wchar_t*) override { return GetModuleHandleW(L"kernel32.dll"); }
};

} // namespace

TEST(DotNetHook, RegisterComponentsRaisesWithoutAProcedure)
{
    ASSERT_NE(ProcVar(), nullptr);
    ASSERT_EQ(*ProcVar(), nullptr);
    THostException E;
    EXPECT_FALSE(HostTryExcept([] { RegisterThree(); }, &E));
    EXPECT_EQ(E.ClassName(), "EComponentError");
    EXPECT_EQ(E.Message(), L"Invalid component registration");
    E.Release();
}

TEST(DotNetHook, RunsOnceAtTheFirstRegistrationWithTheAssembly)
{
    // The designer package's initialization sets its recorder.
    reinterpret_cast<void (*)()>(GetProcAddress(testsupport::LoadStandIn(L"designide140.bpl"), "Initialize"))();
    const TRegisterComponentsProc Recorder = *ProcVar();
    ASSERT_NE(Recorder, nullptr);
    ASSERT_EQ(GetModuleHandleW(kAssembly), nullptr);

    testsupport::ResetRegistry();
    DotNetPatcher::Initialize();
    EXPECT_EQ(testsupport::PatchState(L"IDE.DotNetPatches"), "applied");
    const TRegisterComponentsProc Hook = *ProcVar();
    EXPECT_NE(Hook, Recorder);

    // Assembly not loaded yet: the recorder still runs, the hook stays for the next registration.
    testsupport::ResetCounter(L"designide140.bpl", "ComponentRegistrations");
    {
        TDebugCapture Capture;
        RegisterThree();
        EXPECT_TRUE(Capture.Lines().empty());
    }
    EXPECT_EQ(Registrations(), 1);
    EXPECT_FALSE(DotNetPatcherTesting::Attempted());
    EXPECT_EQ(*ProcVar(), Hook);

    // Loaded: the script runs. Its second entry fails a check; the registration itself does not
    // fail, the entries after it stay unapplied, and the recorder is back in place.
    ASSERT_NE(Assembly(), nullptr);
    const std::vector<uint8_t> Before = Snapshot();
    {
        TDebugCapture Capture;
        RegisterThree();
        EXPECT_EQ(Capture.Lines(), (std::vector<std::wstring>{
                                       L"Brevanto patch installed: clamp",
                                       L"Brevanto patch failed: grown: Patch must have the exact same method size",
                                       L"Brevanto patch not applied: grown", L"Brevanto patch not applied: outer first"}));
    }
    EXPECT_EQ(Registrations(), 2);
    EXPECT_TRUE(DotNetPatcherTesting::Attempted());
    EXPECT_EQ(*ProcVar(), Recorder);
    EXPECT_EQ(RunMethod(kClamp, 9, 5), (TRun{0, 3}));
    EXPECT_EQ(RunMethod(kClamp, 1, 5), (TRun{0, 3}));
    EXPECT_EQ(RunMethod(kLookupInScope, 4), (TRun{0, 41}));
    const std::vector<uint8_t> After = Snapshot();

    // Later registrations: the recorder alone, nothing written again.
    {
        TDebugCapture Capture;
        RegisterThree();
        EXPECT_TRUE(Capture.Lines().empty());
    }
    EXPECT_EQ(Registrations(), 3);
    EXPECT_EQ(Snapshot(), After);
    DotNetPatcher::Finalize();
    EXPECT_EQ(*ProcVar(), Recorder);
    Restore(Before);

    // Installed again and finalized before any registration: the saved procedure goes back.
    testsupport::ResetRegistry();
    DotNetPatcherTesting::Reset();
    DotNetPatcher::Initialize();
    EXPECT_NE(*ProcVar(), Recorder);
    DotNetPatcher::Finalize();
    EXPECT_EQ(*ProcVar(), Recorder);
}

TEST(DotNetHook, FinderNotesTheMissingVariable)
{
    std::size_t Count = 0;
    const TPatchFinder* F = DotNetPatcher::Finders(Count);
    ASSERT_EQ(Count, 1u);
    EXPECT_STREQ(F[0].Id, L"IDE.DotNetPatches");
    TNoExports Ctx;
    F[0].Find(Ctx);
    EXPECT_EQ(Ctx.Missing(), (std::vector<std::wstring>{L"Classes.RegisterComponentsProc"}));
    TProcessModules Process;
    F[0].Find(Process);
    EXPECT_TRUE(Process.Complete());
}
