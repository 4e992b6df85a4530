// TCustomImageList and TImageList of the stand-in VCL over a real comctl32 image list
// (ILC_COLOR32 | ILC_MASK). Initialize (ImgList.S) makes the work bitmap and calls the bitmap
// set-up, which sizes it to the images and makes the second bitmap; Draw paints a disabled image
// through both. Streams: ImgListStreams.cpp.
#include "ImgList.h"

#include "standin/kit/StandIn.h"

using namespace vcl;

STANDIN_COUNTER(ImageListSetups)

namespace vclsi {

TCustomImageListRec* ImgList(void* P) { return static_cast<TCustomImageListRec*>(P); }

void* NewBitmap(int W, int H)
{
    void* B = Graphics_TBitmap_Create(Cls.Bitmap->Ref(), 1);
    Graphics_TBitmap_SetWidth(B, W);
    Graphics_TBitmap_SetHeight(B, H);
    return B;
}

void MakeHandle(TCustomImageListRec* L, int Initial)
{
    L->Handle = ImageList_Create(L->Width, L->Height, ILC_COLOR32 | ILC_MASK, Initial, L->AllocBy);
}

void DropGrid(TCustomImageListRec* L)
{
    Rtl_FreeMem(L->Grid);
    L->Grid = nullptr;
    L->GridSize = 0;
}

} // namespace vclsi

using namespace vclsi;

