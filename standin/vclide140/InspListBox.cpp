// vclide140.bpl's object inspector list box, TInspListBox (a TCustomListBox of vcl140 with an
// in-place editor, a TEdit child named "EditControl"), as the host has it before patching:
//  - its WM_LBUTTONDOWN handler hit-tests the row: a click in the expand area (the first
//    kExpandWidth pixels) toggles the row and skips the inherited handling; any other click brings
//    a partly visible row into view, selects the row (SelectItem places the editor) and then calls
//    TCustomListBox's handler directly, whose default LISTBOX handling takes the focus and selects
//    the item now under the mouse (after the scroll: the next row);
//  - AfterReset hides the editor, and the next SelectItem then leaves it hidden;
//  - BeforeVScroll (InspListBox.S) tests a flag that the constructor leaves false, so the editor
//    shows "EditControl" instead of the row's value after a scroll.
#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/InspListBox.h"
#include "delphi/RtlImports.h"
#include "delphi/VclControls.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

using vclforms::TMessage;

STANDIN_COUNTER(InspExpands)

namespace {

#pragma GCC diagnostic ignored "-Winvalid-offsetof"
struct TInspListBoxRec : vcl::TCustomListBoxRec {
    void* Editor;       // 0x210 TEdit, the in-place editor
    bool InplaceFlag;   // 0x214 tested by BeforeVScroll; never set by the host
    bool Resetting;     // 0x215 set by AfterReset, cleared (without an editor) by SelectItem
    uint8_t Reserved0[2];
    uint32_t Reserved[2];
};
static_assert(offsetof(TInspListBoxRec, Editor) == 0x210 && offsetof(TInspListBoxRec, InplaceFlag) == 0x214);
static_assert(sizeof(TInspListBoxRec) == 0x220);

constexpr int kExpandWidth = 12; // the expand button's column
constexpr int kNameWidth = 60;   // the property names' column; the editor covers the rest

TInspListBoxRec* Insp(void* P) { return static_cast<TInspListBoxRec*>(P); }

// The class block, in static data so the class reference can be exported. The instance size is
// there before the module runs (the host's class tables are static data), for readers of the image.
struct alignas(16) TClassBlock {
    uint8_t Head[vmt::HeaderSize + vmt::InstanceSize];
    int32_t InstanceSize;
    uint8_t Rest[512 - vmt::HeaderSize - vmt::InstanceSize - 4];
};
static_assert(offsetof(TClassBlock, InstanceSize) == 36);

TDerivedClass* InspClass = nullptr;
void* InheritedCreate = nullptr;
void* ListBoxMouseDown = nullptr; // TCustomListBox's WM_LBUTTONDOWN handler

HMODULE Vcl() { return GetModuleHandleW(L"vcl140.bpl"); }
const void* VclClass(const char* Name) { return reinterpret_cast<const void*>(GetProcAddress(Vcl(), Name)); }

HWND Handle(void* Control) { return Controls_TWinControl_GetHandle(Control); }

void SetText(void* Control, const wchar_t* Text)
{
    wchar_t* S = nullptr;
    Rtl_UStrFromPWCharLen(&S, Text, int(wcslen(Text)));
    Controls_TControl_SetText(Control, S);
    Rtl_UStrClr(&S);
}

std::wstring ItemText(void* Self, int Index)
{
    HWND H = Handle(Self);
    LRESULT N = SendMessageW(H, LB_GETTEXTLEN, WPARAM(Index), 0);
    if (N < 0) return {};
    std::wstring T(size_t(N) + 1, L'\0');
    N = SendMessageW(H, LB_GETTEXT, WPARAM(Index), reinterpret_cast<LPARAM>(T.data()));
    T.resize(N < 0 ? 0 : size_t(N));
    return T;
}

void SetBounds(void* Control, int L, int T, int W, int H)
{
    HostCall<void(void*, int, int, int, int)>(ClassView::Of(Control).VirtualMethod(vcl::slot::SetBounds), Control, L,
                                              T, W, H);
}

} // namespace

