// TScroller of the stand-in VCL (Tabs): the two arrow buttons of a tab set. Paint sizes the
// scroller's bitmap to the control, draws both arrows into it (grey when at the end of the range)
// and copies it onto the control's canvas; the bitmap keeps its handle afterwards.
#include "Vcl.h"

#include "delphi/VclGdiControls.h"
#include "standin/kit/StandIn.h"

using namespace vcl;

STANDIN_COUNTER(ScrollerPaints)

extern "C" {
HOST_REGISTER void Tabs_TScroller_Paint(void* Self);
__attribute__((regparm(3), stdcall)) void Graphics_TCanvas_Draw(void* Self, int X, int Y, void* Graphic);
}

// procedure TScroller.Paint (EAX self): a frame-building prologue the decoder takes, then the body.
asm(R"(
    .text
    .balign 16, 0xCC
    .globl _Tabs_TScroller_Paint
_Tabs_TScroller_Paint:
    .byte 0x55              /* push ebp */
    .byte 0x8B, 0xEC        /* mov ebp, esp */
    .byte 0x53              /* push ebx */
    .byte 0x8B, 0xD8        /* mov ebx, eax */
    call _Tabs_ScrollerPaintBody
    .byte 0x5B              /* pop ebx */
    .byte 0x5D              /* pop ebp */
    ret
)");

namespace {

void Fill(HDC DC, int32_t Color, int L, int T, int R, int B)
{
    const RECT Rc{L, T, R, B};
    HBRUSH Br = CreateSolidBrush(vclsi::ColorToRGB(Color));
    FillRect(DC, &Rc, Br);
    DeleteObject(Br);
}

// An arrow of columns growing to the right (Left) or to the left, in the half [X0, X0 + W).
void Arrow(HDC DC, int X0, int W, int H, bool Left, bool Enabled)
{
    const int32_t Color = Enabled ? int32_t(0xFF000012) : int32_t(0xFF000011); // clBtnText, clGrayText
    const int Size = (H < W ? H : W) / 2;
    const int Cx = X0 + (W - Size / 2) / 2, Cy = H / 2;
    for (int I = 0; I < Size / 2 + 1; ++I) {
        const int X = Left ? Cx + I : Cx + Size / 2 - I;
        Fill(DC, Color, X, Cy - I, X + 1, Cy + I + 1);
    }
}

} // namespace

extern "C" HOST_REGISTER void Tabs_ScrollerPaintBody(void* Self)
{
    StandInCount(ScrollerPaints);
    auto* S = static_cast<TScrollerRec*>(Self);
    if (!S->Canvas || !S->Bitmap || S->Width <= 0 || S->Height <= 0) return;
    Graphics_TBitmap_SetWidth(S->Bitmap, S->Width);
    Graphics_TBitmap_SetHeight(S->Bitmap, S->Height);
    HDC DC = Graphics_TCanvas_GetHandle(Graphics_TBitmap_GetCanvas(S->Bitmap));
    if (!DC) return;
    Fill(DC, clBtnFace, 0, 0, S->Width, S->Height);
    const int Half = S->Width / 2;
    Arrow(DC, 0, Half, S->Height, true, S->Position > S->Min);
    Arrow(DC, Half, S->Width - Half, S->Height, false, S->Position < S->Max);
    Graphics_TCanvas_Draw(S->Canvas, 0, 0, S->Bitmap);
}

namespace vclsi {
namespace {

HOST_REGISTER void* TScroller_Create(const void* ClassOrSelf, uint32_t Alloc, void* Owner)
{
    auto* S = static_cast<TScrollerRec*>(BeginCreate(ClassOrSelf, Alloc));
    TWinControl_Create(S, 0, Owner);
    S->Width = 24, S->Height = 13;
    S->Min = 0, S->Max = 1, S->Position = 0;
    S->Bitmap = Graphics_TBitmap_Create(Cls.Bitmap->Ref(), 1);
    EndCreate(S, Alloc);
    return S;
}

HOST_REGISTER void TScroller_Destroy(void* Self, uint32_t Outermost)
{
    BeginDestroy(Self, Outermost);
    Free(static_cast<TScrollerRec*>(Self)->Bitmap);
    TWinControl_Destroy(Self, 0);
    EndDestroy(Self, Outermost);
}

} // namespace

void BuildScrollerClass()
{
    TDerivedClass* C = Cls.Scroller = VCL_MAKE(TScroller, Cls.WinControl->Ref(), sizeof(TScrollerRec), slot::CustomControlCount);
    C->OverrideVirtual(slot::Create, RTL_ENTRY(TScroller_Create));
    C->OverrideVirtual(slot::CustomControlPaint, RTL_ENTRY(Tabs_TScroller_Paint));
    C->OverrideRoot(vmt::Destroy, RTL_ENTRY(TScroller_Destroy));
}

} // namespace vclsi

extern "C" {
HOST_REGISTER void* Tabs_TScroller_Create(const void* C, uint32_t A, void* Owner) { return vclsi::TScroller_Create(C, A, Owner); }
// SetPosition: the arrow at an end of the range is drawn grey.
HOST_REGISTER void Tabs_TScroller_SetPosition(void* Self, int Value) { static_cast<TScrollerRec*>(Self)->Position = Value; }
}
