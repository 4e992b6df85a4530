// The wizard entry's work in-process, against IDE service objects written here: the about-box
// entry with its exact arguments, the service reference released and re-queried, the entry
// removed by the terminate procedure, and an IDE without the about-box service.
#include "delphi/HostString.h"
#include "delphi/ToolsApi.h"
#include "registry/PatchRegistry.h"
#include "registry/Wizard.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// The IDE: BorlandIDEServices, and its about-box service when HasAboutBox. One object with one
// reference count, so the count shows every reference the plug-in keeps on either face.
class FakeIde : public TIntfObject {
public:
    // Holds the text as std::wstring copies, so a test can examine an entry after the call that
    // added it has returned.
    struct TEntry {
        std::wstring Title, Description, LicenseStatus, SKUName;
        HBITMAP Image;
        bool IsUnRegistered;
    };
    // Consulted on every query, so a test has to set it before calling InitWizard.
    bool HasAboutBox = false;
    std::vector<TEntry> Added;
    std::vector<int> Removed;

    void* Services() { return &services_; }
    // Both interfaces are faces of this one object. An unknown interface, or the about-box one
    // while HasAboutBox is false, gives null.
    TIntfFace* QueryFace(const TGUID& iid) override
    {
        if (iid == IID_IInterface) return &services_;
        if (HasAboutBox && iid == IID_IOTAAboutBoxServices) return &aboutBox_;
        return nullptr;
    }

private:
    // Static because it is called through the function table: self is the face pointer, and
    // FromFace leads from it back to the object.
    static int Add(void* self, const wchar_t* title, const wchar_t* description, HBITMAP image, bool isUnRegistered,
                   const wchar_t* licenseStatus, const wchar_t* skuName)
    {
        auto* me = FromFace<FakeIde>(self);
        me->Added.push_back({UStrView(title).Str(), UStrView(description).Str(), UStrView(licenseStatus).Str(),
                             UStrView(skuName).Str(), image, isUnRegistered});
        // The first entry gets 41 and the second 42, so a caller that passed a list position
        // instead of the returned index would be noticed.
        return 40 + static_cast<int>(me->Added.size());  // an index of the IDE's choosing
    }
    static void Remove(void* self, int index) { FromFace<FakeIde>(self)->Removed.push_back(index); }

    // The standard interface entries come first and the service's own methods follow in slot
    // order. Callers pick a method by its slot, so Add and Remove must keep their places.
    static inline const void* const kServicesTable[] = {BREVANTO_INTF_STD_ENTRIES};
    static inline const void* const kAboutBoxTable[] = {BREVANTO_INTF_STD_ENTRIES, RegisterEntry<&Add>(),
                                                        RegisterEntry<&Remove>()};
    TIntfFace services_{kServicesTable, this};
    TIntfFace aboutBox_{kAboutBoxTable, this};
};

// Does nothing; the tests only compare its address with what InitWizard stores in terminate.
void HostTerminate() {}

class Wizard : public ::testing::Test {
protected:
    // The patch list, the installer queues and the environment variable are shared by the whole
    // process, so they are cleared before the one applied patch is registered.
    void SetUp() override
    {
        ReleasePatchList();
        ReleaseInstallerQueues();
        SetEnvironmentVariableW(L"Brevanto.DisabledPatches", nullptr);
        ide_.AddRef();  // held by the test for its whole life
        // Nothing failed, so no warning box opens in-process.
        ASSERT_TRUE(RegisterPatch(L"Debugger.PageLoop", L"Debugger PageLoop fix"));
        SetPatchApplied(L"Debugger.PageLoop");
    }
    // The globals outlive the fixture, so the service reference and BorlandIDEServices are dropped
    // while ide_ still exists.
    void TearDown() override
    {
        ReleaseAboutBoxService();
        BorlandIDEServices = nullptr;
    }
    FakeIde ide_;
};

