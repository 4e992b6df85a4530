// vcl140.bpl's component, control, form, graphics, menu and action classes: instance layouts and
// own virtual-slot indexes, fixed once here for the plug-in and the vcl140 stand-in alike.
//
// Given by the host and kept as given: TApplication's Handle at 0x30 and Screen.ActiveForm at 0x54
// (VclForms.h), TApplication's terminate flag (byte at 164) and OnMessage event (code 264, data
// 268), the Boolean at 0x1EA of a windowed control (Showing) that the designer tests before offering
// the control as a drop parent. Everything else is chosen here; readers take offsets and slots only
// from this header.
#pragma once

#include "delphi/HostCall.h"
#include "delphi/VclForms.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace vcl {

// Single inheritance without virtual functions: GCC lays the fields out in order.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#pragma pack(push, 4)

// TComponent (Classes; parent TPersistent)
struct TComponentRec {
    const void* ClassRef;
    void* Owner;           // 0x04 TComponent
    wchar_t* Name;         // 0x08 UnicodeString
    int32_t Tag;           // 0x0C
    void* Components;      // 0x10 TList of owned components, nil when none
    uint32_t ComponentState; // 0x14 csLoading 1, csDestroying 8, csDesigning 16
    uint32_t Reserved[2];  // 0x18
};
static_assert(sizeof(TComponentRec) == 0x20);
constexpr uint32_t csDestroying = 0x08, csDesigning = 0x10;

// TControl (Controls; parent TComponent)
struct TControlRec : TComponentRec {
    void* Parent;          // 0x20 TWinControl
    int32_t Left, Top, Width, Height; // 0x24..0x30
    bool Visible;          // 0x34
    bool Enabled;          // 0x35
    uint8_t Align;         // 0x36 alNone 0 .. alClient 5
    wchar_t* Caption;      // 0x38 UnicodeString (the control's text)
    int32_t Color;         // 0x3C TColor
    TMethod WindowProc;    // 0x40 TWndMethod, set to the control's WndProc on creation
    TMethod OnClick;       // 0x48 TNotifyEvent
    void* Canvas;          // 0x50 TCanvas of a graphic control while it paints (nil otherwise)
    void* Font;            // 0x54 TFont, made with the control
    uint8_t Anchors;       // 0x58 set of TAnchorKind (akLeft 1, akTop 2, akRight 4, akBottom 8)
    bool AlignWithMargins; // 0x59 Align keeps Margins free around the control
    uint8_t Reserved0[2];
    // 0x5C Margins. The stand-in keeps them inline and TMargins.SetBounds takes their address
    // (GetMargins answers it), where the host has a TMargins object: readers go through GetMargins.
    int32_t MarginLeft, MarginTop, MarginRight, MarginBottom;
    // 0x6C The anchor rule: the distances to the parent's right and bottom client edges kept when
    // the anchors were set, which a resize of the parent preserves for an anchored edge.
    int32_t AnchorRight, AnchorBottom;
    uint32_t Reserved[3];  // 0x74
};
static_assert(sizeof(TControlRec) == 0x80);

// TWinControl (Controls; parent TControl)
struct TWinControlRec : TControlRec {
    HWND Handle;           // 0x80 made on first use of the Handle property
    void* Controls;        // 0x84 TList of child controls (windowed and graphic), nil when none
    WNDPROC DefWndProc;    // 0x88 the window class's own procedure (DefWindowProcW or a system class's)
    bool TabStop;          // 0x8C
    HWND ParentWindow;     // 0x90 owner window when the control has no parent control
    uint8_t Reserved[0x1EA - 0x94];
    bool Showing;          // 0x1EA the window is shown on the screen (it and every parent visible)
    uint8_t Reserved2[0x200 - 0x1EB];
};
static_assert(sizeof(TWinControlRec) == 0x200);

