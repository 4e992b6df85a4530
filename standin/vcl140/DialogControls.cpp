// The stand-in VCL's pieces for dialogs: TStaticText (a STATIC window showing a message), the
// property setters dialogs use (enabled, colour, bounds, a form's border style and icons, a
// panel's bevels and background), a list box's items from comma text, and a test callback that
// runs once a modal form is shown (it reads the windows and answers the dialog).
#include "Vcl.h"

#include "standin/kit/StandIn.h"

#include <string>
#include <vector>

using namespace vcl;
using vclforms::TMessage;

namespace vclsi {

void (*ModalShown)(void* Form, HWND Wnd) = nullptr;

namespace {

TWinControlRec* Ctl(void* P) { return static_cast<TWinControlRec*>(P); }

HOST_REGISTER void TStaticText_CreateParams(void* Self, TCreateParams* P)
{
    TWinControl_CreateParams(Self, P);
    CreateSubClass(P, L"STATIC");
    P->Style |= SS_LEFT | SS_NOPREFIX;
}

HOST_REGISTER void* TStaticText_Create(const void* ClassOrSelf, uint32_t Alloc, void* Owner)
{
    auto* C = Ctl(BeginCreate(ClassOrSelf, Alloc));
    TWinControl_Create(C, 0, Owner);
    C->Width = 65, C->Height = 17;
    EndCreate(C, Alloc);
    return C;
}

// TStrings.CommaText's reading: items separated by commas or blanks; an item in double quotes
// keeps its commas and blanks, "" inside it is one quote.
std::vector<std::wstring> SplitCommaText(const wchar_t* S, int Len)
{
    std::vector<std::wstring> Items;
    int I = 0;
    auto SkipBlanks = [&] { while (I < Len && S[I] <= L' ') ++I; };
    SkipBlanks();
    while (I < Len) {
        std::wstring Item;
        if (S[I] == L'"') {
            for (++I; I < Len; ++I) {
                if (S[I] != L'"') Item += S[I];
                else if (I + 1 < Len && S[I + 1] == L'"') Item += S[++I];
                else { ++I; break; }
            }
        } else {
            while (I < Len && S[I] > L' ' && S[I] != L',') Item += S[I++];
        }
        Items.push_back(Item);
        SkipBlanks();
        if (I < Len && S[I] == L',') {
            ++I;
            SkipBlanks();
            if (I == Len) Items.emplace_back(); // a trailing comma ends with an empty item
        }
    }
    return Items;
}

} // namespace

void BuildDialogControlClasses()
{
    TDerivedClass* C = Cls.StaticText = VCL_MAKE(TStaticText, Cls.WinControl->Ref(), sizeof(TWinControlRec));
    C->OverrideVirtual(slot::Create, RTL_ENTRY(Stdctrls_TStaticText_Create));
    C->OverrideVirtual(slot::CreateParams, RTL_ENTRY(TStaticText_CreateParams));
}

} // namespace vclsi

using namespace vclsi;

extern "C" {
HOST_REGISTER void* Stdctrls_TStaticText_Create(const void* C, uint32_t A, void* Owner) { return TStaticText_Create(C, A, Owner); }

HOST_REGISTER void Controls_TControl_SetEnabled(void* Self, bool Value)
{
    auto* C = Ctl(Self);
    C->Enabled = Value;
    if (Is(Self, Cls.WinControl) && C->Handle) EnableWindow(C->Handle, Value);
}
HOST_REGISTER void Controls_TControl_SetColor(void* Self, int32_t Value)
{
    Ctl(Self)->Color = Value;
    HostCall<void(void*)>(VSlot(Self, slot::Invalidate), Self);
}
HOST_REGISTER void Controls_TControl_SetLeft(void* Self, int V) { auto* C = Ctl(Self); SetBounds(Self, V, C->Top, C->Width, C->Height); }
HOST_REGISTER void Controls_TControl_SetTop(void* Self, int V) { auto* C = Ctl(Self); SetBounds(Self, C->Left, V, C->Width, C->Height); }
HOST_REGISTER void Controls_TControl_SetWidth(void* Self, int V) { auto* C = Ctl(Self); SetBounds(Self, C->Left, C->Top, V, C->Height); }
HOST_REGISTER void Controls_TControl_SetHeight(void* Self, int V) { auto* C = Ctl(Self); SetBounds(Self, C->Left, C->Top, C->Width, V); }

// A form's border style and icons: a window already made takes the new styles at once.
void ApplyFormStyles(void* Self)
{
    auto* F = static_cast<TCustomFormRec*>(Self);
    if (!F->Handle) return;
    TCreateParams P{};
    HostCall<void(void*, TCreateParams*)>(VSlot(Self, slot::CreateParams), Self, &P);
    SetWindowLongW(F->Handle, GWL_STYLE, LONG(P.Style | (GetWindowLongW(F->Handle, GWL_STYLE) & WS_VISIBLE)));
    SetWindowLongW(F->Handle, GWL_EXSTYLE, LONG(P.ExStyle));
    SetWindowPos(F->Handle, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}
HOST_REGISTER void Forms_TCustomForm_SetBorderStyle(void* Self, uint8_t Value)
{
    static_cast<TCustomFormRec*>(Self)->BorderStyle = Value;
    ApplyFormStyles(Self);
}
HOST_REGISTER void Forms_TCustomForm_SetBorderIcons(void* Self, uint8_t Value)
{
    static_cast<TCustomFormRec*>(Self)->BorderIcons = Value;
    ApplyFormStyles(Self);
}

HOST_REGISTER void Extctrls_TCustomPanel_SetBevelInner(void* Self, uint8_t V)
{
    static_cast<TCustomPanelRec*>(Self)->BevelInner = V;
    HostCall<void(void*)>(VSlot(Self, slot::Invalidate), Self);
}
HOST_REGISTER void Extctrls_TCustomPanel_SetBevelOuter(void* Self, uint8_t V)
{
    static_cast<TCustomPanelRec*>(Self)->BevelOuter = V;
    HostCall<void(void*)>(VSlot(Self, slot::Invalidate), Self);
}
HOST_REGISTER void Extctrls_TCustomPanel_SetParentBackground(void* Self, bool V)
{
    static_cast<TCustomPanelRec*>(Self)->ParentBackground = V;
    HostCall<void(void*)>(VSlot(Self, slot::Invalidate), Self);
}

// Items.CommaText := Value: the list box's items become the comma text's.
HOST_REGISTER void Stdctrls_TCustomListBox_SetCommaText(void* Self, const wchar_t* Value)
{
    HWND H = TWinControl_GetHandle(Self);
    SendMessageW(H, LB_RESETCONTENT, 0, 0);
    for (const std::wstring& Item : SplitCommaText(Value, Value ? int(reinterpret_cast<const int32_t*>(Value)[-1]) : 0))
        SendMessageW(H, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Item.c_str()));
}

// Tests: Callback runs once each modal form is shown (nil: none).
__declspec(dllexport) void StandInOnShowModal(void (*Callback)(void* Form, HWND Wnd)) { ModalShown = Callback; }
}
