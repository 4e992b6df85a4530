// The stand-in VCL's graphics without a display: a TBitmap holds one real GDI bitmap while used
// and none when dormant or freed; canvases paint into a caller's 32-bpp DIB section, whose pixels
// the tests compare; a label is painted by its parent into the parent's DC.
#include "tests/support/VclHost.h"
#include "standin/kit/DibSurface.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vcl;
using namespace vclhost;

namespace {

template <typename Sig, typename... A>
auto Call(const char* Name, A... Args)
{
    return HostCall<Sig>(Export(Name), Args...);
}

void* NewBitmap(int W, int H)
{
    void* B = HostConstruct<>(Export("@Graphics@TBitmap@$bctr$qqrv"), Class("@Graphics@TBitmap@"));
    Call<void(void*, int)>("@Graphics@TBitmap@SetWidth$qqri", B, W);
    Call<void(void*, int)>("@Graphics@TBitmap@SetHeight$qqri", B, H);
    return B;
}
HBITMAP BitmapHandle(void* B) { return Call<HBITMAP(void*)>("@Graphics@TBitmap@GetHandle$qqrv", B); }
void* CanvasOf(void* B) { return Call<void*(void*)>("@Graphics@TBitmap@GetCanvas$qqrv", B); }
long LiveGdi() { return Counter("LiveGdiObjects"); }
void FillRectOn(void* Canvas, COLORREF Color, RECT R)
{
    void* Brush = Call<void*(void*)>("@Graphics@TCanvas@GetBrush$qqrv", Canvas);
    Call<void(void*, int32_t)>("@Graphics@TBrush@SetColor$qqrx15Graphics@TColor", Brush, int32_t(Color));
    Call<void(void*, const RECT*)>("@Graphics@TCanvas@FillRect$qqrrx11Types@TRect", Canvas, &R);
}

using workbench::TDib;

} // namespace

