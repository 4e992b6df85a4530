// "IDE.MethodExistsFix" on the stand-in delphicoreide140.bpl and "IDE.VisualInheritanceFix" on
// designide140.bpl: MethodExists for a method of the class, of the ancestor only and of neither,
// unpatched against patched; a root's ancestor across a package unload, with the reference counts;
// nothing written without an anchor (each checked byte, a second match, SetCreateInfo's 12 bytes);
// the entry back at uninstall.
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "delphi/ClassCompletion.h"
#include "delphi/ComponentRoot.h"
#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "engine/Hooking.h"
#include "patches/ide/DesignerPatches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;

namespace {

const wchar_t kCoreIde[] = L"delphicoreide140.bpl";
const wchar_t kDesignIde[] = L"designide140.bpl";
const wchar_t kMethodExistsId[] = L"IDE.MethodExistsFix";
const wchar_t kVisualId[] = L"IDE.VisualInheritanceFix";
const char kResult[] = "84 C0 74 04 33 DB EB 02 B3 01 33 C0 5A 59 59";

bool MethodExists(const wchar_t* Name)
{
    wchar_t* S = nullptr;
    Rtl_UStrFromPWCharLen(&S, Name, int(wcslen(Name)));
    bool R = HostCall<bool(void*, const wchar_t*)>(ModuleExport(kCoreIde, classcompletion::kMethodExists), nullptr, S);
    Rtl_UStrClr(&S);
    return R;
}

uint8_t* ResultSite() { return static_cast<uint8_t*>(StandIn<void*>(kCoreIde, "StandInMethodExistsResult")); }
uint8_t* SetCreateInfo() { return static_cast<uint8_t*>(GetActualAddr(ModuleExport(kDesignIde, componentroot::kSetCreateInfo))); }

// Only the patch under test installs.
void InstallOnly(const wchar_t* Other)
{
    SetEnvironmentVariableW(L"Brevanto.DisabledPatches", Other);
    ResetRegistry();
    VisualInheritanceFix::Install();
    SetEnvironmentVariableW(L"Brevanto.DisabledPatches", nullptr);
}

struct TRoot {
    void* R;
    explicit TRoot(const wchar_t* Name) : R(StandIn<void* (*)(const wchar_t*)>(kDesignIde, "StandInNewRoot")(Name)) {}
    ~TRoot() { StandIn<void (*)(void*)>(kDesignIde, "StandInFreeRoot")(R); }
    void SetCreateInfo(const wchar_t* Text)
    {
        wchar_t* S = nullptr;
        Rtl_UStrFromPWCharLen(&S, Text, int(wcslen(Text)));
        HostCall<void(void*, const wchar_t*)>(ModuleExport(kDesignIde, componentroot::kSetCreateInfo), R, S);
        Rtl_UStrClr(&S);
    }
    std::wstring Ancestor() { return StandIn<const wchar_t* (*)(void*)>(kDesignIde, "StandInRootAncestorName")(R); }
    void* AncestorObject() { return static_cast<componentroot::TComponentRootRec*>(R)->Ancestor; }
    void UnloadPackage() { StandIn<void (*)(void*)>(kDesignIde, "StandInUnloadAncestorPackage")(R); }
};
long Live() { return StandIn<long (*)()>(kDesignIde, "StandInAncestorsLive")(); }
long Refs(void* A) { return StandIn<long (*)(void*)>(kDesignIde, "StandInAncestorRefs")(A); }
long Detaches() { return StandIn<long (*)()>(kDesignIde, "StandInAncestorDetaches")(); }

struct TAncestorAfterUnload {
    std::wstring Before, After;
    long LiveDelta, NewRefs;
};

// A root whose ancestor's package is unloaded, then given its create info again.
TAncestorAfterUnload AcrossUnload()
{
    const long Live0 = Live();
    TAncestorAfterUnload A;
    {
        TRoot Root(L"Form2");
        Root.SetCreateInfo(L"Ancestor=TForm1");
        A.Before = Root.Ancestor();
        Root.UnloadPackage();
        Root.SetCreateInfo(L"Ancestor=TForm1");
        A.After = Root.Ancestor();
        A.LiveDelta = Live() - Live0;
        A.NewRefs = Root.AncestorObject() ? Refs(Root.AncestorObject()) : 0;
    }
    EXPECT_EQ(Live(), Live0) << "an ancestor outlived its root";
    return A;
}

class VisualInheritance : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(LoadStandIn(kCoreIde), nullptr);
        ASSERT_NE(LoadStandIn(kDesignIde), nullptr);
        StandIn<void (*)(const wchar_t*, const wchar_t*)>(kCoreIde, "StandInSetFormMethods")(L"FormCreate;Button1Click",
                                                                                          L"FormDestroy;InheritedClick");
    }
};

} // namespace

