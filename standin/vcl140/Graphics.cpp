// Graphics of the stand-in VCL: TBrush, TPen, TFont (each making its GDI object on first use),
// TCanvas over a device context (a caller's, or a bitmap's own memory DC), and TBitmap holding a
// real 32-bpp DIB section. A dormant bitmap keeps its pixels in host memory and no GDI handle; it
// gets a new handle on the next use. Every GDI object the module makes is counted while it lives.
#include "Vcl.h"

#include "delphi/HostString.h"
#include "standin/kit/HostRaise.h"
#include "standin/kit/StandIn.h"

#include <cstring>

using namespace vcl;

namespace {
volatile LONG LiveGdiObjects = 0;
}
extern "C" __declspec(dllexport) LONG StandInLiveGdiObjects() { return LiveGdiObjects; }

namespace vclsi {
namespace {

void Made(HGDIOBJ H) { if (H) InterlockedIncrement(&LiveGdiObjects); }
void Delete(HGDIOBJ H) { if (H && DeleteObject(H)) InterlockedDecrement(&LiveGdiObjects); }
void DeleteMemDC(HDC DC) { if (DC && DeleteDC(DC)) InterlockedDecrement(&LiveGdiObjects); }

TGraphicsObjectRec* Obj(void* P) { return static_cast<TGraphicsObjectRec*>(P); }
TCanvasRec* Cnv(void* P) { return static_cast<TCanvasRec*>(P); }
TBitmapRec* Bmp(void* P) { return static_cast<TBitmapRec*>(P); }


// ---- TBrush / TPen / TFont -----------------------------------------------------------------------

void* NewGraphicsObject(const TDerivedClass* C, int32_t Color)
{
    auto* G = Obj(Rtl_TObject_Create(C->Ref(), 1));
    G->Color = Color;
    return G;
}

void Changed(void* G)
{
    Delete(Obj(G)->Handle);
    Obj(G)->Handle = nullptr;
}

// A clear brush paints nothing (the system's stock hollow brush, not counted: it is never deleted).
HGDIOBJ BrushHandle(void* B)
{
    if (Obj(B)->Style == 1) return GetStockObject(NULL_BRUSH);
    if (!Obj(B)->Handle) Made(Obj(B)->Handle = CreateSolidBrush(ColorToRGB(Obj(B)->Color)));
    return Obj(B)->Handle;
}
HGDIOBJ PenHandle(void* P)
{
    if (!Obj(P)->Handle) Made(Obj(P)->Handle = CreatePen(PS_SOLID, Obj(P)->Size, ColorToRGB(Obj(P)->Color)));
    return Obj(P)->Handle;
}
} // namespace

COLORREF ColorToRGB(int32_t C) { return C < 0 ? GetSysColor(C & 0xFF) : COLORREF(C & 0xFFFFFF); }

HGDIOBJ FontHandle(void* F)
{
    auto* G = Obj(F);
    if (!G->Handle)
        Made(G->Handle = CreateFontW(G->Size, 0, 0, 0, (G->Style & 1) ? FW_BOLD : FW_NORMAL, (G->Style & 2) != 0, 0, 0,
                                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                     DEFAULT_PITCH, G->Name ? G->Name : L"Tahoma"));
    return G->Handle;
}

namespace {

HOST_REGISTER void TGraphicsObject_Destroy(void* Self, uint32_t Outermost)
{
    BeginDestroy(Self, Outermost);
    Changed(Self);
    Rtl_UStrClr(&Obj(Self)->Name);
    EndDestroy(Self, Outermost);
}

// ---- TBitmap -------------------------------------------------------------------------------------

HBITMAP NewDib(int W, int H, uint32_t** Bits)
{
    BITMAPINFO BI{};
    BI.bmiHeader.biSize = sizeof(BI.bmiHeader);
    BI.bmiHeader.biWidth = W;
    BI.bmiHeader.biHeight = -H; // top-down
    BI.bmiHeader.biPlanes = 1;
    BI.bmiHeader.biBitCount = 32;
    BI.bmiHeader.biCompression = BI_RGB;
    void* P = nullptr;
    HBITMAP B = CreateDIBSection(nullptr, &BI, DIB_RGB_COLORS, &P, nullptr, 0);
    Made(B);
    *Bits = static_cast<uint32_t*>(P);
    return B;
}

uint32_t* DibBits(HBITMAP B)
{
    DIBSECTION DS{};
    return GetObjectW(B, sizeof DS, &DS) == sizeof DS ? static_cast<uint32_t*>(DS.dsBm.bmBits) : nullptr;
}

// The pixels of any bitmap handle (a DIB section or a device-dependent bitmap given through
// SetHandle), W x H, top-down, into host memory; nil when they cannot be read.
uint32_t* CopyPixels(HBITMAP H, int W, int H2)
{
    const size_t N = size_t(W) * size_t(H2);
    if (!N) return nullptr;
    auto* P = static_cast<uint32_t*>(Rtl_GetMem(int(N * 4)));
    GdiFlush();
    if (const uint32_t* Bits = DibBits(H)) {
        std::memcpy(P, Bits, N * 4);
        return P;
    }
    BITMAPINFO BI{};
    BI.bmiHeader = {sizeof(BITMAPINFOHEADER), W, -H2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    HDC DC = GetDC(nullptr);
    const int Lines = GetDIBits(DC, H, 0, UINT(H2), P, &BI, DIB_RGB_COLORS);
    ReleaseDC(nullptr, DC);
    if (Lines == H2) return P;
    Rtl_FreeMem(P);
    return nullptr;
}

// The canvas's memory DC gives the bitmap back (before the bitmap changes or goes).
void ReleaseCanvasDC(TBitmapRec* B)
{
    auto* C = B->Canvas ? Cnv(B->Canvas) : nullptr;
    if (!C || !C->Handle) return;
    SelectObject(C->Handle, C->OldBitmap);
    DeleteMemDC(C->Handle);
    C->Handle = nullptr;
    C->OldBitmap = nullptr;
}

void FreePixels(TBitmapRec* B)
{
    Rtl_FreeMem(B->Pixels);
    B->Pixels = nullptr;
}

HOST_REGISTER HBITMAP TBitmap_GetHandle(void* Self)
{
    auto* B = Bmp(Self);
    if (B->Handle || B->Width <= 0 || B->Height <= 0) return B->Handle;
    uint32_t* Bits;
    B->Handle = NewDib(B->Width, B->Height, &Bits);
    if (B->Handle && Bits) {
        const size_t N = size_t(B->Width) * size_t(B->Height);
        if (B->Pixels) std::memcpy(Bits, B->Pixels, N * 4);
        else std::memset(Bits, 0xFF, N * 4); // a new bitmap is white
        GdiFlush();
    }
    FreePixels(B);
    return B->Handle;
}

// Dormant: the pixels move into host memory and the GDI handle goes.
HOST_REGISTER void TBitmap_Dormant(void* Self)
{
    auto* B = Bmp(Self);
    if (!B->Handle) return;
    ReleaseCanvasDC(B);
    GdiFlush();
    B->Pixels = CopyPixels(B->Handle, B->Width, B->Height);
    Delete(B->Handle);
    B->Handle = nullptr;
}

// A new size keeps the overlapping pixels; the rest is white.
void Resize(TBitmapRec* B, int W, int H)
{
    if (W < 0) W = 0;
    if (H < 0) H = 0;
    if (W == B->Width && H == B->Height) return;
    const bool HadHandle = B->Handle != nullptr;
    TBitmap_Dormant(B);
    uint32_t* Old = B->Pixels;
    B->Pixels = nullptr;
    const int OW = B->Width, OH = B->Height;
    B->Width = W, B->Height = H;
    if (W && H) {
        B->Pixels = static_cast<uint32_t*>(Rtl_GetMem(W * H * 4));
        std::memset(B->Pixels, 0xFF, size_t(W) * size_t(H) * 4);
        for (int Y = 0; Old && Y < H && Y < OH; ++Y)
            std::memcpy(B->Pixels + size_t(Y) * W, Old + size_t(Y) * OW, size_t(W < OW ? W : OW) * 4);
    }
    Rtl_FreeMem(Old);
    if (HadHandle) TBitmap_GetHandle(B);
}

HOST_REGISTER int TBitmap_GetWidth(void* Self) { return Bmp(Self)->Width; }
HOST_REGISTER int TBitmap_GetHeight(void* Self) { return Bmp(Self)->Height; }
HOST_REGISTER void TBitmap_SetWidth(void* Self, int W) { Resize(Bmp(Self), W, Bmp(Self)->Height); }
HOST_REGISTER void TBitmap_SetHeight(void* Self, int H) { Resize(Bmp(Self), Bmp(Self)->Width, H); }

// Assign(Source): a bitmap copies the other's size and pixels (held dormant until used); nil
// empties it.
HOST_REGISTER void TBitmap_Assign(void* Self, void* Source)
{
    auto* B = Bmp(Self);
    if (Source == Self) return;
    if (Source && !Is(Source, Cls.Bitmap)) return; // host: EConvertError for other classes
    ReleaseCanvasDC(B);
    Delete(B->Handle);
    B->Handle = nullptr;
    FreePixels(B);
    B->Width = B->Height = 0;
    if (!Source) return;
    auto* S = Bmp(Source);
    const size_t N = size_t(S->Width) * size_t(S->Height);
    B->Width = S->Width, B->Height = S->Height;
    if (S->Handle) {
        B->Pixels = CopyPixels(S->Handle, S->Width, S->Height);
    } else if (N && S->Pixels) {
        B->Pixels = static_cast<uint32_t*>(Rtl_GetMem(int(N * 4)));
        std::memcpy(B->Pixels, S->Pixels, N * 4);
    }
}

// SetHandle(Value): the bitmap takes over Value (any bitmap handle) with its size; the former
// handle and pixels go.
HOST_REGISTER void TBitmap_SetHandle(void* Self, HBITMAP Value)
{
    auto* B = Bmp(Self);
    if (Value == B->Handle) return;
    ReleaseCanvasDC(B);
    Delete(B->Handle);
    FreePixels(B);
    B->Handle = Value;
    B->Width = B->Height = 0;
    BITMAP Info{};
    if (Value && GetObjectW(Value, sizeof Info, &Info)) {
        Made(Value); // owned (and deleted) by the bitmap from now on
        B->Width = Info.bmWidth;
        B->Height = Info.bmHeight < 0 ? -Info.bmHeight : Info.bmHeight;
    }
}

HOST_REGISTER void TBitmap_Destroy(void* Self, uint32_t Outermost)
{
    BeginDestroy(Self, Outermost);
    auto* B = Bmp(Self);
    ReleaseCanvasDC(B);
    Free(B->Canvas);
    Delete(B->Handle);
    FreePixels(B);
    EndDestroy(Self, Outermost);
}

// ---- TCanvas -------------------------------------------------------------------------------------

// TGraphic's own size methods: an empty graphic (the classes derived from it override them).
HOST_REGISTER int TGraphic_Empty(void*, int) { return 0; }

HOST_REGISTER void TCanvas_Destroy(void* Self, uint32_t Outermost)
{
    BeginDestroy(Self, Outermost);
    auto* C = Cnv(Self);
    Free(C->Brush);
    Free(C->Pen);
    Free(C->Font);
    EndDestroy(Self, Outermost);
}

} // namespace

void* NewFont()
{
    void* F = NewGraphicsObject(Cls.Font, 0);
    Obj(F)->Size = -11;
    return F;
}

void* NewCanvas()
{
    auto* C = Cnv(Rtl_TObject_Create(Cls.Canvas->Ref(), 1));
    C->Brush = NewGraphicsObject(Cls.Brush, 0xFFFFFF);
    C->Pen = NewGraphicsObject(Cls.Pen, 0);
    Obj(C->Pen)->Size = 1;
    C->Font = NewFont();
    return C;
}

namespace {

// The DC to paint into: the canvas's own memory DC over its bitmap is made on demand.
HDC CanvasDC(void* Self)
{
    auto* C = Cnv(Self);
    if (!C->Handle && C->Bitmap) {
        HBITMAP B = TBitmap_GetHandle(C->Bitmap);
        if (!B) return nullptr;
        C->Handle = CreateCompatibleDC(nullptr);
        Made(C->Handle);
        C->OldBitmap = SelectObject(C->Handle, B);
    }
    return C->Handle;
}

} // namespace

void BuildGraphicsClasses()
{
    Cls.GraphicsObject = VCL_MAKE(TGraphicsObject, RtlClass::TPersistent(), sizeof(TGraphicsObjectRec));
    Cls.GraphicsObject->OverrideRoot(vmt::Destroy, RTL_ENTRY(TGraphicsObject_Destroy));
    Cls.Brush = VCL_MAKE(TBrush, Cls.GraphicsObject->Ref(), sizeof(TGraphicsObjectRec));
    Cls.Pen = VCL_MAKE(TPen, Cls.GraphicsObject->Ref(), sizeof(TGraphicsObjectRec));
    Cls.Font = VCL_MAKE(TFont, Cls.GraphicsObject->Ref(), sizeof(TGraphicsObjectRec));
    Cls.Canvas = VCL_MAKE(TCanvas, RtlClass::TPersistent(), sizeof(TCanvasRec));
    Cls.Canvas->OverrideRoot(vmt::Destroy, RTL_ENTRY(TCanvas_Destroy));
    Cls.Graphic = VCL_MAKE(TGraphic, RtlClass::TPersistent(), sizeof(void*), slot::GraphicCount);
    for (int I = slot::GetHeight; I < slot::GraphicCount; ++I) Cls.Graphic->OverrideVirtual(I, RTL_ENTRY(TGraphic_Empty));
    Cls.Bitmap = VCL_MAKE(TBitmap, Cls.Graphic->Ref(), sizeof(TBitmapRec));
    Cls.Bitmap->OverrideVirtual(slot::Assign, RTL_ENTRY(Graphics_TBitmap_Assign));
    Cls.Bitmap->OverrideVirtual(slot::GetHeight, RTL_ENTRY(TBitmap_GetHeight));
    Cls.Bitmap->OverrideVirtual(slot::GetWidth, RTL_ENTRY(TBitmap_GetWidth));
    Cls.Bitmap->OverrideVirtual(slot::SetHeight, RTL_ENTRY(TBitmap_SetHeight));
    Cls.Bitmap->OverrideVirtual(slot::SetWidth, RTL_ENTRY(TBitmap_SetWidth));
    Cls.Bitmap->OverrideRoot(vmt::Destroy, RTL_ENTRY(Graphics_TBitmap_Destroy));
    Cls.OutOfResources = VCL_MAKE(EOutOfResources, RtlClass::Exception(), size_t(ClassView(RtlClass::Exception()).InstanceSize()));
}

} // namespace vclsi

using namespace vclsi;

// ---- Exports -------------------------------------------------------------------------------------

extern "C" {
// TBitmap.Create: TObject's constructor body; the bitmap starts empty.
HOST_REGISTER void* Graphics_TBitmap_Create(const void* C, uint32_t A) { return Rtl_TObject_Create(C, A); }
HOST_REGISTER void Graphics_TBitmap_Destroy(void* Self, uint32_t O) { TBitmap_Destroy(Self, O); }
HOST_REGISTER HBITMAP Graphics_TBitmap_GetHandle(void* Self) { return TBitmap_GetHandle(Self); }
HOST_REGISTER void Graphics_TBitmap_Dormant(void* Self) { TBitmap_Dormant(Self); }
HOST_REGISTER void Graphics_TBitmap_Assign(void* Self, void* Source) { TBitmap_Assign(Self, Source); }
HOST_REGISTER void Graphics_TBitmap_SetHandle(void* Self, HBITMAP Value) { TBitmap_SetHandle(Self, Value); }
// OutOfResources: the VCL's error when a GDI object cannot be made.
HOST_REGISTER void Graphics_OutOfResources() { StandInRaise(Cls.OutOfResources->Ref(), L"Out of system resources"); }
HOST_REGISTER void Graphics_TBitmap_SetWidth(void* Self, int W) { HostCall<void(void*, int)>(VSlot(Self, slot::SetWidth), Self, W); }
HOST_REGISTER void Graphics_TBitmap_SetHeight(void* Self, int H) { HostCall<void(void*, int)>(VSlot(Self, slot::SetHeight), Self, H); }
HOST_REGISTER void* Graphics_TBitmap_GetCanvas(void* Self)
{
    auto* B = Bmp(Self);
    if (!B->Canvas) {
        B->Canvas = NewCanvas();
        Cnv(B->Canvas)->Bitmap = Self;
    }
    return B->Canvas;
}

HOST_REGISTER void* Graphics_TCanvas_Create(const void*, uint32_t) { return NewCanvas(); }
HOST_REGISTER HDC Graphics_TCanvas_GetHandle(void* Self) { return CanvasDC(Self); }
// SetHandle: the canvas paints into a caller's DC (which stays the caller's).
HOST_REGISTER void Graphics_TCanvas_SetHandle(void* Self, HDC DC)
{
    if (Cnv(Self)->Bitmap) ReleaseCanvasDC(Bmp(Cnv(Self)->Bitmap));
    Cnv(Self)->Handle = DC;
}
HOST_REGISTER void Graphics_TCanvas_FillRect(void* Self, const RECT* R)
{
    if (HDC DC = CanvasDC(Self)) FillRect(DC, R, static_cast<HBRUSH>(BrushHandle(Cnv(Self)->Brush)));
}
// TextOut(X, Y, Text): Text on the stack; the font's colour on a transparent background.
__attribute__((regparm(3), stdcall)) void Graphics_TCanvas_TextOut(void* Self, int X, int Y, const wchar_t* Text)
{
    HDC DC = CanvasDC(Self);
    if (!DC || !Text) return;
    auto* C = Cnv(Self);
    HGDIOBJ Old = SelectObject(DC, FontHandle(C->Font));
    SetTextColor(DC, ColorToRGB(Obj(C->Font)->Color));
    SetBkMode(DC, TRANSPARENT);
    TextOutW(DC, X, Y, Text, StrRec(Text)->Length);
    SelectObject(DC, Old);
}
// Draw(X, Y, Graphic): Graphic on the stack; a bitmap is copied at (X, Y).
__attribute__((regparm(3), stdcall)) void Graphics_TCanvas_Draw(void* Self, int X, int Y, void* Graphic)
{
    HDC DC = CanvasDC(Self);
    if (!DC || !Graphic || !Is(Graphic, Cls.Bitmap)) return;
    auto* B = Bmp(Graphic);
    HBITMAP H = TBitmap_GetHandle(Graphic);
    if (!H) return;
    HDC Src = B->Canvas && Cnv(B->Canvas)->Handle ? Cnv(B->Canvas)->Handle : nullptr;
    HDC Temp = nullptr;
    HGDIOBJ Old = nullptr;
    if (!Src) {
        Made(Temp = CreateCompatibleDC(nullptr));
        Old = SelectObject(Temp, H);
        Src = Temp;
    }
    BitBlt(DC, X, Y, B->Width, B->Height, Src, 0, 0, SRCCOPY);
    if (Temp) {
        SelectObject(Temp, Old);
        DeleteMemDC(Temp);
    }
}
// Rectangle(X1, Y1, X2, Y2): the pen's frame around the brush's fill; X2 and Y2 on the stack
// (declared in reverse: the host pushes left to right).
__attribute__((regparm(3), stdcall)) void Graphics_TCanvas_Rectangle(void* Self, int X1, int Y1, int Y2, int X2)
{
    HDC DC = CanvasDC(Self);
    if (!DC) return;
    auto* C = Cnv(Self);
    HGDIOBJ OB = SelectObject(DC, BrushHandle(C->Brush));
    HGDIOBJ OP = SelectObject(DC, PenHandle(C->Pen));
    Rectangle(DC, X1, Y1, X2, Y2);
    SelectObject(DC, OB);
    SelectObject(DC, OP);
}
// CopyRect(Dest, Canvas, Source): Source of the other canvas stretched onto Dest of this one
// (Source is the stack parameter).
__attribute__((regparm(3), stdcall)) void Graphics_TCanvas_CopyRect(void* Self, const RECT* Dest, void* Canvas, const RECT* Source)
{
    HDC To = CanvasDC(Self), From = Canvas ? CanvasDC(Canvas) : nullptr;
    if (!To || !From) return;
    StretchBlt(To, Dest->left, Dest->top, Dest->right - Dest->left, Dest->bottom - Dest->top, From, Source->left,
               Source->top, Source->right - Source->left, Source->bottom - Source->top, SRCCOPY);
}
// TextWidth(Text): the text's width in the canvas's font.
HOST_REGISTER int Graphics_TCanvas_TextWidth(void* Self, const wchar_t* Text)
{
    HDC DC = CanvasDC(Self);
    HDC Measure = DC ? DC : CreateCompatibleDC(nullptr);
    HGDIOBJ Old = SelectObject(Measure, FontHandle(Cnv(Self)->Font));
    SIZE S{};
    if (Text) GetTextExtentPoint32W(Measure, Text, StrRec(Text)->Length, &S);
    SelectObject(Measure, Old);
    if (!DC) DeleteDC(Measure);
    return S.cx;
}
HOST_REGISTER void* Graphics_TCanvas_GetBrush(void* Self) { return Cnv(Self)->Brush; }
HOST_REGISTER void* Graphics_TCanvas_GetPen(void* Self) { return Cnv(Self)->Pen; }
HOST_REGISTER void* Graphics_TCanvas_GetFont(void* Self) { return Cnv(Self)->Font; }
// The graphics objects' setters: a changed property drops the GDI object (made again on use).
HOST_REGISTER void Graphics_TBrush_SetColor(void* Self, int32_t C)
{
    Changed(Self);
    Obj(Self)->Color = C;
    if (Obj(Self)->Style == 1) Obj(Self)->Style = 0; // a colour makes a clear brush solid, as in the host
}
HOST_REGISTER void Graphics_TBrush_SetStyle(void* Self, uint32_t S) { Changed(Self); Obj(Self)->Style = S; }
HOST_REGISTER void Graphics_TPen_SetColor(void* Self, int32_t C) { Changed(Self); Obj(Self)->Color = C; }
HOST_REGISTER void Graphics_TPen_SetWidth(void* Self, int W) { Changed(Self); Obj(Self)->Size = W; }
HOST_REGISTER void Graphics_TFont_SetColor(void* Self, int32_t C) { Obj(Self)->Color = C; } // no GDI object
HOST_REGISTER void Graphics_TFont_SetHeight(void* Self, int H) { Changed(Self); Obj(Self)->Size = H; }
HOST_REGISTER void Graphics_TFont_SetName(void* Self, const wchar_t* N) { Changed(Self); Rtl_UStrAsg(&Obj(Self)->Name, N); }
HOST_REGISTER void Graphics_TFont_SetStyle(void* Self, uint32_t S) { Changed(Self); Obj(Self)->Style = S; }
// Assign(Source): a font's colour, height, style and name.
HOST_REGISTER void Graphics_TFont_Assign(void* Self, void* Source)
{
    if (Source == Self || !Is(Source, Cls.Font)) return;
    Changed(Self);
    Obj(Self)->Color = Obj(Source)->Color;
    Obj(Self)->Size = Obj(Source)->Size;
    Obj(Self)->Style = Obj(Source)->Style;
    Rtl_UStrAsg(&Obj(Self)->Name, Obj(Source)->Name);
}
}
