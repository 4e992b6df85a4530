// The object inspector's list box (vclide140's TInspListBox) under a virtual display, unpatched and
// patched on the same list box: clicks on a row, on the partly visible bottom row and on the expand
// area, SelectItem after a reset, a raise inside the inherited handling; the in-place editor after
// a scroll in list boxes made before and after the NewInstance patch. What the windows hold is read
// through Win32. Also: neither patch registers without vclide140.bpl, and a broken anchor writes
// nothing.
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"
#include "tests/support/VclHost.h"
#include "tests/support/WindowTest.h"

#include "delphi/ClassTable.h"
#include "delphi/HostSeh.h"
#include "delphi/InspListBox.h"
#include "engine/ClassTables.h"
#include "engine/Hooking.h"
#include "patches/ide/DesignerPatches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;
using namespace vclhost;

namespace {

const wchar_t kVclIde[] = L"vclide140.bpl";
const wchar_t kFocusId[] = L"IDE.ObjectInspector.Focus";
const wchar_t kInplaceId[] = L"IDE.ObjectInspector.InplaceEdit";
constexpr int kRows = 12;

void* IdeExport(const char* Name) { return ModuleExport(kVclIde, Name); }
void* Editor(void* List) { return StandIn<void* (*)(void*)>(kVclIde, "StandInInspEditor")(List); }
bool Flag(void* List) { return StandIn<bool (*)(void*)>(kVclIde, "StandInInspFlag")(List); }
long Expands() { return Counter(kVclIde, "InspExpands"); }

void Disable(const wchar_t* Ids)
{
    SetEnvironmentVariableW(L"Brevanto.DisabledPatches", Ids);
    ResetRegistry();
}

// A shown form holding an inspector list box of kRows rows, 6.5 rows high.
struct TInspector {
    void *Form, *List;
    HWND ListWnd = nullptr;
    int RowHeight = 0;
    TInspector()
    {
        Form = CreateForm();
        SetBounds(Form, 60, 60, 320, 320);
        List = Create(IdeExport(inspector::kClass), Form);
        SetParent(List, Form);
        SetBounds(List, 8, 8, 240, 120);
        for (int I = 0; I < kRows; ++I) AddItem(List, (L"Row " + std::to_wstring(I)).c_str());
        Show(Form);
        ListWnd = Handle(List);
        RowHeight = int(SendMessageW(ListWnd, LB_GETITEMHEIGHT, 0, 0));
        RECT W, C;
        GetWindowRect(ListWnd, &W);
        GetClientRect(ListWnd, &C);
        SetBounds(List, 8, 8, 240, 6 * RowHeight + RowHeight / 2 + (W.bottom - W.top - C.bottom));
        ProcessMessages();
    }
    ~TInspector() { Free(Form); }
    HWND EditorWnd() { return Handle(Editor(List)); }
    // Back to the top, row 0 selected with its editor, the focus on the list.
    void Reset()
    {
        SendMessageW(ListWnd, LB_SETTOPINDEX, 0, 0);
        HostCall<void(void*, int)>(IdeExport(inspector::kSelectItem), List, 0);
        SetFocus(ListWnd);
        ProcessMessages();
    }
    LPARAM At(int X, int Row, int Within) { return MAKELPARAM(X, Row * RowHeight + Within); }
    void Click(LPARAM Where)
    {
        SendMessageW(ListWnd, WM_LBUTTONDOWN, MK_LBUTTON, Where);
        SendMessageW(ListWnd, WM_LBUTTONUP, 0, Where);
        ProcessMessages();
    }
};

// What Win32 shows after one case.
struct TSeen {
    int Selected, Top;
    bool ListFocused, EditorFocused, EditorVisible;
    std::wstring EditorText;
    bool operator==(const TSeen&) const = default;
};
std::ostream& operator<<(std::ostream& O, const TSeen& S)
{
    return O << "{sel " << S.Selected << ", top " << S.Top << ", focus " << (S.ListFocused ? "list" : S.EditorFocused ? "editor" : "other")
             << ", editor " << (S.EditorVisible ? "shown" : "hidden") << " \"" << std::string(S.EditorText.begin(), S.EditorText.end()) << "\"}";
}

TSeen Look(TInspector& I)
{
    HWND E = I.EditorWnd();
    wchar_t Text[64] = {};
    GetWindowTextW(E, Text, 64);
    return {int(SendMessageW(I.ListWnd, LB_GETCURSEL, 0, 0)), int(SendMessageW(I.ListWnd, LB_GETTOPINDEX, 0, 0)),
            GetFocus() == I.ListWnd, GetFocus() == E, IsWindowVisible(E) != 0, Text};
}

struct TCases {
    TSeen Row, PartlyVisible, Expand, AfterReset, AfterRaise;
    long ExpandsCounted = 0, ListBoxMouseDowns = 0;
    bool Raised = false;
};

TCases RunCases(TInspector& I)
{
    TCases C;
    I.Reset();
    I.Click(I.At(100, 1, I.RowHeight / 2));
    C.Row = Look(I);

    I.Reset();
    I.Click(I.At(100, 6, I.RowHeight / 4)); // the bottom row, half of it visible
    C.PartlyVisible = Look(I);

    I.Reset();
    const long E0 = Expands();
    ResetCounter(L"vcl140.bpl", "ListBoxMouseDowns");
    I.Click(I.At(4, 3, I.RowHeight / 2));
    C.Expand = Look(I);
    C.ExpandsCounted = Expands() - E0;
    C.ListBoxMouseDowns = Counter(L"vcl140.bpl", "ListBoxMouseDowns");

    I.Reset();
    HostCall<void(void*)>(IdeExport(inspector::kAfterReset), I.List);
    HostCall<void(void*, int)>(IdeExport(inspector::kSelectItem), I.List, 4);
    C.AfterReset = Look(I);

    // The inherited handling raises once; the next click on the bottom row is handled as before.
    I.Reset();
    StandIn<void (*)(int)>(L"vcl140.bpl", "StandInRaiseInListBoxMouseDown")(1);
    THostException E;
    C.Raised = !HostTryExcept([&] { Perform(I.List, WM_LBUTTONDOWN, MK_LBUTTON, I.At(100, 6, I.RowHeight / 4)); }, &E);
    if (C.Raised) E.Release();
    I.Reset();
    I.Click(I.At(100, 6, I.RowHeight / 4));
    C.AfterRaise = Look(I);
    return C;
}

class Inspector : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HasDisplay()) GTEST_SKIP() << "no display";
        ASSERT_NE(LoadStandIn(L"vcl140.bpl"), nullptr);
    }
};

} // namespace

