// The splash label on a real splash window (under a virtual display): the frame and the tinted
// share of the bar read back from the window's own DC, and a screenshot of the screen.
#include "registry/SplashLabel.h"

#include "delphi/HostCall.h"
#include "delphi/HostString.h"
#include "delphi/VclControls.h"
#include "tests/support/PatchFixture.h"
#include "tests/support/WindowTest.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

namespace {

void NoOp() {}

TEST(SplashWindow, BarFrameAndTintOnTheWindow)
{
    if (!testsupport::HasDisplay()) GTEST_SKIP() << "no display";
    HMODULE Vcl = testsupport::LoadStandIn(L"vcl140.bpl");
    // Exports are looked up by their mangled Delphi names, so a name must match the package's
    // export letter for letter.
    auto P = [&](const char* N) { return reinterpret_cast<void*>(GetProcAddress(Vcl, N)); };
    // The export is the address of the global variable, so one dereference yields the Application
    // object itself.
    void* App = *static_cast<void**>(P("@Forms@Application"));
    void* Form = HostConstruct<void*>(P("@Forms@TCustomForm@$bctr$qqrp18Classes@TComponent"), P("@Forms@TForm@"), App);
    UnicodeString Name(L"SplashScreen");
    HostCall<void(void*, const wchar_t*)>(P("@Classes@TComponent@SetName$qqrx20System@UnicodeString"), Form, Name.Raw());
    auto* F = static_cast<vcl::TCustomFormRec*>(Form);
    F->BorderStyle = vcl::bsNone;
    F->Color = 0x806040; // RGB 40 60 80
    HostCall<void(void*, int, int, int, int)>(P("@Controls@TControl@SetBounds$qqriiii"), Form, 100, 100, 480, 280);
    HostCall<void(void*)>(P("@Forms@TCustomForm@Show$qqrv"), Form);
    HWND Wnd = F->Handle;
    ASSERT_TRUE(Wnd);

    void* Label = splashlabel::FindOrCreateLabel(Form, &NoOp);
    ASSERT_TRUE(Label);
    splashlabel::SetPosition(Label, 37);
    // Paints any invalid region at once through WM_PAINT, so the bar at 37 is on the window before
    // its pixels are copied.
    UpdateWindow(Wnd);
    const auto* L = static_cast<vcl::TCustomLabelRec*>(Label);

    // The window DC, copied as 32-bit pixels.
    RECT C;
    GetClientRect(Wnd, &C);
    const int W = C.right, H = C.bottom;
    HDC WinDC = GetDC(Wnd);
    HDC Mem = CreateCompatibleDC(WinDC);
    BITMAPINFO Bi{};
    // The negative height makes the bitmap top-down, and 32-bit rows need no padding, so pixel (X,
    // Y) is simply Px[Y * W + X].
    Bi.bmiHeader = {sizeof(BITMAPINFOHEADER), W, -H, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    uint32_t* Px = nullptr;
    HBITMAP B = CreateDIBSection(Mem, &Bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&Px), nullptr, 0);
    HGDIOBJ Old = SelectObject(Mem, B);
    BitBlt(Mem, 0, 0, W, H, WinDC, 0, 0, SRCCOPY);
    // GDI may batch its drawing, so the copy has to be flushed before Px is read directly.
    GdiFlush();
    // The mask drops the unused high byte. What is left is 0xRRGGBB, the reverse of the byte order
    // of Color above.
    auto At = [&](int X, int Y) { return Px[Y * W + X] & 0xFFFFFF; };

    // The frame's top row inside the label, starting at its left edge.
    int Top = -1;
    for (int Y = L->Top; Y < L->Top + L->Height && Top < 0; ++Y)
        if (At(L->Left, Y) == 0x808080) Top = Y;
    ASSERT_GE(Top, 0);
    int Right = L->Left;
    while (Right < W && At(Right, Top) == 0x808080) ++Right;
    EXPECT_EQ(At(L->Left, Top + 7), 0x808080u); // 8 rows high
    EXPECT_EQ(At(Right - 1, Top + 7), 0x808080u);
    // Right is one past the last frame pixel, so taking off two leaves the columns between the
    // left and right borders.
    const int Inner = Right - L->Left - 2;
    ASSERT_GT(Inner, 0);
    for (int Y = Top + 1; Y <= Top + 6; ++Y) {
        int Tinted = 0;
        for (int X = L->Left + 1; X <= L->Left + Inner; ++X) {
            const uint32_t V = At(X, Y);
            const bool T = (V & 0xFF) == 255 && ((V >> 8) & 0xFF) <= 205 && ((V >> 16) & 0xFF) <= 205;
            if (T) ++Tinted;
            // The division rounds down: with Inner at 150, 150 * 37 / 100 is 55, so offsets 0 to
            // 54 must be tinted and offset 55 must not.
            EXPECT_EQ(T, X - L->Left - 1 < Inner * 37 / 100) << X << "," << Y;
        }
        EXPECT_EQ(Tinted, Inner * 37 / 100);
    }
    EXPECT_EQ(At(L->Left + 1, Top + 3), 0x0E2EFFu);
    EXPECT_TRUE(testsupport::TakeScreenshot("splash"));
    // A bitmap cannot be deleted properly while it is selected into a DC, so the old one goes back
    // first.
    SelectObject(Mem, Old);
    DeleteObject(B);
    DeleteDC(Mem);
    ReleaseDC(Wnd, WinDC);
    HostDestroy(P("@Forms@TCustomForm@$bdtr$qqrv"), Form);
}

} // namespace