extern "C" {

// Initialize's first step: the comctl32 list for the current size.
HOST_REGISTER void Imglist_ImageListInitBegin(void* Self)
{
    auto* L = ImgList(Self);
    MakeHandle(L, L->AllocBy);
    L->Capacity = L->AllocBy;
    L->Grow = L->AllocBy;
}

// The bitmap set-up: the work bitmap sized to one image (with its GDI bitmap), and the second
// bitmap made to the same size. Called through its entry only (never inlined), as the host's is.
__attribute__((noipa)) HOST_REGISTER void Imglist_SetupBitmaps(void* Self)
{
    StandInCount(ImageListSetups);
    auto* L = ImgList(Self);
    if (L->Bitmap) {
        Graphics_TBitmap_SetWidth(L->Bitmap, L->Width);
        Graphics_TBitmap_SetHeight(L->Bitmap, L->Height);
        Graphics_TBitmap_GetHandle(L->Bitmap);
    }
    if (!L->MonoBitmap) L->MonoBitmap = NewBitmap(L->Width, L->Height);
    Graphics_TBitmap_SetWidth(L->MonoBitmap, L->Width);
    Graphics_TBitmap_SetHeight(L->MonoBitmap, L->Height);
    Graphics_TBitmap_GetHandle(L->MonoBitmap);
}

HOST_REGISTER void Imglist_ImageListDestroyBegin(void* Self, uint32_t Outermost) { BeginDestroy(Self, Outermost); }
HOST_REGISTER void Imglist_FreeHandle(void* Self)
{
    auto* L = ImgList(Self);
    if (L->Handle) ImageList_Destroy(L->Handle);
    L->Handle = nullptr;
    DropGrid(L);
}
HOST_REGISTER void Imglist_ImageListDestroyEnd(void* Self, uint32_t Outermost)
{
    TComponent_Destroy(Self, 0);
    EndDestroy(Self, Outermost);
}

HOST_REGISTER void* Imglist_TCustomImageList_Create(const void* ClassOrSelf, uint32_t Alloc, void* Owner)
{
    auto* L = ImgList(BeginCreate(ClassOrSelf, Alloc));
    TComponent_Create(L, 0, Owner);
    L->Width = L->Height = 16;
    L->AllocBy = 4;
    L->BkColor = 0x1FFFFFFF; // clNone
    Imglist_TCustomImageList_Initialize(L);
    EndCreate(L, Alloc);
    return L;
}

// SetSize(AWidth, AHeight): a new size empties the list and sets its bitmaps up again.
HOST_REGISTER void Imglist_TCustomImageList_SetSize(void* Self, int W, int H)
{
    auto* L = ImgList(Self);
    if (W == L->Width && H == L->Height) return;
    if (L->Handle) ImageList_Destroy(L->Handle);
    DropGrid(L);
    L->Width = W, L->Height = H;
    MakeHandle(L, L->AllocBy);
    L->Capacity = L->AllocBy;
    Imglist_SetupBitmaps(L);
}

HOST_REGISTER void Imglist_TCustomImageList_SetAllocBy(void* Self, int Value) { ImgList(Self)->AllocBy = Value; }

// Add(Image, Mask): the index of the new image, -1 when comctl32 refuses it.
HOST_REGISTER int Imglist_TCustomImageList_Add(void* Self, void* Image, void* Mask)
{
    auto* L = ImgList(Self);
    HBITMAP I = Image ? Graphics_TBitmap_GetHandle(Image) : nullptr;
    HBITMAP M = Mask ? Graphics_TBitmap_GetHandle(Mask) : nullptr;
    const int Index = ImageList_Add(L->Handle, I, M);
    if (Index >= 0) {
        DropGrid(L);
        const int Step = L->AllocBy > 0 ? L->AllocBy : 1;
        while (ImageList_GetImageCount(L->Handle) > L->Capacity) L->Capacity += Step;
    }
    return Index;
}

HOST_REGISTER int Imglist_TCustomImageList_GetCount(void* Self)
{
    return ImgList(Self)->Handle ? ImageList_GetImageCount(ImgList(Self)->Handle) : 0;
}

// Draw(Canvas, X, Y, Index, Enabled); X in ECX, Y, Index and Enabled on the stack (declared in
// reverse). A disabled image: drawn over white into the work bitmap and over black into the
// second bitmap (remade when nil); where both agree the image is opaque and is painted grey.
__attribute__((regparm(3), stdcall)) void Imglist_TCustomImageList_Draw(void* Self, void* Canvas, int X, bool Enabled,
                                                                     int Index, int Y)
{
    auto* L = ImgList(Self);
    HDC DC = Canvas ? Graphics_TCanvas_GetHandle(Canvas) : nullptr;
    if (!DC || !L->Handle) return;
    if (Enabled) {
        ImageList_Draw(L->Handle, Index, DC, X, Y, ILD_NORMAL);
        return;
    }
    if (!L->Bitmap) return;
    HDC Work = Graphics_TCanvas_GetHandle(Graphics_TBitmap_GetCanvas(L->Bitmap));
    if (!L->MonoBitmap) L->MonoBitmap = NewBitmap(L->Width, L->Height);
    HDC Mono = Graphics_TCanvas_GetHandle(Graphics_TBitmap_GetCanvas(L->MonoBitmap));
    if (!Work || !Mono) return;
    PatBlt(Work, 0, 0, L->Width, L->Height, WHITENESS);
    PatBlt(Mono, 0, 0, L->Width, L->Height, BLACKNESS);
    ImageList_Draw(L->Handle, Index, Work, 0, 0, ILD_NORMAL);
    ImageList_Draw(L->Handle, Index, Mono, 0, 0, ILD_NORMAL);
    for (int Py = 0; Py < L->Height; ++Py)
        for (int Px = 0; Px < L->Width; ++Px) {
            const COLORREF A = GetPixel(Work, Px, Py);
            if (A != GetPixel(Mono, Px, Py)) continue;
            const int Grey = (GetRValue(A) * 30 + GetGValue(A) * 59 + GetBValue(A) * 11) / 100;
            const int Light = (Grey + 255) / 2;
            SetPixel(DC, X + Px, Y + Py, RGB(Light, Light, Light));
        }
}

} // extern "C"

namespace vclsi {

void BuildImageListClasses()
{
    TDerivedClass* C = Cls.CustomImageList = VCL_MAKE(TCustomImageList, Cls.Component->Ref(), sizeof(TCustomImageListRec));
    C->OverrideVirtual(slot::Create, RTL_ENTRY(Imglist_TCustomImageList_Create));
    C->OverrideRoot(vmt::Destroy, RTL_ENTRY(Imglist_TCustomImageList_Destroy));
    Cls.ImageList = VCL_MAKE(TImageList, C->Ref(), sizeof(TCustomImageListRec));
}

} // namespace vclsi