// First in this file: vclide140.bpl is not loaded yet.
TEST_F(Inspector, NeitherPatchRegistersWithoutTheInspectorPackage)
{
    ASSERT_EQ(GetModuleHandleW(kVclIde), nullptr);
    Disable(L"");
    InspListBoxFix::Install();
    EXPECT_EQ(PatchState(kFocusId), "");
    EXPECT_EQ(PatchState(kInplaceId), "");
}

// Each checked byte of BeforeVScroll's entry, a flag offset outside the instance and a NewInstance
// slot that no longer holds TObject's: the patch stays failed and nothing is written.
TEST_F(Inspector, InplaceEditWritesNothingWithoutItsAnchor)
{
    ASSERT_NE(LoadStandIn(kVclIde), nullptr);
    auto* Entry = static_cast<uint8_t*>(GetActualAddr(IdeExport(inspector::kBeforeVScroll)));
    auto* Class = static_cast<uint8_t*>(IdeExport(inspector::kClass));
    ASSERT_TRUE(Entry && Class);
    ASSERT_EQ(PatternMismatch(Entry, "53 56 57 8B F0 8B BE ?? ?? ?? ?? 80 7F ?? 00 74 09 80 BE 14 02 00 00 00"), -1);
    struct TBreak {
        const char* What;
        std::vector<std::pair<uint8_t*, int>> Bytes; // value -1: every bit flipped
    };
    std::vector<TBreak> Cases;
    for (int At : {0, 1, 2, 3, 4, 5, 6, 11, 12, 14, 15, 16, 17, 18, 23})
        Cases.push_back({"entry byte", {{Entry + At, -1}}});
    Cases.push_back({"flag offset = instance size", {{Entry + 19, 0x20}}});
    Cases.push_back({"flag offset far out", {{Entry + 20, 0x22}}});
    Cases.push_back({"flag offset inside the class reference", {{Entry + 19, 0x03}, {Entry + 20, 0x00}}});
    Cases.push_back({"NewInstance slot", {{Class + vmt::NewInstance, -1}}});
    for (const TBreak& B : Cases) {
        SCOPED_TRACE(B.What);
        Disable(kFocusId);
        std::vector<std::unique_ptr<TBrokenByte>> Broken;
        for (auto [P, V] : B.Bytes) Broken.push_back(V < 0 ? std::make_unique<TBrokenByte>(P) : std::make_unique<TBrokenByte>(P, uint8_t(V)));
        TCodeSnapshot Code = ModuleCode(LoadStandIn(kVclIde));
        TCodeSnapshot Slots(Class - vmt::HeaderSize, vmt::HeaderSize + 16);
        InspListBoxFix::Install();
        EXPECT_EQ(PatchState(kInplaceId), "failed ");
        EXPECT_TRUE(Code.Unchanged());
        EXPECT_TRUE(Slots.Unchanged());
    }
    Disable(L"");
}