// One GDI bitmap while the bitmap is used, none when dormant (the pixels kept) or freed; Assign
// copies the pixels without taking a handle until the copy is used.
TEST(VclBitmap, HoldsOneGdiHandleWhileUsed)
{
    const long Base = LiveGdi();
    void* B = NewBitmap(8, 4);
    EXPECT_EQ(LiveGdi(), Base); // made on first use
    HBITMAP H = BitmapHandle(B);
    ASSERT_NE(H, nullptr);
    EXPECT_EQ(GetObjectType(H), DWORD(OBJ_BITMAP));
    EXPECT_EQ(BitmapHandle(B), H);
    EXPECT_EQ(LiveGdi(), Base + 1);
    BITMAP Info{};
    GetObjectW(H, sizeof Info, &Info);
    EXPECT_EQ(Info.bmWidth, 8);
    EXPECT_EQ(Info.bmHeight, 4);
    EXPECT_EQ(Info.bmBitsPixel, 32);

    // Painting takes the canvas's memory DC as well; dormant gives both back and keeps the pixels.
    FillRectOn(CanvasOf(B), RGB(0, 0, 255), RECT{2, 1, 5, 3});
    EXPECT_EQ(LiveGdi(), Base + 3); // bitmap, memory DC, brush
    Call<void(void*)>("@Graphics@TBitmap@Dormant$qqrv", B);
    EXPECT_EQ(static_cast<TBitmapRec*>(B)->Handle, nullptr);
    EXPECT_EQ(GetObjectType(H), 0u);
    EXPECT_EQ(LiveGdi(), Base + 1); // the canvas's brush stays
    ASSERT_NE(static_cast<TBitmapRec*>(B)->Pixels, nullptr);

    void* Copy = NewBitmap(0, 0);
    Call<void(void*, void*)>("@Graphics@TBitmap@Assign$qqrp19Classes@TPersistent", Copy, B);
    EXPECT_EQ(LiveGdi(), Base + 1);
    EXPECT_EQ(static_cast<TBitmapRec*>(Copy)->Width, 8);

    // Used again: a new handle with the same pixels (blue inside the filled rectangle only).
    for (void* Bm : {B, Copy}) {
        HBITMAP N = BitmapHandle(Bm);
        ASSERT_EQ(GetObjectType(N), DWORD(OBJ_BITMAP));
        DIBSECTION DS{};
        ASSERT_EQ(GetObjectW(N, sizeof DS, &DS), int(sizeof DS));
        auto* Px = static_cast<uint32_t*>(DS.dsBm.bmBits);
        EXPECT_EQ(Px[1 * 8 + 2] & 0xFFFFFF, 0x0000FFu); // DIB pixels are 0xRRGGBB
        EXPECT_EQ(Px[2 * 8 + 4] & 0xFFFFFF, 0x0000FFu);
        EXPECT_EQ(Px[1 * 8 + 5] & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_EQ(Px[3 * 8 + 2] & 0xFFFFFF, 0xFFFFFFu);
    }
    EXPECT_EQ(LiveGdi(), Base + 3);
    HBITMAP Last = BitmapHandle(B);
    Free(B);
    Free(Copy);
    EXPECT_EQ(GetObjectType(Last), 0u);
    EXPECT_EQ(LiveGdi(), Base);
}

// A canvas over a caller's DC: FillRect, TextOut in the font's colour, Draw of a bitmap.
TEST(VclCanvas, PaintsIntoACallersDib)
{
    const long Base = LiveGdi();
    TDib Dib(64, 32, 0x00FFFFFF);
    void* Canvas = HostConstruct<>(Export("@Graphics@TCanvas@$bctr$qqrv"), Class("@Graphics@TCanvas@"));
    Call<void(void*, HDC)>("@Graphics@TCanvas@SetHandle$qqrp5HDC__", Canvas, Dib.DC);
    FillRectOn(Canvas, RGB(255, 0, 0), RECT{0, 0, 10, 10});
    EXPECT_EQ(Dib.At(0, 0), 0xFF0000u);
    EXPECT_EQ(Dib.At(9, 9), 0xFF0000u);
    EXPECT_EQ(Dib.At(10, 9), 0xFFFFFFu);

    void* Bmp = NewBitmap(4, 4);
    FillRectOn(CanvasOf(Bmp), RGB(0, 255, 0), RECT{0, 0, 4, 4});
    HostCall<void(void*, int, int, void*)>(Export("@Graphics@TCanvas@Draw$qqriip17Graphics@TGraphic"), Canvas, 20, 2, Bmp);
    EXPECT_EQ(Dib.At(20, 2), 0x00FF00u);
    EXPECT_EQ(Dib.At(23, 5), 0x00FF00u);
    EXPECT_EQ(Dib.At(24, 5), 0xFFFFFFu);
    EXPECT_EQ(Dib.At(19, 2), 0xFFFFFFu);

    // Text: some pixels of the text's box take the font's colour, none outside it.
    wchar_t* Text = nullptr;
    HostCall<void(wchar_t**, const wchar_t*, int)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"rtl140.bpl"), "@System@@UStrFromPWCharLen$qqrr20System@UnicodeStringpbi")),
        &Text, L"WWW", 3);
    void* Font = Call<void*(void*)>("@Graphics@TCanvas@GetFont$qqrv", Canvas);
    Call<void(void*, int32_t)>("@Graphics@TFont@SetColor$qqr15Graphics@TColor", Font, int32_t(RGB(0, 0, 255)));
    HostCall<void(void*, int, int, const wchar_t*)>(Export("@Graphics@TCanvas@TextOut$qqriix20System@UnicodeString"), Canvas, 30, 12, Text);
    int Blue = 0, Stray = 0;
    for (int Y = 0; Y < 32; ++Y)
        for (int X = 0; X < 64; ++X) {
            const uint32_t P = Dib.At(X, Y);
            if (P == 0x0000FFu) (X >= 30 && Y >= 12 ? ++Blue : ++Stray);
        }
    EXPECT_GT(Blue, 5);
    EXPECT_EQ(Stray, 0);
    wchar_t* One = nullptr;
    HostCall<void(wchar_t**, const wchar_t*, int)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"rtl140.bpl"), "@System@@UStrFromPWCharLen$qqrr20System@UnicodeStringpbi")),
        &One, L"W", 1);
    const int W1 = Call<int(void*, const wchar_t*)>("@Graphics@TCanvas@TextWidth$qqrx20System@UnicodeString", Canvas, One);
    const int W3 = Call<int(void*, const wchar_t*)>("@Graphics@TCanvas@TextWidth$qqrx20System@UnicodeString", Canvas, Text);
    EXPECT_GT(W1, 0);
    EXPECT_EQ(W3, 3 * W1);

    // A frame: clear brush, the pen's colour on the border only.
    void* Brush = Call<void*(void*)>("@Graphics@TCanvas@GetBrush$qqrv", Canvas);
    Call<void(void*, uint32_t)>("@Graphics@TBrush@SetStyle$qqr16Graphics@TBrushStyle", Brush, 1u);
    void* Pen = Call<void*(void*)>("@Graphics@TCanvas@GetPen$qqrv", Canvas);
    Call<void(void*, int32_t)>("@Graphics@TPen@SetColor$qqr15Graphics@TColor", Pen, int32_t(RGB(0x80, 0x80, 0x80)));
    HostCall<void(void*, int, int, int, int)>(Export("@Graphics@TCanvas@Rectangle$qqriiii"), Canvas, 40, 0, 50, 8);
    EXPECT_EQ(Dib.At(40, 0), 0x808080u);
    EXPECT_EQ(Dib.At(49, 7), 0x808080u);
    EXPECT_EQ(Dib.At(45, 4), 0xFFFFFFu);
    EXPECT_EQ(Dib.At(50, 4), 0xFFFFFFu);

    // CopyRect: the bitmap's canvas area stretched onto this one.
    RECT Dest{0, 20, 8, 28}, Source{0, 0, 4, 4};
    HostCall<void(void*, const RECT*, void*, const RECT*)>(
        Export("@Graphics@TCanvas@CopyRect$qqrrx11Types@TRectp16Graphics@TCanvasrx11Types@TRect"), Canvas, &Dest,
        CanvasOf(Bmp), &Source);
    EXPECT_EQ(Dib.At(0, 20), 0x00FF00u);
    EXPECT_EQ(Dib.At(7, 27), 0x00FF00u);
    EXPECT_EQ(Dib.At(8, 27), 0xFFFFFFu);

    Call<void(void*, HDC)>("@Graphics@TCanvas@SetHandle$qqrp5HDC__", Canvas, static_cast<HDC>(nullptr));
    Free(Canvas);
    Free(Bmp);
    EXPECT_EQ(LiveGdi(), Base);
    EXPECT_EQ(GetObjectType(Dib.DC), DWORD(OBJ_MEMDC)); // the caller's DC stays the caller's
}

