// TToolBar of the stand-in VCL: a windowed control with a button list and a 1 x 1 face bitmap
// (made and set up by its constructor, ComCtrls.S) that its Paint stretches over the bar.
#include "Vcl.h"

#include "delphi/VclGdiControls.h"
#include "standin/kit/StandIn.h"

using namespace vcl;

STANDIN_COUNTER(ToolBarSetups)

extern "C" {
HOST_REGISTER void* Comctrls_TToolBar_Create(const void* C, uint32_t A, void* Owner); // ComCtrls.S
HOST_REGISTER void Comctrls_TToolBar_Destroy(void* Self, uint32_t O);                  // ComCtrls.S
__attribute__((regparm(3), stdcall)) void Graphics_TCanvas_CopyRect(void* Self, const RECT* Dest, void* Canvas, const RECT* Source);

// The constructor's steps before and after its bitmap site.
HOST_REGISTER void* Comctrls_ToolBarCreateBegin(const void* ClassOrSelf, uint32_t Alloc, void* Owner)
{
    auto* T = static_cast<TToolBarRec*>(vclsi::BeginCreate(ClassOrSelf, Alloc));
    vclsi::TWinControl_Create(T, 0, Owner);
    T->Width = 150, T->Height = 29;
    T->Buttons = vclsi::NewList();
    return T;
}
HOST_REGISTER void Comctrls_ToolBarCreateEnd(void* Self, uint32_t Alloc) { vclsi::EndCreate(Self, Alloc); }
// The last step of the bitmap's set-up: the bar takes the bitmap as its face.
HOST_REGISTER void Comctrls_TToolBar_BitmapReady(void*, void*) { StandInCount(ToolBarSetups); }
HOST_REGISTER void Comctrls_ToolBarDestroyEnd(void* Self, uint32_t Outermost)
{
    vclsi::TWinControl_Destroy(Self, 0);
    vclsi::EndDestroy(Self, Outermost);
}
}

namespace vclsi {
namespace {

// Paint: the face bitmap stretched over the bar, a dark line along its bottom edge.
HOST_REGISTER void TToolBar_Paint(void* Self)
{
    auto* T = static_cast<TToolBarRec*>(Self);
    if (!T->Canvas || !T->Bitmap) return;
    const RECT Dest{0, 0, T->Width, T->Height}, Source{0, 0, 1, 1};
    Graphics_TCanvas_CopyRect(T->Canvas, &Dest, Graphics_TBitmap_GetCanvas(T->Bitmap), &Source);
    const RECT Edge{0, T->Height - 1, T->Width, T->Height};
    Graphics_TBrush_SetColor(Graphics_TCanvas_GetBrush(T->Canvas), int32_t(0xFF000010)); // clBtnShadow
    Graphics_TCanvas_FillRect(T->Canvas, &Edge);
}

} // namespace

void BuildToolBarClass()
{
    TDerivedClass* C = Cls.ToolBar = VCL_MAKE(TToolBar, Cls.WinControl->Ref(), sizeof(TToolBarRec), slot::CustomControlCount);
    C->OverrideVirtual(slot::Create, RTL_ENTRY(Comctrls_TToolBar_Create));
    C->OverrideVirtual(slot::CustomControlPaint, RTL_ENTRY(TToolBar_Paint));
    C->OverrideRoot(vmt::Destroy, RTL_ENTRY(Comctrls_TToolBar_Destroy));
}

} // namespace vclsi
