// "RTL.FieldAddress" against the stand-in rtl140.bpl: its InitInheritedComponent reads a form of
// two classes (ancestor fields in any letter case, a duplicate name, a missing one, an inline
// frame loaded nested, a name looked up on another object during the load) before and after the
// patch, with the same answers; the stock walk runs only for the other object; a load that
// raises leaves no list behind; an InitInheritedComponent entry the decoder refuses leaves both
// routines unwritten. The tests run in order in a process of their own.
#include "tests/patches_rtl/RtlCalls.h"

#include "delphi/ClassTable.h"
#include "delphi/HostSeh.h"
#include "delphi/RtlSystem.h"
#include "patches/rtl/FieldAddressDFMLoadingOpt.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace testsupport;

namespace {

const wchar_t kId[] = L"RTL.FieldAddress";
const wchar_t kRtl[] = L"rtl140.bpl";

// The classes of the form: TFormBase (Button1, Label1, Dup), TFormDerived (Edit1, Dup, Frame1,
// Raise1), TFrameX (Inner1); every field a pointer slot of the instance.
struct TForms {
    std::unique_ptr<TDerivedClass> Base, Derived, Frame;
    TFieldTable BaseFields, DerivedFields, FrameFields;
    TForms()
    {
        const void* Component = ModuleExport(kRtl, "@Classes@TComponent@");
        Base = std::make_unique<TDerivedClass>(Component, "TFormBase", 64);
        Derived = std::make_unique<TDerivedClass>(Base->Ref(), "TFormDerived", 64);
        Frame = std::make_unique<TDerivedClass>(Component, "TFrameX", 16);
        const uint32_t B = uint32_t(Base->ExtraOffset()), D = uint32_t(Derived->ExtraOffset()),
                       F = uint32_t(Frame->ExtraOffset());
        BaseFields.Add(B + 0, Component, "Button1");
        BaseFields.Add(B + 4, Component, "Label1");
        BaseFields.Add(B + 8, Component, "Dup");
        DerivedFields.Add(D + 0, Component, "Edit1");
        DerivedFields.Add(D + 4, Component, "Dup");
        DerivedFields.Add(D + 8, Component, "Frame1");
        DerivedFields.Add(D + 12, Component, "\xC3\x84nderung"); // Änderung
        FrameFields.Add(F + 0, Component, "Inner1");
        Base->SetFieldTable(BaseFields.Data());
        Derived->SetFieldTable(DerivedFields.Data());
        Frame->SetFieldTable(FrameFields.Data());
    }
};

auto SetFormData() { return StandIn<void (*)(const void*, const wchar_t*)>(kRtl, "StandInSetFormData"); }

std::vector<void*> Results()
{
    auto R = StandIn<int (*)(void**, int)>(kRtl, "StandInFieldResults");
    std::vector<void*> Out(size_t(R(nullptr, 0)));
    R(Out.data(), int(Out.size()));
    R(nullptr, -1);
    return Out;
}

bool InitInherited(void* Instance, const void* Root)
{
    return HostCall<bool(void*, const void*)>(rtlcalls::Export(rtlsystem::kInitInheritedComponent), Instance, Root);
}
void* FieldAddress(void* Instance, std::wstring_view Name)
{
    UnicodeString N(Name);
    return HostCall<void*(void*, const wchar_t*)>(rtlcalls::Export(rtlsystem::kFieldAddress), Instance, N.Raw());
}

struct TLoad {
    bool Result;
    std::vector<void*> Answers;
    long Walks;
};

// One form loaded: the derived form (root ancestor TComponent) holding a frame.
TLoad LoadForm(TForms& F)
{
    std::vector<uint8_t> Form(size_t(F.Derived->View().InstanceSize())), Frame(size_t(F.Frame->View().InstanceSize()));
    *reinterpret_cast<const void**>(Form.data()) = F.Derived->Ref();
    *reinterpret_cast<const void**>(Frame.data()) = F.Frame->Ref();
    *reinterpret_cast<void**>(Form.data() + F.Derived->ExtraOffset() + 8) = Frame.data(); // Frame1
    SetFormData()(F.Base->Ref(), L"Button1;LABEL1;dup");
    SetFormData()(F.Derived->Ref(), L"edit1;>Frame1;^Frame1.inner1;Missing;Dup;button1;\u00E4NDERUNG;\u00C4nderung");
    SetFormData()(F.Frame->Ref(), L"Inner1;INNER1;Nope;Button1");
    Results();
    ResetCounter(kRtl, "FieldAddressCalls");
    TLoad L;
    L.Result = InitInherited(Form.data(), ModuleExport(kRtl, "@Classes@TComponent@"));
    L.Walks = Counter(kRtl, "FieldAddressCalls");
    L.Answers = Results();
    // answers as offsets into their object (the buffers are gone afterwards)
    for (void*& A : L.Answers) {
        auto P = static_cast<uint8_t*>(A);
        if (P >= Form.data() && P < Form.data() + Form.size()) A = reinterpret_cast<void*>(P - Form.data());
        else if (P >= Frame.data() && P < Frame.data() + Frame.size()) A = reinterpret_cast<void*>(0x10000 + (P - Frame.data()));
    }
    return L;
}

class FieldAddressLoading : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadStandIn(kRtl));
        ResetRegistry();
    }
};

