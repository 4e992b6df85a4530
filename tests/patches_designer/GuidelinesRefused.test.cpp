// "IDE.VCLDesigner.GuidelinesHide" when the first designer's message filter cannot take a
// trampoline (its entry starts with a breakpoint): SetDesigner completes with nothing raised into
// the host, the filter stays as it was, and the designer's references balance. Its own process
// (the filter is only ever tried once): no window is needed.
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"
#include "tests/support/VclHost.h"

#include "delphi/DesignerHook.h"
#include "delphi/HostSeh.h"
#include "engine/Hooking.h"
#include "engine/IDEHooks.h"
#include "patches/ide/DesignerPatches.h"

#include <gtest/gtest.h>

using namespace testsupport;

TEST(GuidelinesRefused, AFilterThatCannotBeRedirectedStaysAsItIs)
{
    ASSERT_NE(LoadStandIn(L"vcl140.bpl"), nullptr);
    const wchar_t kDesignIde[] = L"designide140.bpl";
    ASSERT_NE(LoadStandIn(kDesignIde), nullptr);
    ResetRegistry();
    VCLDesignerGuideLinesHideFix::Install();
    ASSERT_EQ(PatchState(L"IDE.VCLDesigner.GuidelinesHide"), "applied");

    void* Form = vclhost::CreateForm();
    void* Hook = StandIn<void* (*)(HWND, bool)>(kDesignIde, "StandInNewDesigner")(nullptr, false);
    ASSERT_NE(Hook, nullptr);
    auto* Refs = reinterpret_cast<LONG*>(static_cast<uint8_t*>(StandIn<void* (*)(void*)>(kDesignIde, "StandInDesignerObject")(Hook)) + 68);
    void* Filter = GetInterfaceMethodCode(Hook, designer::kIsDesignMsg);
    ASSERT_NE(Filter, nullptr);
    TBrokenByte Broken(Filter, 0xCC);
    TCodeSnapshot FilterCode(Filter, 16);

    THostException E;
    EXPECT_TRUE(HostTryExcept([&] { HostCall<void(void*, void*)>(vclhost::Export(designer::kSetDesigner), Form, Hook); }, &E))
        << E.ClassName();
    EXPECT_TRUE(FilterCode.Unchanged());
    EXPECT_EQ(*Refs, 2) << "the test's and the form's";
    HostCall<void(void*, void*)>(vclhost::Export(designer::kSetDesigner), Form, nullptr);
    EXPECT_EQ(*Refs, 1);
    Broken.Restore();
    vclhost::Free(Form);
    HostStdcall<uint32_t(void*)>((*static_cast<void* const* const*>(Hook))[2], Hook);
}
