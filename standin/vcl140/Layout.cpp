// The stand-in VCL's layout: Align (with margins) and anchors of the controls on a windowed
// control, applied when its client area changes (WM_SIZE) and when a control's Align, margins or
// anchors change. An anchored edge keeps its distance to the parent's client edge as it was when
// the control's bounds or anchors were last set from outside the layout.
#include "Vcl.h"

using namespace vcl;
using vclforms::TMessage;

namespace vclsi {
namespace {

TControlRec* Ctl(void* P) { return static_cast<TControlRec*>(P); }
bool Aligning = false; // the layout is moving controls: their anchor rules stay

// The client size of a windowed control: its window's, else its bounds less a form's frame.
SIZE ClientSizeOf(void* Parent)
{
    auto* W = static_cast<TWinControlRec*>(Parent);
    RECT R{0, 0, W->Width, W->Height};
    if (W->Handle) {
        GetClientRect(W->Handle, &R);
    } else if (Is(Parent, Cls.CustomForm)) {
        TCreateParams P{};
        HostCall<void(void*, TCreateParams*)>(VSlot(Parent, slot::CreateParams), Parent, &P);
        RECT Frame{0, 0, 0, 0};
        AdjustWindowRectEx(&Frame, P.Style, FALSE, P.ExStyle);
        R.right -= Frame.right - Frame.left;
        R.bottom -= Frame.bottom - Frame.top;
    }
    return {R.right - R.left, R.bottom - R.top};
}

void Place(void* Control, int L, int T, int W, int H)
{
    Aligning = true;
    SetBounds(Control, L, T, W < 0 ? 0 : W, H < 0 ? 0 : H);
    Aligning = false;
}

} // namespace

void UpdateAnchorRule(void* Control)
{
    auto* C = Ctl(Control);
    if (Aligning || !C->Parent) return;
    SIZE S = ClientSizeOf(C->Parent);
    C->AnchorRight = S.cx - (C->Left + C->Width);
    C->AnchorBottom = S.cy - (C->Top + C->Height);
}

void AlignControls(void* Parent)
{
    auto* P = static_cast<TWinControlRec*>(Parent);
    SIZE S = ClientSizeOf(Parent);
    RECT Rest{0, 0, S.cx, S.cy};
    // alTop, alBottom, alLeft, alRight take their strips in that order, alClient the rest.
    for (uint8_t Kind : {alTop, alBottom, alLeft, alRight, alClient})
        for (int I = 0; I < ListCount(P->Controls); ++I) {
            auto* C = Ctl(ListItem(P->Controls, I));
            if (C->Align != Kind) continue;
            const bool M = C->AlignWithMargins;
            const int ML = M ? C->MarginLeft : 0, MT = M ? C->MarginTop : 0, MR = M ? C->MarginRight : 0,
                      MB = M ? C->MarginBottom : 0;
            const int W = Rest.right - Rest.left - ML - MR, H = Rest.bottom - Rest.top - MT - MB;
            switch (Kind) {
            case alTop: Place(C, Rest.left + ML, Rest.top + MT, W, C->Height); Rest.top += MT + C->Height + MB; break;
            case alBottom:
                Place(C, Rest.left + ML, Rest.bottom - MB - C->Height, W, C->Height);
                Rest.bottom -= MT + C->Height + MB;
                break;
            case alLeft: Place(C, Rest.left + ML, Rest.top + MT, C->Width, H); Rest.left += ML + C->Width + MR; break;
            case alRight:
                Place(C, Rest.right - MR - C->Width, Rest.top + MT, C->Width, H);
                Rest.right -= ML + C->Width + MR;
                break;
            default: Place(C, Rest.left + ML, Rest.top + MT, W, H); break;
            }
        }
    for (int I = 0; I < ListCount(P->Controls); ++I) {
        auto* C = Ctl(ListItem(P->Controls, I));
        if (C->Align != alNone) continue;
        int L = C->Left, T = C->Top, W = C->Width, H = C->Height;
        if (C->Anchors & akRight) {
            if (C->Anchors & akLeft) W = S.cx - C->AnchorRight - L;
            else L = S.cx - C->AnchorRight - W;
        }
        if (C->Anchors & akBottom) {
            if (C->Anchors & akTop) H = S.cy - C->AnchorBottom - T;
            else T = S.cy - C->AnchorBottom - H;
        }
        if (L != C->Left || T != C->Top || W != C->Width || H != C->Height) Place(C, L, T, W, H);
    }
}

HOST_REGISTER void TWinControl_WMSize(void* Self, TMessage* M)
{
    AlignControls(Self);
    HostCall<void(void*, TMessage*)>(Virtual(Self, vmt::DefaultHandler), Self, M);
}

namespace {
void Realign(void* Control)
{
    if (void* Parent = Ctl(Control)->Parent) AlignControls(Parent);
}
} // namespace

} // namespace vclsi

using namespace vclsi;

extern "C" {
HOST_REGISTER void Controls_TControl_SetAnchors(void* Self, uint8_t Value)
{
    Ctl(Self)->Anchors = Value;
    UpdateAnchorRule(Self);
}
HOST_REGISTER void Controls_TControl_SetAlign(void* Self, uint8_t Value)
{
    Ctl(Self)->Align = Value;
    Realign(Self);
}
HOST_REGISTER void Controls_TControl_SetAlignWithMargins(void* Self, bool Value)
{
    Ctl(Self)->AlignWithMargins = Value;
    Realign(Self);
}
// The control's margins (their address: see delphi/VclControls.h).
HOST_REGISTER void* Controls_TControl_GetMargins(void* Self) { return &Ctl(Self)->MarginLeft; }
// TMargins.SetBounds(ALeft, ATop, ARight, ABottom): ARight and ABottom on the stack.
__attribute__((regparm(3), stdcall)) void Controls_TMargins_SetBounds(void* Margins, int L, int T, int B, int R)
{
    auto* C = reinterpret_cast<TControlRec*>(static_cast<uint8_t*>(Margins) - offsetof(TControlRec, MarginLeft));
    C->MarginLeft = L, C->MarginTop = T, C->MarginRight = R, C->MarginBottom = B;
    Realign(C);
}
}