TEST_F(VisualInheritance, MethodExistsWritesNothingWithoutExactlyOneMatch)
{
    ASSERT_EQ(PatternMismatch(ResultSite(), kResult), -1);
    for (int At = 0; At < 15; ++At) {
        SCOPED_TRACE(At);
        TBrokenByte Broken(ResultSite() + At);
        TCodeSnapshot Code = ModuleCode(LoadStandIn(kCoreIde));
        InstallOnly(kVisualId);
        EXPECT_EQ(PatchState(kMethodExistsId), "failed ");
        EXPECT_TRUE(Code.Unchanged());
    }
    // A second match in the scanned stretch.
    auto* Spare = static_cast<uint8_t*>(StandIn<void*>(kCoreIde, "StandInFormUpdaterSpare"));
    std::vector<uint8_t> Pattern;
    for (int B : ParsePattern(kResult)) Pattern.push_back(uint8_t(B));
    std::vector<uint8_t> Was(Spare, Spare + Pattern.size());
    WriteCode(Spare, Pattern.data(), Pattern.size());
    TCodeSnapshot Code = ModuleCode(LoadStandIn(kCoreIde));
    InstallOnly(kVisualId);
    EXPECT_EQ(PatchState(kMethodExistsId), "failed ");
    EXPECT_TRUE(Code.Unchanged());
    WriteCode(Spare, Was.data(), Was.size());
}

TEST_F(VisualInheritance, MethodExistsInTheClassTheAncestorAndNowhere)
{
    struct TCase {
        const wchar_t* Name;
        bool Unpatched, Patched;
    } Cases[] = {
        {L"FormCreate", true, true},       {L"button1click", true, true}, {L"InheritedClick", false, true},
        {L"FormDestroy", false, true},     {L"Nowhere", true, false},
    };
    for (const TCase& C : Cases) EXPECT_EQ(MethodExists(C.Name), C.Unpatched) << std::string(C.Name, C.Name + wcslen(C.Name));
    InstallOnly(kVisualId);
    ASSERT_EQ(PatchState(kMethodExistsId), "applied");
    EXPECT_EQ(ResultSite()[2], 0x75);
    for (const TCase& C : Cases) EXPECT_EQ(MethodExists(C.Name), C.Patched) << std::string(C.Name, C.Name + wcslen(C.Name));
}

TEST_F(VisualInheritance, SetCreateInfoWritesNothingWithoutItsTwelveBytes)
{
    for (int At = 0; At < 12; ++At) {
        SCOPED_TRACE(At);
        TBrokenByte Broken(SetCreateInfo() + At);
        TCodeSnapshot Code = ModuleCode(LoadStandIn(kDesignIde));
        InstallOnly(kMethodExistsId);
        EXPECT_EQ(PatchState(kVisualId), "failed ");
        EXPECT_TRUE(Code.Unchanged());
    }
    // mov ebp,esp in its other encoding is taken.
    const uint8_t Other[] = {0x8B, 0xEC}, Own[] = {0x89, 0xE5};
    WriteCode(SetCreateInfo() + 1, Other, 2);
    InstallOnly(kMethodExistsId);
    EXPECT_EQ(PatchState(kVisualId), "applied");
    VisualInheritanceFix::Uninstall();
    EXPECT_EQ(PatternMismatch(SetCreateInfo(), "55 8B EC 6A 00 6A 00 6A 00 53 56 57"), -1);
    WriteCode(SetCreateInfo() + 1, Own, 2);
}

TEST_F(VisualInheritance, AncestorKeptAcrossAPackageUnloadOnlyPatched)
{
    const TAncestorAfterUnload Host = AcrossUnload();
    EXPECT_EQ(Host.Before, L"TForm1");
    EXPECT_EQ(Host.After, L"") << "unpatched, the stale ancestor is kept and answers no name";
    EXPECT_EQ(Host.LiveDelta, 1);

    TCodeSnapshot Entry(SetCreateInfo(), 12);
    const long Detached = Detaches();
    InstallOnly(kMethodExistsId);
    ASSERT_EQ(PatchState(kVisualId), "applied");
    const TAncestorAfterUnload Fixed = AcrossUnload();
    EXPECT_EQ(Fixed.Before, L"TForm1");
    EXPECT_EQ(Fixed.After, L"TForm1");
    EXPECT_EQ(Fixed.LiveDelta, 1) << "the stale ancestor freed, the new one held";
    EXPECT_EQ(Fixed.NewRefs, 1);
    EXPECT_EQ(Detaches() - Detached, 1);
    {
        TRoot Plain(L"Form3"); // no ancestor held: the host's routine as before
        Plain.SetCreateInfo(L"Ancestor=TForm9");
        EXPECT_EQ(Plain.Ancestor(), L"TForm9");
    }
    VisualInheritanceFix::Uninstall();
    EXPECT_TRUE(Entry.Unchanged());
    EXPECT_EQ(AcrossUnload().After, L"");
}