TEST_F(Wizard, AddsTheAboutBoxEntryAndRemovesItAtTerminate)
{
    ide_.HasAboutBox = true;
    TWizardTerminateProc terminate = nullptr;
    EXPECT_TRUE(InitWizard(ide_.Services(), &terminate, &HostTerminate));
    EXPECT_EQ(terminate, &HostTerminate);
    EXPECT_EQ(BorlandIDEServices, ide_.Services());
    EXPECT_TRUE(IsWizardInitialized());

    ASSERT_EQ(ide_.Added.size(), 1u);
    const auto& e = ide_.Added[0];
    EXPECT_EQ(e.Title, L"Brevanto 2010 5.71");
    EXPECT_EQ(e.Description, BuildAboutText());
    // The title line has 18 characters and the two line breaks add 4, which makes 22.
    EXPECT_EQ(e.Description.substr(0, 22), L"Brevanto 2010 5.71\r\n\r\n");
    EXPECT_NE(e.Description.find(L"\r\nUse at your own risk.\r\n\r\napplied: Debugger PageLoop fix [Debugger.PageLoop]"),
              std::wstring::npos);
    EXPECT_EQ(e.Image, nullptr);
    EXPECT_FALSE(e.IsUnRegistered);
    EXPECT_EQ(e.LicenseStatus, L"");
    EXPECT_EQ(e.SKUName, L"");
    // One reference is the test's own from SetUp and the other is the plug-in's.
    EXPECT_EQ(ide_.RefCount(), 2) << "the plug-in holds one reference while the entry is there";

    WizardTerminate();
    EXPECT_EQ(ide_.Removed, std::vector<int>{41});
    EXPECT_EQ(ide_.RefCount(), 1) << "released at terminate";
    WizardTerminate();  // nothing held any more
    EXPECT_EQ(ide_.Removed.size(), 1u);
}

// Each InitWizard call adds an entry, yet the count stays at 2 because the earlier reference is
// given up when the new one is taken. ReleaseAboutBoxService then drops the reference without
// removing any entry; removal belongs to WizardTerminate.
TEST_F(Wizard, ASecondEntryReleasesTheFirstReference)
{
    ide_.HasAboutBox = true;
    TWizardTerminateProc terminate = nullptr;
    InitWizard(ide_.Services(), &terminate, &HostTerminate);
    InitWizard(ide_.Services(), &terminate, &HostTerminate);
    EXPECT_EQ(ide_.Added.size(), 2u);
    EXPECT_EQ(ide_.RefCount(), 2);
    ReleaseAboutBoxService();
    EXPECT_EQ(ide_.RefCount(), 1);
    EXPECT_TRUE(ide_.Removed.empty());
}

TEST_F(Wizard, WithoutTheAboutBoxServiceNothingElseChanges)
{
    bool ran = false;
    // The lambda captures nothing, so it reaches the local ran through this static pointer.
    static bool* ranFlag;
    ranFlag = &ran;
    AddDeferredInstaller([] { *ranFlag = true; });
    TWizardTerminateProc terminate = nullptr;
    EXPECT_TRUE(InitWizard(ide_.Services(), &terminate, &HostTerminate));
    EXPECT_TRUE(ran);
    EXPECT_EQ(terminate, &HostTerminate);
    EXPECT_TRUE(ide_.Added.empty());
    WizardTerminate();
    EXPECT_TRUE(ide_.Removed.empty());
    EXPECT_EQ(ide_.RefCount(), 1) << "no reference to the services kept";
}

// Does not use the Wizard fixture, so it clears the patch list and the environment variable
// itself. The Step-Out patch is registered but never marked applied, and that alone makes it count
// as failed; the exact text also proves that the applied patch is left out.
TEST(WizardTexts, WarningListsOnlyTheFailedPatches)
{
    ReleasePatchList();
    SetEnvironmentVariableW(L"Brevanto.DisabledPatches", nullptr);
    ASSERT_TRUE(RegisterPatch(L"Debugger.StepOutReturnAddress", L"Debugger Step-Out fix"));
    ASSERT_TRUE(RegisterPatch(L"Debugger.PageLoop", L"Debugger PageLoop fix"));
    SetPatchApplied(L"Debugger.PageLoop");
    EXPECT_EQ(BuildFailedPatchesWarning(),
              L"Not all Brevanto patches were applied. Failed patches: \n\n"
              L"failed : Debugger Step-Out fix [Debugger.StepOutReturnAddress]");
}

}  // namespace