TLoad HostLoad;

TEST_F(FieldAddressLoading, HostWalksEveryNameAndTheMostDerivedFieldWins)
{
    TForms F;
    HostLoad = LoadForm(F);
    EXPECT_TRUE(HostLoad.Result);
    const uintptr_t B = uintptr_t(F.Base->ExtraOffset()), D = uintptr_t(F.Derived->ExtraOffset()),
                    Fr = 0x10000 + uintptr_t(F.Frame->ExtraOffset());
    const std::vector<void*> Want = {
        reinterpret_cast<void*>(B), reinterpret_cast<void*>(B + 4), reinterpret_cast<void*>(D + 4), // base data
        reinterpret_cast<void*>(D), reinterpret_cast<void*>(D + 8),                                  // edit1, >Frame1
        reinterpret_cast<void*>(Fr), reinterpret_cast<void*>(Fr), nullptr, nullptr,                  // the frame's
        reinterpret_cast<void*>(Fr), nullptr, reinterpret_cast<void*>(D + 4), reinterpret_cast<void*>(B),
        nullptr, reinterpret_cast<void*>(D + 12), // letters beyond ASCII only as they are
    };
    EXPECT_EQ(HostLoad.Answers, Want);
    EXPECT_EQ(HostLoad.Walks, long(Want.size()) + 1); // "^Frame1.inner1" looks up two names
}

TEST_F(FieldAddressLoading, RefusedEntryLeavesBothUnwritten)
{
    auto* Init = static_cast<uint8_t*>(rtlcalls::Export(rtlsystem::kInitInheritedComponent));
    auto* Field = static_cast<uint8_t*>(rtlcalls::Export(rtlsystem::kFieldAddress));
    TCodeSnapshot InitBefore(Init, 16), FieldBefore(Field, 16);
    {
        TBrokenByte Breakpoint(Init, 0xCC);
        FieldAddressDFMLoadingOpt::Install();
        EXPECT_EQ(PatchState(kId), "failed ");
        EXPECT_EQ(rtlcalls::MissingAnchors(&FieldAddressDFMLoadingOpt::Finders), L"Classes.InitInheritedComponent (entry);");
    }
    EXPECT_TRUE(InitBefore.Unchanged());
    EXPECT_TRUE(FieldBefore.Unchanged());
    EXPECT_EQ(rtlcalls::MissingAnchors(&FieldAddressDFMLoadingOpt::Finders), L"");
}

TEST_F(FieldAddressLoading, ListedLookUpsAgreeWithTheStockWalk)
{
    if (HostLoad.Answers.empty()) GTEST_SKIP() << "needs the host run first";
    FieldAddressDFMLoadingOpt::Install();
    ASSERT_EQ(PatchState(kId), "applied");
    EXPECT_TRUE(rtlcalls::Redirected(rtlsystem::kFieldAddress));
    EXPECT_TRUE(rtlcalls::Redirected(rtlsystem::kInitInheritedComponent));
    TForms F;
    TLoad L = LoadForm(F);
    EXPECT_EQ(L.Result, HostLoad.Result);
    EXPECT_EQ(L.Answers, HostLoad.Answers);
    EXPECT_EQ(L.Walks, 1); // only the name looked up on the frame from the outer form's load

    // Outside a load, and an empty name.
    std::vector<uint8_t> Obj(size_t(F.Derived->View().InstanceSize()));
    *reinterpret_cast<const void**>(Obj.data()) = F.Derived->Ref();
    ResetCounter(kRtl, "FieldAddressCalls");
    EXPECT_EQ(FieldAddress(Obj.data(), L"LABEL1"), Obj.data() + F.Base->ExtraOffset() + 4);
    EXPECT_EQ(FieldAddress(Obj.data(), L""), nullptr);
    EXPECT_EQ(Counter(kRtl, "FieldAddressCalls"), 1);

    // A load that raises: the exception arrives, and the instance's look-ups walk again.
    SetFormData()(F.Derived->Ref(), L"Edit1;!");
    SetFormData()(F.Base->Ref(), nullptr);
    THostException E;
    EXPECT_FALSE(HostTryExcept([&] { InitInherited(Obj.data(), ModuleExport(kRtl, "@Classes@TComponent@")); }, &E));
    EXPECT_EQ(E.ClassName(), "EReadError");
    E.Release();
    Results();
    ResetCounter(kRtl, "FieldAddressCalls");
    EXPECT_EQ(FieldAddress(Obj.data(), L"Edit1"), Obj.data() + F.Derived->ExtraOffset());
    EXPECT_EQ(Counter(kRtl, "FieldAddressCalls"), 1);
    for (const void* C : {F.Base->Ref(), F.Derived->Ref(), F.Frame->Ref()}) SetFormData()(C, nullptr);
}

} // namespace
