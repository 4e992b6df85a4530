// The stand-in VCL's standard controls: TPanel, TButton (a BUTTON window), TLabel (a graphic
// control its parent paints), TCustomListBox / TListBox (a LISTBOX window) and TEdit (an EDIT
// window). The system classes are superclassed as the host does: a window class named after the
// VCL class, with the system class's procedure as the control's DefWndProc.
#include "Vcl.h"

#include "standin/kit/HostRaise.h"
#include "standin/kit/StandIn.h"

using namespace vcl;
using vclforms::TMessage;

// Builds the class tables of the panel, button, label, list box and edit controls and supplies the
// methods those tables point to. BuildStdCtrlClasses makes each class under its parent's table, so
// the parents must exist first; virtual calls and messages then reach the handlers through the
// tables. Button, list box and edit wrap a system window class, while a label has no window and
// draws into the DC its canvas holds. A list box keeps its items in its window, and ItemIndex
// carries the selection until that window exists.
STANDIN_COUNTER(ButtonClicks)
STANDIN_COUNTER(ListBoxMouseDowns)

namespace vclsi {
namespace {

TWinControlRec* Ctl(void* P) { return static_cast<TWinControlRec*>(P); }

// Passes a message on through the object's own class table. vmt::DefaultHandler is a byte offset
// from the class reference, so this uses Virtual; VSlot takes a slot index and multiplies it by 4.
void Inherited(void* Self, TMessage* M)
{
    HostCall<void(void*, TMessage*)>(Virtual(Self, vmt::DefaultHandler), Self, M);
}

// ---- TPanel --------------------------------------------------------------------------------------

HOST_REGISTER void TPanel_CreateParams(void* Self, TCreateParams* P)
{
    TWinControl_CreateParams(Self, P);
    P->Style |= WS_CLIPCHILDREN;
    P->ExStyle |= WS_EX_CONTROLPARENT;
}

// The caption, centred, over the panel's face.
HOST_REGISTER void TPanel_WMPaint(void* Self, TMessage* M)
{
    auto* C = Ctl(Self);
    PAINTSTRUCT PS{};
    HDC DC = M->WParam ? reinterpret_cast<HDC>(M->WParam) : BeginPaint(C->Handle, &PS);
    auto* Pn = static_cast<TCustomPanelRec*>(Self);
    RECT R{0, 0, C->Width, C->Height};
    HBRUSH Face = CreateSolidBrush(ColorToRGB(C->Color));
    FillRect(DC, &R, Face);
    DeleteObject(Face);
    const UINT Edge = (Pn->BevelOuter == bvRaised ? BDR_RAISEDOUTER : Pn->BevelOuter == bvLowered ? BDR_SUNKENOUTER : 0) |
                      (Pn->BevelInner == bvRaised ? BDR_RAISEDINNER : Pn->BevelInner == bvLowered ? BDR_SUNKENINNER : 0);
    if (Edge) DrawEdge(DC, &R, Edge, BF_RECT);
    if (C->Caption) {
        SetBkMode(DC, TRANSPARENT);
        DrawTextW(DC, C->Caption, -1, &R, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    PaintControls(Self, DC);
    if (!M->WParam) EndPaint(C->Handle, &PS);
}

// ---- TButton -------------------------------------------------------------------------------------

HOST_REGISTER void TButton_CreateParams(void* Self, TCreateParams* P)
{
    // The inherited parameters are filled in first, then the system class is loaded, and the style
    // bits are added with OR so that those already set survive.
    TWinControl_CreateParams(Self, P);
    CreateSubClass(P, L"BUTTON");
    P->Style |= BS_PUSHBUTTON | WS_TABSTOP;
}

// Click: the OnClick event, then the button's modal result becomes its form's.
void ButtonClick(void* Self)
{
    StandInCount(ButtonClicks);
    auto* B = static_cast<TButtonRec*>(Self);
    if (B->OnClick.Code) HostCall<void(void*, void*)>(B->OnClick.Code, B->OnClick.Data, Self);
    // Read after OnClick has run, so a handler can still change the result for this click. Zero
    // means the button has none and leaves the form's value alone.
    if (B->ModalResult)
        if (auto* Form = static_cast<TCustomFormRec*>(ParentForm(Self))) Form->ModalResult = B->ModalResult;
}

HOST_REGISTER void TButton_CNCommand(void* Self, TMessage* M)
{
    // The high word of WParam is the notification code; other button notifications, such as focus
    // changes, are ignored here.
    if (HIWORD(M->WParam) == BN_CLICKED) ButtonClick(Self);
}

// ---- TLabel --------------------------------------------------------------------------------------

TCustomLabelRec* Lbl(void* P) { return static_cast<TCustomLabelRec*>(P); }
// Alignment 1 is right and 2 is centre; 0 and any other value fall back to left.
UINT AlignFlags(const TCustomLabelRec* L)
{
    return L->Alignment == 1 ? DT_RIGHT : L->Alignment == 2 ? DT_CENTER : DT_LEFT;
}

// The caption in the label's font and alignment; the background in the label's colour unless
// transparent.
HOST_REGISTER void TCustomLabel_Paint(void* Self)
{
    auto* L = Lbl(Self);
    auto* Canvas = static_cast<TCanvasRec*>(L->Canvas);
    // The label can draw only while its canvas has a DC; at other times the call does nothing.
    if (!Canvas || !Canvas->Handle) return;
    HDC DC = Canvas->Handle;
    RECT R{0, 0, L->Width, L->Height};
    if (!L->Transparent) {
        HBRUSH B = CreateSolidBrush(ColorToRGB(L->Color));
        FillRect(DC, &R, B);
        DeleteObject(B);
    }
    if (!L->Caption) return;
    HGDIOBJ Old = SelectObject(DC, FontHandle(L->Font));
    SetTextColor(DC, ColorToRGB(static_cast<TGraphicsObjectRec*>(L->Font)->Color));
    SetBkMode(DC, TRANSPARENT);
    DrawTextW(DC, L->Caption, -1, &R, AlignFlags(L) | DT_TOP | DT_NOPREFIX | DT_WORDBREAK);
    // The DC outlives this call, so the label's font must not stay selected in it.
    SelectObject(DC, Old);
}

// AdjustBounds: with AutoSize, the bounds are the caption's extent in the label's font (at least
// one line high); the left edge stays.
void AdjustBounds(void* Self)
{
    auto* L = Lbl(Self);
    if (!L->AutoSize) return;
    // A memory DC is enough for measuring, so the size can be computed before any window exists.
    HDC DC = CreateCompatibleDC(nullptr);
    HGDIOBJ Old = SelectObject(DC, FontHandle(L->Font));
    RECT R{0, 0, 0, 0};
    // An empty caption would measure zero high; a single space gives it the height of one line.
    const wchar_t* Text = L->Caption && *L->Caption ? L->Caption : L" ";
    // DT_CALCRECT only measures. DT_WORDBREAK is left out, so the width follows the longest line
    // of the caption rather than the label's present width.
    DrawTextW(DC, Text, -1, &R, DT_CALCRECT | DT_NOPREFIX | AlignFlags(L));
    SelectObject(DC, Old);
    DeleteDC(DC);
    // Differences are used because alignment may move the rectangle off zero: left 10 and right 70
    // give a width of 60.
    SetBounds(Self, L->Left, L->Top, R.right - R.left, R.bottom - R.top);
}

// Serves both text and font changes, since either can alter the extent. The repaint is requested
// even when AutoSize is off and the bounds stay as they were.
HOST_REGISTER void TCustomLabel_CMChanged(void* Self, TMessage*)
{
    AdjustBounds(Self);
    HostCall<void(void*)>(VSlot(Self, slot::Invalidate), Self);
}

// ---- TCustomListBox ------------------------------------------------------------------------------

HOST_REGISTER void TCustomListBox_CreateParams(void* Self, TCreateParams* P)
{
    TWinControl_CreateParams(Self, P);
    CreateSubClass(P, L"LISTBOX");
    // LBS_NOTIFY makes the window report selection changes to its parent. LBS_NOINTEGRALHEIGHT
    // keeps the exact height given instead of shrinking it to whole items.
    P->Style |= WS_VSCROLL | WS_BORDER | WS_TABSTOP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT;
}

int RaiseInMouseDowns = 0; // StandInRaiseInListBoxMouseDown: the next N mouse-downs raise

// WM_LBUTTONDOWN: the list box's own handling (the LISTBOX window selects the item under the
// mouse, takes the focus and captures the mouse), counted. A test can make it raise a host
// exception before the window sees the message.
HOST_REGISTER void TCustomListBox_WMLButtonDown(void* Self, TMessage* M)
{
    StandInCount(ListBoxMouseDowns);
    if (RaiseInMouseDowns > 0) {
        --RaiseInMouseDowns;
        StandInRaise(RtlClass::Exception(), L"list box mouse-down failed");
    }
    Inherited(Self, M);
}

// Declared early because BuildStdCtrlClasses needs its address before the definition appears.
HOST_REGISTER void TCustomListBox_CreateWnd(void* Self);

HOST_REGISTER void TEdit_CreateParams(void* Self, TCreateParams* P)
{
    TWinControl_CreateParams(Self, P);
    CreateSubClass(P, L"EDIT");
    P->Style |= WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
}

// The CreateWnd entry that TCustomListBox's override displaces, saved by BuildStdCtrlClasses. It
// must be set before the first list box window is created, as the override calls it.
void* InheritedCreateWnd = nullptr;

// The controls' constructors: the windowed control's, then the class's default size.
void* CreateSized(const void* ClassOrSelf, uint32_t Alloc, void* Owner, int W, int H)
{
    auto* C = Ctl(BeginCreate(ClassOrSelf, Alloc));
    // Alloc is passed as 0 because BeginCreate has already dealt with allocation. The caller runs
    // EndCreate itself once its own fields are set, so AfterConstruction sees a finished object.
    TWinControl_Create(C, 0, Owner);
    C->Width = W, C->Height = H;
    return C;
}

} // namespace

HOST_REGISTER void* TPanel_Create(const void* ClassOrSelf, uint32_t Alloc, void* Owner)
{
    void* C = CreateSized(ClassOrSelf, Alloc, Owner, 185, 41);
    static_cast<TCustomPanelRec*>(C)->BevelOuter = bvRaised;
    static_cast<TCustomPanelRec*>(C)->ParentBackground = true;
    EndCreate(C, Alloc);
    return C;
}
HOST_REGISTER void* TButton_Create(const void* ClassOrSelf, uint32_t Alloc, void* Owner)
{
    void* C = CreateSized(ClassOrSelf, Alloc, Owner, 75, 25);
    Ctl(C)->TabStop = true;
    EndCreate(C, Alloc);
    return C;
}
HOST_REGISTER void* TCustomListBox_Create(const void* ClassOrSelf, uint32_t Alloc, void* Owner)
{
    void* C = CreateSized(ClassOrSelf, Alloc, Owner, 121, 97);
    Ctl(C)->TabStop = true;
    static_cast<TCustomListBoxRec*>(C)->ItemIndex = -1;
    EndCreate(C, Alloc);
    return C;
}
HOST_REGISTER void* TEdit_Create(const void* ClassOrSelf, uint32_t Alloc, void* Owner)
{
    void* C = CreateSized(ClassOrSelf, Alloc, Owner, 121, 21);
    Ctl(C)->TabStop = true;
    EndCreate(C, Alloc);
    return C;
}
HOST_REGISTER void* TCustomLabel_Create(const void* ClassOrSelf, uint32_t Alloc, void* Owner)
{
    auto* C = Lbl(BeginCreate(ClassOrSelf, Alloc));
    TControl_Create(C, 0, Owner);
    C->Width = 65, C->Height = 17;
    C->AutoSize = true;
    EndCreate(C, Alloc);
    return C;
}

extern "C" const uint8_t VclTypeInfo_TButton[], VclTypeInfo_TBitBtn[];

namespace {
// The class reference lies HeaderSize bytes into the block, and vmt offsets count from there,
// hence the two additions.
void SetTypeInfo(uint8_t* Block, const void* TypeInfo)
{
    *reinterpret_cast<const void**>(Block + vmt::HeaderSize + vmt::TypeInfo) = TypeInfo;
}
} // namespace

void BuildStdCtrlClasses()
{
    TDerivedClass* C = Cls.Panel = VCL_MAKE(TPanel, Cls.WinControl->Ref(), sizeof(TCustomPanelRec));
    C->OverrideVirtual(slot::Create, RTL_ENTRY(Extctrls_TPanel_Create));
    C->OverrideVirtual(slot::CreateParams, RTL_ENTRY(TPanel_CreateParams));
    C->OverrideDynamic(WM_PAINT, RTL_ENTRY(TPanel_WMPaint));

    C = Cls.Button = VCL_MAKE(TButton, Cls.WinControl->Ref(), sizeof(TButtonRec));
    C->OverrideVirtual(slot::Create, RTL_ENTRY(Stdctrls_TButton_Create));
    C->OverrideVirtual(slot::CreateParams, RTL_ENTRY(TButton_CreateParams));
    C->OverrideDynamic(int16_t(CN_COMMAND), RTL_ENTRY(TButton_CNCommand));
    // TBitBtn (Buttons): a button with its own published records (Buttons.S).
    Cls.BitBtn = VCL_MAKE(TBitBtn, Cls.Button->Ref(), sizeof(TButtonRec));
    SetTypeInfo(VclBlock_TButton, &VclTypeInfo_TButton);
    SetTypeInfo(VclBlock_TBitBtn, &VclTypeInfo_TBitBtn);

    C = Cls.CustomLabel = VCL_MAKE(TCustomLabel, Cls.GraphicControl->Ref(), sizeof(TCustomLabelRec));
    C->OverrideVirtual(slot::Create, RTL_ENTRY(Stdctrls_TCustomLabel_Create));
    C->OverrideVirtual(slot::Paint, RTL_ENTRY(TCustomLabel_Paint));
    C->OverrideDynamic(int16_t(CM_TEXTCHANGED), RTL_ENTRY(TCustomLabel_CMChanged));
    C->OverrideDynamic(int16_t(CM_FONTCHANGED), RTL_ENTRY(TCustomLabel_CMChanged));
    Cls.Label = VCL_MAKE(TLabel, Cls.CustomLabel->Ref(), sizeof(TCustomLabelRec));

    C = Cls.CustomListBox = VCL_MAKE(TCustomListBox, Cls.WinControl->Ref(), sizeof(TCustomListBoxRec));
    C->OverrideVirtual(slot::Create, RTL_ENTRY(Stdctrls_TCustomListBox_Create));
    C->OverrideVirtual(slot::CreateParams, RTL_ENTRY(TCustomListBox_CreateParams));
    InheritedCreateWnd = C->OverrideVirtual(slot::CreateWnd, RTL_ENTRY(TCustomListBox_CreateWnd));
    C->OverrideDynamic(WM_LBUTTONDOWN, RTL_ENTRY(TCustomListBox_WMLButtonDown));
    Cls.ListBox = VCL_MAKE(TListBox, Cls.CustomListBox->Ref(), sizeof(TCustomListBoxRec));

    Cls.Edit = VCL_MAKE(TEdit, Cls.WinControl->Ref(), sizeof(TWinControlRec));
    Cls.Edit->OverrideVirtual(slot::Create, RTL_ENTRY(Stdctrls_TEdit_Create));
    Cls.Edit->OverrideVirtual(slot::CreateParams, RTL_ENTRY(TEdit_CreateParams));
}

namespace {
// The selection kept before the window existed is given to the new window.
HOST_REGISTER void TCustomListBox_CreateWnd(void* Self)
{
    // The inherited step comes first because it creates the window that receives the selection.
    HostCall<void(void*)>(InheritedCreateWnd, Self);
    auto* L = static_cast<TCustomListBoxRec*>(Self);
    // An ItemIndex of -1 is passed on as well, and LB_SETCURSEL takes it as clearing the
    // selection.
    if (L->Handle) SendMessageW(L->Handle, LB_SETCURSEL, WPARAM(L->ItemIndex), 0);
}
} // namespace

} // namespace vclsi

using namespace vclsi;

// ---- Exports -------------------------------------------------------------------------------------

extern "C" {
HOST_REGISTER void* Extctrls_TPanel_Create(const void* C, uint32_t A, void* Owner) { return TPanel_Create(C, A, Owner); }
HOST_REGISTER void* Stdctrls_TButton_Create(const void* C, uint32_t A, void* Owner) { return TButton_Create(C, A, Owner); }
HOST_REGISTER void Stdctrls_TButton_Click(void* Self) { ButtonClick(Self); }
HOST_REGISTER void* Stdctrls_TCustomListBox_Create(const void* C, uint32_t A, void* Owner) { return TCustomListBox_Create(C, A, Owner); }
HOST_REGISTER void* Stdctrls_TEdit_Create(const void* C, uint32_t A, void* Owner) { return TEdit_Create(C, A, Owner); }
HOST_REGISTER void* Stdctrls_TCustomLabel_Create(const void* C, uint32_t A, void* Owner) { return TCustomLabel_Create(C, A, Owner); }
HOST_REGISTER void* Stdctrls_TLabel_Create(const void* C, uint32_t A, void* Owner) { return TCustomLabel_Create(C, A, Owner); }
HOST_REGISTER void Stdctrls_TCustomLabel_AdjustBounds(void* Self) { AdjustBounds(Self); }
HOST_REGISTER void Stdctrls_TCustomLabel_SetAutoSize(void* Self, bool Value)
{
    // Switching AutoSize on resizes the label at once; switching it off keeps the current bounds,
    // because AdjustBounds then returns early.
    Lbl(Self)->AutoSize = Value;
    AdjustBounds(Self);
}
HOST_REGISTER void Stdctrls_TCustomLabel_SetTransparent(void* Self, bool Value)
{
    Lbl(Self)->Transparent = Value;
    HostCall<void(void*)>(VSlot(Self, slot::Invalidate), Self);
}
HOST_REGISTER void Stdctrls_TCustomLabel_SetAlignment(void* Self, uint8_t Value)
{
    Lbl(Self)->Alignment = Value;
    // Alignment moves the text within the bounds but does not change its extent, so a repaint is
    // enough.
    HostCall<void(void*)>(VSlot(Self, slot::Invalidate), Self);
}

// The list box's items and selection are its window's.
HOST_REGISTER void Stdctrls_TCustomListBox_AddItem(void* Self, const wchar_t* Item, void* Object)
{
    HWND H = TWinControl_GetHandle(Self);
    LRESULT I = SendMessageW(H, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Item ? Item : L""));
    if (I >= 0) SendMessageW(H, LB_SETITEMDATA, WPARAM(I), reinterpret_cast<LPARAM>(Object));
}
HOST_REGISTER int Stdctrls_TCustomListBox_GetItemIndex(void* Self)
{
    auto* L = static_cast<TCustomListBoxRec*>(Self);
    return L->Handle ? int(SendMessageW(L->Handle, LB_GETCURSEL, 0, 0)) : L->ItemIndex;
}
HOST_REGISTER void Stdctrls_TCustomListBox_SetItemIndex(void* Self, int Value)
{
    auto* L = static_cast<TCustomListBoxRec*>(Self);
    L->ItemIndex = Value;
    if (L->Handle) SendMessageW(L->Handle, LB_SETCURSEL, WPARAM(Value), 0);
}
HOST_REGISTER int Stdctrls_TCustomListBox_GetTopIndex(void* Self)
{
    return int(SendMessageW(TWinControl_GetHandle(Self), LB_GETTOPINDEX, 0, 0));
}
HOST_REGISTER void Stdctrls_TCustomListBox_SetTopIndex(void* Self, int Value)
{
    SendMessageW(TWinControl_GetHandle(Self), LB_SETTOPINDEX, WPARAM(Value), 0);
}
HOST_REGISTER int Stdctrls_TCustomListBox_GetCount(void* Self)
{
    return int(SendMessageW(TWinControl_GetHandle(Self), LB_GETCOUNT, 0, 0));
}
__declspec(dllexport) void StandInRaiseInListBoxMouseDown(int Count) { RaiseInMouseDowns = Count; }
// The button's modal result (the host's property setter).
HOST_REGISTER void Stdctrls_TButton_SetModalResult(void* Self, int Value) { static_cast<TButtonRec*>(Self)->ModalResult = Value; }
}
