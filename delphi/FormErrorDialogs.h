// delphicoreide140.bpl's form load error dialogs: the recover-inheritance dialog
// (TRecoverFormInheritence, unit Firecov) and the read-error dialog (TReadErrorDlg, unit Formread),
// their export names and the field layout of their controls, fixed once here for the plug-in and
// the stand-in alike. The host gives only the instance sizes (940 and 932); which control sits in
// which field, and the roles below, are this header's choice.
#pragma once

#include "delphi/IdeForms.h"
#include "delphi/VclControls.h"

#include <cstddef>
#include <cstdint>

namespace formdlgs {
using ideforms::kDelphiCore;
using ideforms::kVcl;
constexpr const char* kRecoverClass = "@Firecov@TRecoverFormInheritence@";
constexpr const char* kReadErrorClass = "@Formread@TReadErrorDlg@";
// procedure Setup(const A, B, C, D: string; E: Boolean): EAX dialog, EDX A, ECX B, then C, D, E
// pushed in that order (E at [esp+4]); ret 12.
constexpr const char* kRecoverSetup =
    "@Firecov@TRecoverFormInheritence@Setup$qqrx20System@UnicodeStringx20System@UnicodeString"
    "x20System@UnicodeStringx20System@UnicodeStringo";
// function FormReadError(const Msg, Name: string): Integer (the modal result).
constexpr const char* kFormReadError = "@Formread@FormReadError$qqrx20System@UnicodeStringx20System@UnicodeString";
} // namespace formdlgs

namespace vcl {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#pragma pack(push, 4)

// TRecoverFormInheritence (a TForm). Message holds the template with three %s (the form, its
// missing ancestor, the replacement); List the names of D; ListButton acts on the list (enabled
// only with names); Choice is the list of what to do, whose item index Setup sets to 1; Optional
// is shown only when the ancestor may not be kept; Bevel is the line above the buttons.
struct TRecoverFormInheritenceRec : TCustomFormRec {
    void* Message;         // 0x23C TStaticText
    void* List;            // 0x240 TListBox
    void* ListButton;      // 0x244 TButton (the second control)
    void* Choice;          // 0x248 TListBox (the third control)
    void* Optional;        // 0x24C TButton
    void* Bevel;           // 0x250 TPanel (the fourth control)
    void* OkButton;        // 0x254 TButton: the bottom-right control
    void* CancelButton;    // 0x258 TButton: the control beside it
    uint8_t Reserved[940 - 0x25C];
};
static_assert(offsetof(TRecoverFormInheritenceRec, Message) == sizeof(TCustomFormRec));
static_assert(offsetof(TRecoverFormInheritenceRec, CancelButton) == 0x258);
static_assert(sizeof(TRecoverFormInheritenceRec) == 940);

// TReadErrorDlg (a TForm). Content is the panel the message sits on; Message holds the template
// with one %s; Buttons are the three answers, left to right.
struct TReadErrorDlgRec : TCustomFormRec {
    void* Content;         // 0x23C TPanel
    void* Message;         // 0x240 TStaticText (on Content)
    void* Buttons[3];      // 0x244 TButton
    uint8_t Reserved[932 - 0x250];
};
static_assert(offsetof(TReadErrorDlgRec, Content) == sizeof(TCustomFormRec));
static_assert(offsetof(TReadErrorDlgRec, Buttons) == 0x244);
static_assert(sizeof(TReadErrorDlgRec) == 932);

#pragma pack(pop)
#pragma GCC diagnostic pop
} // namespace vcl

// vcl140's setters the dialog code calls (vcl140.imports.def), in the register convention.
extern "C" {
HOST_REGISTER void Forms_TCustomForm_SetBorderStyle(void* Self, uint8_t Value);
HOST_REGISTER void Forms_TCustomForm_SetBorderIcons(void* Self, uint8_t Value);
HOST_REGISTER void Forms_TCustomForm_SetClientWidth(void* Self, int Value);
HOST_REGISTER void Forms_TCustomForm_SetClientHeight(void* Self, int Value);
HOST_REGISTER int Forms_TCustomForm_ShowModal(void* Self);
HOST_REGISTER void Controls_TControl_SetEnabled(void* Self, bool Value);
HOST_REGISTER void Controls_TControl_SetColor(void* Self, int32_t Value);
HOST_REGISTER void Controls_TControl_SetLeft(void* Self, int Value);
HOST_REGISTER void Controls_TControl_SetTop(void* Self, int Value);
HOST_REGISTER void Controls_TControl_SetWidth(void* Self, int Value);
HOST_REGISTER void Controls_TControl_SetHeight(void* Self, int Value);
HOST_REGISTER void Controls_TControl_SetAnchors(void* Self, uint8_t Value);
HOST_REGISTER void Controls_TControl_SetAlign(void* Self, uint8_t Value);
HOST_REGISTER void Controls_TControl_SetAlignWithMargins(void* Self, bool Value);
HOST_REGISTER void Controls_TControl_GetText(void* Self, wchar_t** Result);
// The control's margins: what TMargins.SetBounds(ALeft, ATop, ARight, ABottom) takes.
HOST_REGISTER void* Controls_TControl_GetMargins(void* Self);
__attribute__((regparm(3), stdcall)) void Controls_TMargins_SetBounds(void* Margins, int L, int T, int B, int R)
    __asm__("_Controls_TMargins_SetBounds");
HOST_REGISTER void* Extctrls_TPanel_Create(const void* Class, uint32_t Alloc, void* Owner);
HOST_REGISTER void Extctrls_TCustomPanel_SetBevelInner(void* Self, uint8_t Value);
HOST_REGISTER void Extctrls_TCustomPanel_SetBevelOuter(void* Self, uint8_t Value);
HOST_REGISTER void Extctrls_TCustomPanel_SetParentBackground(void* Self, bool Value);
// Items.CommaText := Value (the stand-in's one entry for a list box's TStrings.SetCommaText).
HOST_REGISTER void Stdctrls_TCustomListBox_SetCommaText(void* Self, const wchar_t* Value);
}

extern "C" {
HOST_REGISTER void* Forms_TCustomForm_Create(const void* Class, uint32_t Alloc, void* Owner);
HOST_REGISTER void* Stdctrls_TButton_Create(const void* Class, uint32_t Alloc, void* Owner);
HOST_REGISTER void Stdctrls_TButton_SetModalResult(void* Self, int Value);
HOST_REGISTER void* Stdctrls_TStaticText_Create(const void* Class, uint32_t Alloc, void* Owner);
HOST_REGISTER void* Stdctrls_TCustomListBox_Create(const void* Class, uint32_t Alloc, void* Owner);
// SetBounds(ALeft, ATop, AWidth, AHeight): AWidth and AHeight on the stack.
// (Imports with stack parameters carry no stdcall decoration.)
__attribute__((regparm(3), stdcall)) void Controls_TControl_SetBounds(void* Self, int L, int T, int H, int W)
    __asm__("_Controls_TControl_SetBounds");
}
