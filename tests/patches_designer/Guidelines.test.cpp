// "IDE.VCLDesigner.GuidelinesHide" under a virtual display: a designed form (vcl140's
// TCustomForm with designide140's designer) shows its guideline windows during a drag; the focus
// leaving the form and Alt pressed (real keyboard input) leave them shown unpatched and hide them
// patched; a designer on another surface class passes untouched; the mouse-up still ends the drag.
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"
#include "tests/support/VclHost.h"
#include "tests/support/WindowTest.h"

#include "delphi/DesignerHook.h"
#include "engine/Hooking.h"
#include "patches/ide/DesignerPatches.h"

#include <gtest/gtest.h>

using namespace testsupport;
using namespace vclhost;

namespace {

const wchar_t kDesignIde[] = L"designide140.bpl";
const wchar_t kPatchId[] = L"IDE.VCLDesigner.GuidelinesHide";

void SetDesigner(void* Form, void* Hook) { HostCall<void(void*, void*)>(Export(designer::kSetDesigner), Form, Hook); }

void Pump()
{
    for (int I = 0; I < 5; ++I) {
        ProcessMessages();
        Sleep(20);
    }
}

// A shown form with a designer of its own (on TDesignSurface, or on another surface class).
struct TDesigned {
    void* Form;
    HWND Wnd;
    void* Hook;
    explicit TDesigned(bool OtherSurface)
    {
        Form = CreateForm();
        SetBounds(Form, 80, 80, 300, 240);
        Show(Form);
        Wnd = Handle(Form);
        Hook = StandIn<void* (*)(HWND, bool)>(kDesignIde, "StandInNewDesigner")(Wnd, OtherSurface);
        SetDesigner(Form, Hook);
        // The form holds the designer now.
        HostStdcall<uint32_t(void*)>((*static_cast<void* const* const*>(Hook))[2], Hook);
        Pump();
    }
    ~TDesigned()
    {
        SetDesigner(Form, nullptr);
        Free(Form);
    }
    bool LinesShown() const
    {
        auto Line = StandIn<HWND (*)(void*, int)>(kDesignIde, "StandInGuideline");
        return IsWindowVisible(Line(Hook, 0)) && IsWindowVisible(Line(Hook, 1));
    }
    void Focus()
    {
        SetForegroundWindow(Wnd);
        ::SetFocus(Wnd);
        Pump();
    }
    void MouseDown() { SendMessageW(Wnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 50)); }
    void MouseUp() { SendMessageW(Wnd, WM_LBUTTONUP, 0, MAKELPARAM(60, 50)); }
};

struct TSeen {
    bool AtDragStart, AfterKillFocus, AfterMouseUp, AfterAlt, AfterAltKeyDown;
    bool operator==(const TSeen&) const = default;
};
std::ostream& operator<<(std::ostream& O, const TSeen& S)
{
    return O << "{drag " << S.AtDragStart << ", kill focus " << S.AfterKillFocus << ", mouse-up " << S.AfterMouseUp
             << ", Alt " << S.AfterAlt << ", Alt as WM_KEYDOWN " << S.AfterAltKeyDown << "} (1: lines shown)";
}

TSeen Drag(TDesigned& D)
{
    TSeen S{};
    D.Focus();
    EXPECT_EQ(GetFocus(), D.Wnd);
    D.MouseDown();
    S.AtDragStart = D.LinesShown();
    ::SetFocus(nullptr); // the form gets WM_KILLFOCUS
    Pump();
    S.AfterKillFocus = D.LinesShown();
    D.MouseUp();
    S.AfterMouseUp = D.LinesShown();

    D.Focus();
    D.MouseDown();
    keybd_event(VK_MENU, 0, 0, 0); // Windows sends Alt alone as WM_SYSKEYDOWN
    Pump();
    S.AfterAlt = D.LinesShown();
    keybd_event(VK_MENU, 0, KEYEVENTF_KEYUP, 0);
    Pump();
    D.MouseUp();

    D.MouseDown();
    SendMessageW(D.Wnd, WM_KEYDOWN, VK_MENU, 0);
    S.AfterAltKeyDown = D.LinesShown();
    D.MouseUp();
    return S;
}

} // namespace

// SetDesigner's entry starting with a breakpoint: no trampoline, nothing written, the patch failed.
TEST(Guidelines, NothingWrittenWhenSetDesignersEntryCannotBeTaken)
{
    ASSERT_NE(LoadStandIn(L"vcl140.bpl"), nullptr);
    TBrokenByte Broken(GetActualAddr(Export(designer::kSetDesigner)), 0xCC);
    TCodeSnapshot Code = ModuleCode(LoadStandIn(L"vcl140.bpl"));
    ResetRegistry();
    VCLDesignerGuideLinesHideFix::Install();
    EXPECT_EQ(PatchState(kPatchId), "failed ");
    EXPECT_TRUE(Code.Unchanged());
}

TEST(Guidelines, HiddenOnFocusLossAndAltOnlyPatchedAndOnlyOnTheDesignSurface)
{
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    ASSERT_NE(LoadStandIn(L"vcl140.bpl"), nullptr);
    ASSERT_NE(LoadStandIn(kDesignIde), nullptr);
    void* SetDesignerCode = GetActualAddr(Export(designer::kSetDesigner));
    TCodeSnapshot Entry(SetDesignerCode, 8);

    const TSeen Shown{true, true, false, true, true};
    {
        TDesigned D(false);
        EXPECT_EQ(Drag(D), Shown);
    }
    ResetRegistry();
    VCLDesignerGuideLinesHideFix::Install();
    ASSERT_EQ(PatchState(kPatchId), "applied");
    EXPECT_FALSE(Entry.Unchanged());
    {
        TDesigned D(false); // the first designer: its filter is redirected
        EXPECT_EQ(Drag(D), (TSeen{true, false, false, false, false}));
    }
    {
        TDesigned Other(true);
        EXPECT_EQ(Drag(Other), Shown);
    }
    {
        TDesigned Again(false);
        EXPECT_EQ(Drag(Again), (TSeen{true, false, false, false, false}));
    }
}