TEST_F(Inspector, ClicksSelectionAndFocusUnpatchedAgainstPatched)
{
    ASSERT_NE(LoadStandIn(kVclIde), nullptr);
    TInspector I;
    ASSERT_GT(I.RowHeight, 0);
    const std::wstring Row6 = L"Row 6";

    const TCases Host = RunCases(I);
    // The inherited handling takes the focus; after the scroll it selects the next row.
    EXPECT_EQ(Host.Row, (TSeen{1, 0, true, false, true, L"Row 1"}));
    EXPECT_EQ(Host.PartlyVisible.Selected, 7);
    EXPECT_EQ(Host.PartlyVisible.Top, 1);
    EXPECT_TRUE(Host.PartlyVisible.ListFocused);
    EXPECT_EQ(Host.Expand.Selected, 0);
    EXPECT_EQ(Host.ExpandsCounted, 1);
    EXPECT_EQ(Host.ListBoxMouseDowns, 0);
    EXPECT_FALSE(Host.AfterReset.EditorVisible);
    EXPECT_TRUE(Host.Raised);
    EXPECT_EQ(Host.AfterRaise, Host.PartlyVisible);

    void* Handler = GetDynamicMethod(const_cast<void*>(Class("@Stdctrls@TCustomListBox@")), WM_LBUTTONDOWN);
    ASSERT_NE(Handler, nullptr);
    TCodeSnapshot HandlerCode(Handler, 8);
    std::vector<TCodeSnapshot> Entries;
    for (const char* E : {inspector::kAfterReset, inspector::kSelectItem, inspector::kWMLButtonDown})
        Entries.emplace_back(GetActualAddr(IdeExport(E)), 8);
    Disable(kInplaceId);
    InspListBoxFix::Install();
    ASSERT_EQ(PatchState(kFocusId), "applied");
    for (const TCodeSnapshot& E : Entries) EXPECT_FALSE(E.Unchanged());

    const TCases Fixed = RunCases(I);
    EXPECT_EQ(Fixed.Row, Host.Row);
    EXPECT_EQ(Fixed.PartlyVisible, (TSeen{6, 1, false, true, true, Row6}));
    EXPECT_EQ(Fixed.Expand, Host.Expand);
    EXPECT_EQ(Fixed.ExpandsCounted, 1);
    EXPECT_EQ(Fixed.ListBoxMouseDowns, 0);
    EXPECT_EQ(Fixed.AfterReset, (TSeen{4, 0, true, false, true, L"Row 4"}));
    EXPECT_TRUE(Fixed.Raised);
    EXPECT_EQ(Fixed.AfterRaise, Fixed.PartlyVisible);
    EXPECT_TRUE(HandlerCode.Unchanged()) << "the list box's handler is left redirected";

    InspListBoxFix::Uninstall();
    for (const TCodeSnapshot& E : Entries) EXPECT_TRUE(E.Unchanged());
    const TCases Again = RunCases(I);
    EXPECT_EQ(Again.PartlyVisible, Host.PartlyVisible);
    Disable(L"");
}

// A scroll with the editor showing: "EditControl" in every list box made before the patch, the
// row's value in every one made after it.
TEST_F(Inspector, EditorAfterAScrollInListBoxesMadeBeforeAndAfterThePatch)
{
    ASSERT_NE(LoadStandIn(kVclIde), nullptr);
    auto Scrolled = [](TInspector& I) {
        I.Reset();
        HostCall<void(void*, int)>(IdeExport(inspector::kSelectItem), I.List, 2);
        SendMessageW(I.ListWnd, WM_VSCROLL, SB_LINEDOWN, 0);
        ProcessMessages();
        return Look(I);
    };
    TInspector Before;
    EXPECT_FALSE(Flag(Before.List));
    EXPECT_EQ(Scrolled(Before).EditorText, L"EditControl");

    Disable(kFocusId);
    InspListBoxFix::Install();
    ASSERT_EQ(PatchState(kInplaceId), "applied");
    TInspector After;
    EXPECT_TRUE(Flag(After.List));
    const TSeen S = Scrolled(After);
    EXPECT_EQ(S.Top, 1);
    EXPECT_TRUE(S.EditorVisible);
    EXPECT_EQ(S.EditorText, L"Row 2");
    EXPECT_FALSE(Flag(Before.List));
    EXPECT_EQ(Scrolled(Before).EditorText, L"EditControl");
    Disable(L"");
}
