// Internals of the stand-in VCL: its class tables (built at load on top of the run-time
// library's TPersistent), the object protocol, and the routines its units share. Host-visible
// layouts and slots live in delphi/VclControls.h.
#pragma once

#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "delphi/VclControls.h"

#include <windows.h>

#include <cstdint>

// The exported methods that are also slot or dynamic-method values: a class table holds exactly
// the address the host exports, as the host's own tables do.
extern "C" {
HOST_REGISTER void* Classes_TComponent_Create(const void* C, uint32_t A, void* Owner);
HOST_REGISTER void Classes_TComponent_Destroy(void* Self, uint32_t O);
HOST_REGISTER void* Controls_TWinControl_Create(const void* C, uint32_t A, void* Owner);
HOST_REGISTER void Controls_TWinControl_Destroy(void* Self, uint32_t O);
HOST_REGISTER void Controls_TWinControl_CreateParams(void* Self, vcl::TCreateParams* P);
HOST_REGISTER void Controls_TWinControl_DefaultHandler(void* Self, vclforms::TMessage* M);
HOST_REGISTER void* Forms_TCustomForm_Create(const void* C, uint32_t A, void* Owner);
HOST_REGISTER void Forms_TCustomForm_Destroy(void* Self, uint32_t O);
HOST_REGISTER void Forms_TCustomForm_CreateParams(void* Self, vcl::TCreateParams* P);
HOST_REGISTER void Forms_TCustomForm_WMSettingChange(void* Self, vclforms::TMessage* M);
HOST_REGISTER void* Extctrls_TPanel_Create(const void* C, uint32_t A, void* Owner);
HOST_REGISTER void* Stdctrls_TButton_Create(const void* C, uint32_t A, void* Owner);
HOST_REGISTER void* Stdctrls_TCustomListBox_Create(const void* C, uint32_t A, void* Owner);
HOST_REGISTER void* Stdctrls_TEdit_Create(const void* C, uint32_t A, void* Owner);
HOST_REGISTER void* Stdctrls_TStaticText_Create(const void* C, uint32_t A, void* Owner);
HOST_REGISTER void* Stdctrls_TLabel_Create(const void* C, uint32_t A, void* Owner);
HOST_REGISTER void* Stdctrls_TCustomLabel_Create(const void* C, uint32_t A, void* Owner);
HOST_REGISTER void Graphics_TBitmap_Destroy(void* Self, uint32_t O);
HOST_REGISTER void Graphics_TBitmap_Assign(void* Self, void* Source);
HOST_REGISTER void* Graphics_TBitmap_Create(const void* C, uint32_t A);
HOST_REGISTER void Graphics_TBitmap_SetWidth(void* Self, int W);
HOST_REGISTER void Graphics_TBitmap_SetHeight(void* Self, int H);
HOST_REGISTER void* Graphics_TBitmap_GetCanvas(void* Self);
HOST_REGISTER HBITMAP Graphics_TBitmap_GetHandle(void* Self);
HOST_REGISTER void Graphics_TBitmap_SetHandle(void* Self, HBITMAP Value);
HOST_REGISTER HDC Graphics_TCanvas_GetHandle(void* Self);
HOST_REGISTER void* Graphics_TCanvas_GetBrush(void* Self);
HOST_REGISTER void Graphics_TBrush_SetColor(void* Self, int32_t C);
HOST_REGISTER void Graphics_TCanvas_FillRect(void* Self, const RECT* R);
HOST_REGISTER void Graphics_TFont_Assign(void* Self, void* Source);
HOST_REGISTER void* Actnlist_TCustomAction_Create(const void* C, uint32_t A, void* Owner);
HOST_REGISTER void Actnlist_TCustomAction_Destroy(void* Self, uint32_t O);
HOST_REGISTER bool Actnlist_TCustomAction_Execute(void* Self);
HOST_REGISTER void* Menus_TMenuItem_Create(const void* C, uint32_t A, void* Owner);
HOST_REGISTER void Menus_TMenuItem_Destroy(void* Self, uint32_t O);
HOST_REGISTER void Menus_TMenuItem_Click(void* Self);
HOST_REGISTER void Menus_TMenuItem_SetEnabled(void* Self, bool Value);
HOST_REGISTER void* Menus_TMenu_Create(const void* C, uint32_t A, void* Owner);
HOST_REGISTER void Menus_TMenu_Destroy(void* Self, uint32_t O);
HOST_REGISTER bool Menus_TMenu_IsShortCut(void* Self, vclforms::TMessage* Message);
HOST_REGISTER HMENU Menus_TMenu_GetHandle(void* Self);
}