// A label is a graphic control: its parent paints it into the parent's DC at the label's place,
// in the label's font colour; an opaque label fills its bounds with its colour, a transparent one
// only draws the text. With AutoSize its bounds follow the caption in its font.
TEST(VclLabel, IsPaintedByItsParent)
{
    void* Panel = Create("@Extctrls@TPanel@");
    auto* L = static_cast<TCustomLabelRec*>(Create("@Stdctrls@TLabel@", Panel));
    SetParent(L, Panel);
    SetBounds(L, 50, 10, 60, 20);
    SetText(L, L"WW");
    const int Narrow = L->Width;
    SetText(L, L"WWWW");
    EXPECT_GT(Narrow, 4);
    EXPECT_GT(L->Width, Narrow + Narrow / 2); // AutoSize: wider text, wider label
    EXPECT_EQ(L->Left, 50);
    Call<void(void*, int32_t)>("@Graphics@TFont@SetColor$qqr15Graphics@TColor", L->Font, int32_t(RGB(255, 0, 0)));
    L->Color = int32_t(RGB(0, 255, 0));

    for (bool Transparent : {false, true}) {
        SCOPED_TRACE(Transparent ? "transparent" : "opaque");
        Call<void(void*, bool)>("@Stdctrls@TCustomLabel@SetTransparent$qqro", L, Transparent);
        TDib Dib(160, 40, 0x00FFFFFF);
        Perform(Panel, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(Dib.DC), PRF_CLIENT);
        int Red = 0, Green = 0, Outside = 0;
        for (int Y = 0; Y < 40; ++Y)
            for (int X = 0; X < 160; ++X) {
                const uint32_t P = Dib.At(X, Y);
                const bool In = X >= L->Left && X < L->Left + L->Width && Y >= L->Top && Y < L->Top + L->Height;
                if (P == 0xFFFFFFu) continue;
                if (!In) ++Outside;
                else if (P == 0xFF0000u) ++Red;
                else if (P == 0x00FF00u) ++Green;
            }
        EXPECT_GT(Red, 5);
        EXPECT_EQ(Outside, 0);
        if (Transparent) EXPECT_EQ(Green, 0);
        else EXPECT_GT(Green, L->Width * L->Height / 2);
    }
    Free(Panel);
}