// TCustomPanel (ExtCtrls; parent TCustomControl, folded into TWinControl here)
struct TCustomPanelRec : TWinControlRec {
    uint8_t BevelInner;    // 0x200 TBevelCut: bvNone 0, bvLowered 1, bvRaised 2
    uint8_t BevelOuter;    // 0x201 (default bvRaised)
    bool ParentBackground; // 0x202 (default true: the parent's background shows through)
    uint8_t Reserved[13];
};
static_assert(sizeof(TCustomPanelRec) == 0x210);
constexpr uint8_t bvNone = 0, bvLowered = 1, bvRaised = 2;
enum : uint8_t { alNone = 0, alTop = 1, alBottom = 2, alLeft = 3, alRight = 4, alClient = 5 };
enum : uint8_t { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
// TColor values of the system colours (clSystemColor | COLOR_xxx): the window and the button face.
constexpr int32_t clWindow = int32_t(0xFF000005), clBtnFace = int32_t(0xFF00000F);

// TCustomLabel (StdCtrls; parent TGraphicControl, which adds no fields)
struct TCustomLabelRec : TControlRec {
    uint8_t Alignment;     // 0x80 taLeftJustify 0, taRightJustify 1, taCenter 2
    bool AutoSize;         // 0x81 the bounds follow the caption in the font (default true)
    bool Transparent;      // 0x82 no background painted (default false: the control's Color)
    uint8_t Reserved[13];
};
static_assert(sizeof(TCustomLabelRec) == 0x90);

// TCustomForm (Forms; parent TScrollingWinControl, folded into TWinControl here)
struct TCustomFormRec : TWinControlRec {
    uint8_t BorderStyle;   // 0x200 TFormBorderStyle
    uint8_t BorderIcons;   // 0x201 set of TBorderIcon
    uint8_t Reserved0[2];
    int32_t ModalResult;   // 0x204
    uint32_t FormState;    // 0x208 fsModal (bit 3)
    void* ActiveControl;   // 0x20C TWinControl
    void* Designer;        // 0x210 IDesignerHook
    TMethod OnClose;       // 0x214
    void* Menu;            // 0x21C TMainMenu shown in the form's window
    uint32_t Reserved[7];  // 0x220
};
static_assert(sizeof(TCustomFormRec) == 0x23C);
enum : uint8_t { bsNone = 0, bsSingle = 1, bsSizeable = 2, bsDialog = 3, bsToolWindow = 4, bsSizeToolWin = 5 };
enum : uint8_t { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8 }; // set bits
constexpr uint32_t fsModal = 0x08;
constexpr int32_t mrNone = 0, mrOk = 1, mrCancel = 2;

// TButton (StdCtrls): TWinControl + ModalResult
struct TButtonRec : TWinControlRec {
    int32_t ModalResult;   // 0x200
    uint32_t Reserved[3];
};
static_assert(sizeof(TButtonRec) == 0x210);

// TCustomListBox (StdCtrls): its items and selection live in the LISTBOX window.
struct TCustomListBoxRec : TWinControlRec {
    int32_t ItemIndex;     // 0x200 the selection kept while no window exists
    uint32_t Reserved[3];
};
static_assert(sizeof(TCustomListBoxRec) == 0x210);

// TApplication (Forms; parent TComponent)
struct TApplicationRec : TComponentRec {
    uint8_t Reserved0[vclforms::kApplicationHandleOffset - sizeof(TComponentRec)];
    HWND Handle;           // 0x30 the hidden application window
    wchar_t* Title;        // 0x34 UnicodeString
    void* MainForm;        // 0x38 TForm: the first form created after Initialize
    void* WindowHooks;     // 0x3C the main-window hooks (stand-in: its own list)
    int32_t ModalLevel;    // 0x40
    uint8_t Reserved1[164 - 0x44];
    bool Terminated;       // 0xA4 (164)
    uint8_t Reserved2[264 - 0xA5];
    TMethod OnMessage;     // 0x108 (264, 268) TMessageEvent(var Msg: TMsg; var Handled: Boolean)
    uint32_t Reserved3[2];
};
static_assert(offsetof(TApplicationRec, Handle) == vclforms::kApplicationHandleOffset);
static_assert(offsetof(TApplicationRec, Terminated) == 164);
static_assert(offsetof(TApplicationRec, OnMessage) == 264);
static_assert(sizeof(TApplicationRec) == 0x118);

// TScreen (Forms; parent TComponent)
struct TScreenRec : TComponentRec {
    void* Forms;           // 0x20 TList of every form
    int32_t Cursor;        // 0x24 TCursor (crDefault 0)
    uint8_t Reserved[vclforms::kScreenActiveFormOffset - 0x28];
    void* ActiveForm;      // 0x54
    uint32_t Reserved2[2];
};
static_assert(offsetof(TScreenRec, ActiveForm) == vclforms::kScreenActiveFormOffset);
static_assert(sizeof(TScreenRec) == 0x60);

// TGraphicsObject descendants (Graphics; parent TPersistent): TBrush, TPen, TFont.
struct TGraphicsObjectRec {
    const void* ClassRef;
    int32_t Color;         // 0x04 TColor
    HGDIOBJ Handle;        // 0x08 made on first use, dropped when a property changes
    int32_t Size;          // 0x0C TPen: width; TFont: height in pixels (negative: character height)
    uint32_t Style;        // 0x10 TFont: fsBold 1, fsItalic 2; TBrush: bsSolid 0, bsClear 1
    wchar_t* Name;         // 0x14 TFont: face name (UnicodeString)
};
static_assert(sizeof(TGraphicsObjectRec) == 0x18);

// TCanvas (Graphics; parent TPersistent)
struct TCanvasRec {
    const void* ClassRef;
    HDC Handle;            // 0x04 the device context painted into (the caller's, or the canvas's own)
    void* Brush;           // 0x08 TBrush
    void* Pen;             // 0x0C TPen
    void* Font;            // 0x10 TFont
    void* Bitmap;          // 0x14 the TBitmap whose own memory DC this is, nil for a caller's DC
    HGDIOBJ OldBitmap;     // 0x18 what the own memory DC held before the bitmap
    uint32_t Reserved;
};
static_assert(sizeof(TCanvasRec) == 0x20);

// TBitmap (Graphics; parent TGraphic, parent TPersistent)
struct TBitmapRec {
    const void* ClassRef;
    HBITMAP Handle;        // 0x04 a 32-bpp DIB section, made on first use of Handle or Canvas
    int32_t Width;         // 0x08
    int32_t Height;        // 0x0C
    void* Canvas;          // 0x10 TCanvas, made on first use
    uint32_t* Pixels;      // 0x14 dormant image (Width*Height 32-bit pixels, top-down), host memory
    uint32_t Reserved[2];
};
static_assert(sizeof(TBitmapRec) == 0x20);

// TMenuItem / TMenu (Menus; parent TComponent)
struct TMenuItemRec : TComponentRec {
    wchar_t* Caption;      // 0x20
    HMENU Handle;          // 0x24 the item's own popup menu, made when it has children
    uint16_t Command;      // 0x28 WM_COMMAND identifier
    uint16_t ShortCut;     // 0x2A TShortCut
    void* Items;           // 0x2C TList of child items
    void* Parent;          // 0x30 TMenuItem
    void* Action;          // 0x34 TBasicAction
    TMethod OnClick;       // 0x38
    bool Enabled;          // 0x40
    uint8_t Reserved0[3];
    void* Menu;            // 0x44 the TMenu whose Items tree holds the item (nil while unattached)
    uint8_t Reserved[8];
};
static_assert(sizeof(TMenuItemRec) == 0x50);
struct TMenuRec : TComponentRec {
    void* Items;           // 0x20 the root TMenuItem (its Handle is the menu's HMENU)
    void* WindowHandle;    // 0x24 TMainMenu: the form window showing it
};
static_assert(sizeof(TMenuRec) == 0x28);

// TCustomAction (ActnList; parents TContainedAction, TBasicAction, TComponent)
struct TCustomActionRec : TComponentRec {
    TMethod OnExecute;     // 0x20
    TMethod OnUpdate;      // 0x28
    bool Enabled;          // 0x30
    uint8_t Reserved0;
    uint16_t ShortCut;     // 0x32 TShortCut
    wchar_t* Caption;      // 0x34
    bool Checked;          // 0x38
    uint8_t Reserved1[3];
    void* Clients;         // 0x3C TList of the menu items linked to the action
    uint8_t Reserved[16];
};
static_assert(sizeof(TCustomActionRec) == 0x50);

// TCreateParams (Controls)
struct TCreateParams {
    const wchar_t* Caption;
    DWORD Style;
    DWORD ExStyle;
    int32_t X, Y, Width, Height;
    HWND WndParent;
    void* Param;
    WNDCLASSW WindowClass;
    wchar_t WinClassName[64];
};
static_assert(sizeof(WNDCLASSW) == 40);
static_assert(sizeof(TCreateParams) == 204);

static_assert(offsetof(TControlRec, Height) == 0x30 && offsetof(TControlRec, WindowProc) == 0x40);
static_assert(offsetof(TControlRec, MarginLeft) == 0x5C && offsetof(TControlRec, AnchorRight) == 0x6C);
static_assert(offsetof(TControlRec, Font) == 0x54 && offsetof(TCustomLabelRec, Transparent) == 0x82);
static_assert(offsetof(TWinControlRec, Handle) == 0x80 && offsetof(TWinControlRec, Showing) == 0x1EA);
static_assert(offsetof(TCustomFormRec, ModalResult) == 0x204 && offsetof(TCustomFormRec, Menu) == 0x21C);
static_assert(offsetof(TMenuItemRec, ShortCut) == 0x2A && offsetof(TMenuItemRec, Menu) == 0x44);
static_assert(offsetof(TCustomActionRec, ShortCut) == 0x32 && offsetof(TCustomActionRec, Clients) == 0x3C);
static_assert(offsetof(TCanvasRec, Handle) == 4 && offsetof(TBitmapRec, Pixels) == 0x14);
#pragma pack(pop)
#pragma GCC diagnostic pop

// Own virtual-method slots (index 0 = offset 0 of the class reference), in declaration order.
namespace slot {
// TPersistent
constexpr int AssignTo = 0, DefineProperties = 1, Assign = 2;
// TComponent
constexpr int Loaded = 3;
constexpr int Notification = 4;  // procedure Notification(AComponent; Operation: opInsert 0, opRemove 1)
constexpr int SetName = 5;       // procedure SetName(const Value: string)
constexpr int Create = 6;        // constructor Create(AOwner) (EAX class, DL alloc, ECX owner)
constexpr int ComponentCount = 7;
// TControl
constexpr int SetParent = 7;     // procedure SetParent(AParent: TWinControl)
constexpr int WndProc = 8;       // procedure WndProc(var Message: TMessage)
constexpr int SetBounds = 9;     // procedure SetBounds(ALeft, ATop, AWidth, AHeight) (AWidth, AHeight on the stack)
constexpr int Invalidate = 10;
constexpr int Update = 11;
constexpr int ControlCount = 12;
// TWinControl
constexpr int CreateParams = 12; // procedure CreateParams(var Params: TCreateParams)
constexpr int CreateWnd = 13;
constexpr int DestroyWnd = 14;
constexpr int WinControlCount = 15;
// TGraphicControl
constexpr int Paint = 12;
constexpr int GraphicControlCount = 13;
// TGraphic
constexpr int GetHeight = 3, GetWidth = 4, SetHeight = 5, SetWidth = 6;
constexpr int GraphicCount = 7;
// TBasicAction (TComponent's, then:)
constexpr int ExecuteTarget = 7, HandlesTarget = 8, UpdateTarget = 9;
constexpr int ActionExecute = 10; // function Execute: Boolean
constexpr int ActionUpdate = 11;  // function Update: Boolean
constexpr int BasicActionCount = 12;
// TMenuItem (TComponent's, then:)
constexpr int MenuItemClick = 7;  // procedure Click
constexpr int MenuItemCount = 8;
} // namespace slot

// TShortCut: the virtual key in the low byte with these modifier bits.
constexpr uint16_t scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000;

// Message numbers of the control notifications a parent reflects to its child.
constexpr UINT CN_BASE = 0xBC00;
constexpr UINT CN_COMMAND = CN_BASE + WM_COMMAND;
// Component messages a control sends itself when a property changes.
constexpr UINT CM_FONTCHANGED = 0xB011, CM_TEXTCHANGED = 0xB012;

} // namespace vcl

// vcl140's exports that the plug-in and the IDE packages import (vcl140.imports.def), in the
// register convention.
extern "C" {
HOST_REGISTER HWND Controls_TWinControl_GetHandle(void* Self);
HOST_REGISTER void Controls_TWinControl_SetFocus(void* Self);
HOST_REGISTER void Controls_TControl_SetParent(void* Self, void* Parent);
HOST_REGISTER void Controls_TControl_SetText(void* Self, const wchar_t* Value); // a host string
HOST_REGISTER void Controls_TControl_SetVisible(void* Self, bool Value);
HOST_REGISTER void* Stdctrls_TEdit_Create(const void* Class, uint32_t Alloc, void* Owner);
HOST_REGISTER int Stdctrls_TCustomListBox_GetItemIndex(void* Self);
HOST_REGISTER void Stdctrls_TCustomListBox_SetItemIndex(void* Self, int Value);
HOST_REGISTER int Stdctrls_TCustomListBox_GetTopIndex(void* Self);
HOST_REGISTER void Stdctrls_TCustomListBox_SetTopIndex(void* Self, int Value);
}