namespace vclsi {

// Class tables of the module, made by BuildClasses at process attach (parents first).
struct TClasses {
    TDerivedClass *Component, *Control, *WinControl, *GraphicControl, *CustomForm, *Form, *Application,
        *Screen, *Panel, *Button, *Label, *CustomListBox, *ListBox, *Edit, *CustomLabel, *GraphicsObject, *Brush, *Pen,
        *Font, *Canvas, *Graphic, *Bitmap, *MenuItem, *Menu, *MainMenu, *BasicAction, *ContainedAction,
        *CustomAction, *Action, *BitBtn, *OutOfResources, *ToolBar, *Scroller, *CustomImageList, *ImageList, *StaticText;
};
extern TClasses Cls;

// Every class table lives in static data of the module, so that its class reference can be
// exported ("@Unit@Class@" is the reference itself: VclBlock_<Name> + 88, VclVmt_<Name>).
#define VCL_CLASS_LIST(X)                                                                                        \
    X(TComponent) X(TControl) X(TWinControl) X(TGraphicControl) X(TCustomForm) X(TForm) X(TApplication) X(TScreen) \
    X(TPanel) X(TButton) X(TCustomLabel) X(TLabel) X(TCustomListBox) X(TListBox) X(TEdit) X(TGraphicsObject) X(TBrush) X(TPen)     \
    X(TFont) X(TCanvas) X(TGraphic) X(TBitmap) X(TMenuItem) X(TMenu) X(TMainMenu) X(TBasicAction)                 \
    X(TContainedAction) X(TCustomAction) X(TAction) X(EOutOfResources) X(TToolBar) X(TScroller)             \
    X(TCustomImageList) X(TImageList) X(TStaticText)
constexpr size_t kClassBlockBytes = 512;
#define VCL_DECLARE_BLOCK(Name) extern "C" uint8_t VclBlock_##Name[kClassBlockBytes];
VCL_CLASS_LIST(VCL_DECLARE_BLOCK)
#undef VCL_DECLARE_BLOCK
// TBitBtn's block is defined in Buttons.S with its type-info slot already set, so that the class's
// published records are reachable in the image before the module runs (as the host's are).
extern "C" uint8_t VclBlock_TBitBtn[kClassBlockBytes];
static_assert(kClassBlockBytes == 512, "Buttons.S reserves 512 bytes for TBitBtn's block");

// A class of Name under Parent in Storage, with the instance size Size and Slots own virtual slots
// in all (0: the parent's).
TDerivedClass* MakeClass(uint8_t* Storage, const void* Parent, const char* Name, size_t Size, int Slots = 0);
#define VCL_MAKE(Name, Parent, Size, ...) MakeClass(VclBlock_##Name, Parent, #Name, Size, ##__VA_ARGS__)

void BuildClasses();
void BuildControlClasses();  // Controls.cpp
void BuildFormClasses();     // Forms.cpp
void BuildStdCtrlClasses();  // StdCtrls.cpp
void BuildGraphicsClasses(); // Graphics.cpp
void BuildMenuClasses();     // Menus.cpp
void BuildActionClasses();   // ActnList.cpp
void BuildToolBarClass();     // ToolBar.cpp
void BuildScrollerClass();    // Tabs.cpp
void BuildImageListClasses(); // ImgList.cpp
void BuildDialogControlClasses(); // DialogControls.cpp

// Layout (Layout.cpp): Align with margins and anchors of a windowed control's children, applied on
// WM_SIZE; a control's anchor rule kept when its bounds are set from outside the layout.
void AlignControls(void* Parent);
void UpdateAnchorRule(void* Control);
HOST_REGISTER void TWinControl_WMSize(void* Self, vclforms::TMessage* M);
// Tests: called once a modal form is shown (DialogControls.cpp).
extern void (*ModalShown)(void* Form, HWND Wnd);

inline const void* ClassOf(const void* Obj) { return *static_cast<const void* const*>(Obj); }
inline void* Slot(const void* ClassRef, int Offset)
{
    return *reinterpret_cast<void* const*>(static_cast<const uint8_t*>(ClassRef) + Offset);
}
inline void* Virtual(const void* Obj, int Offset) { return Slot(ClassOf(Obj), Offset); }
inline void* VSlot(const void* Obj, int Index) { return Virtual(Obj, 4 * Index); }
inline bool Is(const void* Obj, const TDerivedClass* C) { return Obj && ClassView::Of(Obj).InheritsFrom(C->Ref()); }

// The constructor protocol (DL = Alloc): NewInstance before the body, AfterConstruction after it;
// the destructor's (DL = Outermost): BeforeDestruction before, FreeInstance after.
// The run-time library's steps, as compiled host constructors and destructors call them.
inline void* BeginCreate(const void* ClassOrSelf, uint32_t Alloc) { return Rtl_ClassCreate(ClassOrSelf, Alloc); }
inline void EndCreate(void* Self, uint32_t Alloc)
{
    if (Alloc & 0xFF) Rtl_AfterConstruction(Self);
}
inline void BeginDestroy(void* Self, uint32_t Outermost) { Rtl_BeforeDestruction(Self, Outermost); }
inline void EndDestroy(void* Self, uint32_t Outermost)
{
    if (Outermost & 0xFF) Rtl_ClassDestroy(Self);
}
// Creates an instance of Class through its virtual constructor TComponent.Create(Owner).
void* CreateComponent(const void* Class, void* Owner);
inline void Free(void* Obj) { Rtl_TObject_Free(Obj); }

// TList helpers over the run-time library's TList (nil list: empty).
void* NewList();
int ListCount(const void* List);
void* ListItem(const void* List, int Index);

// The main-window hooks and the application window (Forms.cpp).
bool OfferToHooks(vclforms::TMessage& M);

// Constructors and destructors the units share (register convention).
HOST_REGISTER void* TComponent_Create(const void* ClassOrSelf, uint32_t Alloc, void* Owner);
HOST_REGISTER void TComponent_Destroy(void* Self, uint32_t Outermost);
HOST_REGISTER void* TControl_Create(const void* ClassOrSelf, uint32_t Alloc, void* Owner);
HOST_REGISTER void TControl_Destroy(void* Self, uint32_t Outermost);
HOST_REGISTER void* TWinControl_Create(const void* ClassOrSelf, uint32_t Alloc, void* Owner);
HOST_REGISTER void TWinControl_Destroy(void* Self, uint32_t Outermost);
HOST_REGISTER void TWinControl_CreateParams(void* Self, vcl::TCreateParams* Params);
HOST_REGISTER void TWinControl_DefaultHandler(void* Self, vclforms::TMessage* Message);
HOST_REGISTER HWND TWinControl_GetHandle(void* Self);
HOST_REGISTER void TControl_SetParent(void* Self, void* Parent);
HOST_REGISTER void TControl_SetText(void* Self, const wchar_t* Value);
// Loads a system window class into Params (the host's CreateSubClass).
void CreateSubClass(vcl::TCreateParams* Params, const wchar_t* SystemClass);
// The form a control sits on (itself for a form), or nil.
void* ParentForm(void* Control);
// Sets Showing (0x1EA) of a windowed control and its windowed children from their windows.
void RefreshShowing(void* Self);
// Paints the graphic children of a windowed control into DC.
void PaintControls(void* Self, HDC DC);
// Menus: a key message checked against the shortcuts of the form's main menu (Menus.cpp); a
// menu command (WM_COMMAND from a menu) clicks its item.
bool IsMenuShortCut(void* Form, vclforms::TMessage* KeyMessage);
bool DispatchMenuCommand(void* Form, uint16_t Command);
// Actions (ActnList.cpp): Execute through the action's class table; the items linked to it.
bool ExecuteAction(void* Action);
void LinkClient(void* Action, void* MenuItem, bool Linked);
// Graphics: a canvas over a caller's DC (Graphics.cpp).
void* NewCanvas();
void* NewFont();
HGDIOBJ FontHandle(void* Font);
COLORREF ColorToRGB(int32_t Color);

// Calls SetBounds through the class table (AHeight is the stack parameter).
void SetBounds(void* Self, int L, int T, int W, int H);

} // namespace vclsi

// A register-convention routine (HOST_REGISTER, at most three parameters) as a slot value.
#define RTL_ENTRY(F) reinterpret_cast<void*>(&F)