extern "C" {

// Called from BeforeVScroll.
HOST_REGISTER void InspShowEditorName(void* Editor) { SetText(Editor, L"EditControl"); }
HOST_REGISTER void InspRefreshEditor(void* Self)
{
    int I = Stdctrls_TCustomListBox_GetItemIndex(Self);
    SetText(Insp(Self)->Editor, I >= 0 ? ItemText(Self, I).c_str() : L"");
}

HOST_REGISTER void Ideinsplistbox_TInspListBox_BeforeVScroll(void* Self);

// ShowControls: the editor over the selected row's value column, holding the row's value.
__attribute__((noipa)) HOST_REGISTER void Ideinsplistbox_TInspListBox_ShowControls(void* Self)
{
    auto* L = Insp(Self);
    int I = Stdctrls_TCustomListBox_GetItemIndex(Self);
    if (I < 0) {
        Controls_TControl_SetVisible(L->Editor, false);
        return;
    }
    RECT R{};
    SendMessageW(Handle(Self), LB_GETITEMRECT, WPARAM(I), reinterpret_cast<LPARAM>(&R));
    SetBounds(L->Editor, R.left + kNameWidth, R.top, R.right - R.left - kNameWidth, R.bottom - R.top);
    InspRefreshEditor(Self);
    Controls_TControl_SetVisible(L->Editor, true);
}

// EditFocus: the editor shown on the selected row and focused.
__attribute__((noipa)) HOST_REGISTER void Ideinsplistbox_TInspListBox_EditFocus(void* Self)
{
    Ideinsplistbox_TInspListBox_ShowControls(Self);
    if (Insp(Self)->Editor) Controls_TWinControl_SetFocus(Insp(Self)->Editor);
}

__attribute__((noipa)) HOST_REGISTER void Ideinsplistbox_TInspListBox_AfterReset(void* Self)
{
    Controls_TControl_SetVisible(Insp(Self)->Editor, false);
    Insp(Self)->Resetting = true;
}

__attribute__((noipa)) HOST_REGISTER void Ideinsplistbox_TInspListBox_SelectItem(void* Self, int Index)
{
    Stdctrls_TCustomListBox_SetItemIndex(Self, Index);
    if (Insp(Self)->Resetting) {
        Insp(Self)->Resetting = false;
        return;
    }
    Ideinsplistbox_TInspListBox_ShowControls(Self);
}

// The class's WM_LBUTTONDOWN handler (its dynamic-method table holds this very address).
__attribute__((noipa)) HOST_REGISTER void Ideinsplistbox_TInspListBox_WMLButtonDown(void* Self, TMessage* M)
{
    const int X = short(LOWORD(M->LParam)), Y = short(HIWORD(M->LParam));
    if (X < kExpandWidth) {
        StandInCount(InspExpands);
        return;
    }
    HWND H = Handle(Self);
    LRESULT Hit = SendMessageW(H, LB_ITEMFROMPOINT, 0, MAKELPARAM(X, Y));
    if (HIWORD(Hit) == 0) {
        const int Row = LOWORD(Hit);
        RECT Item{}, Client{};
        SendMessageW(H, LB_GETITEMRECT, WPARAM(Row), reinterpret_cast<LPARAM>(&Item));
        GetClientRect(H, &Client);
        if (Item.bottom > Client.bottom) Stdctrls_TCustomListBox_SetTopIndex(Self, Stdctrls_TCustomListBox_GetTopIndex(Self) + 1);
        HostCall<void(void*, int)>(reinterpret_cast<void*>(&Ideinsplistbox_TInspListBox_SelectItem), Self, Row);
    }
    HostCall<void(void*, TMessage*)>(ListBoxMouseDown, Self, M);
}

} // namespace extern "C"

namespace {

// WM_VSCROLL: BeforeVScroll, then the LISTBOX scrolls.
HOST_REGISTER void InspWMVScroll(void* Self, TMessage* M)
{
    Ideinsplistbox_TInspListBox_BeforeVScroll(Self);
    HostCall<void(void*, TMessage*)>(ClassView::Of(Self).RootMethod(vmt::DefaultHandler), Self, M);
}

// constructor Create(AOwner): the list box, then its hidden editor as a child (freed with it).
HOST_REGISTER void* InspCreate(const void* ClassOrSelf, uint32_t Alloc, void* Owner)
{
    void* Self = Rtl_ClassCreate(ClassOrSelf, Alloc);
    HostCall<void*(void*, uint32_t, void*)>(InheritedCreate, Self, 0u, Owner);
    void* Editor = Stdctrls_TEdit_Create(VclClass("@Stdctrls@TEdit@"), 1, nullptr);
    Controls_TControl_SetVisible(Editor, false);
    Controls_TControl_SetParent(Editor, Self);
    Insp(Self)->Editor = Editor;
    if (Alloc & 0xFF) Rtl_AfterConstruction(Self);
    return Self;
}

} // namespace

extern "C" {
TClassBlock VclideBlock_TInspListBox = {{}, int32_t(sizeof(TInspListBoxRec)), {}};
}
asm(".globl _VclideVmt_TInspListBox\n.set _VclideVmt_TInspListBox, _VclideBlock_TInspListBox+88\n");

namespace {
void BuildInspClass()
{
    const void* Parent = VclClass("@Stdctrls@TCustomListBox@");
    if (!Parent || TDerivedClass::BlockSize(Parent, 0) > sizeof(TClassBlock)) return;
    ListBoxMouseDown = ClassView(Parent).DynamicMethod(WM_LBUTTONDOWN);
    InspClass = new TDerivedClass(&VclideBlock_TInspListBox, sizeof(TClassBlock), Parent, "TInspListBox",
                                  sizeof(TInspListBoxRec) - size_t(ClassView(Parent).InstanceSize()), 0);
    InheritedCreate = InspClass->OverrideVirtual(vcl::slot::Create, reinterpret_cast<void*>(&InspCreate));
    InspClass->OverrideDynamic(WM_LBUTTONDOWN, reinterpret_cast<void*>(&Ideinsplistbox_TInspListBox_WMLButtonDown));
    InspClass->OverrideDynamic(WM_VSCROLL, reinterpret_cast<void*>(&InspWMVScroll));
}
} // namespace

// Observation: a list box's editor, and the flag BeforeVScroll tests.
extern "C" __declspec(dllexport) void* StandInInspEditor(void* List) { return Insp(List)->Editor; }
extern "C" __declspec(dllexport) bool StandInInspFlag(void* List) { return Insp(List)->InplaceFlag; }

BOOL WINAPI DllMain(HINSTANCE, DWORD Reason, LPVOID)
{
    if (Reason == DLL_PROCESS_ATTACH) BuildInspClass();
    return TRUE;
}
