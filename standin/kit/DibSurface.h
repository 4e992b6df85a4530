// A caller's 32-bpp top-down DIB section selected into a memory DC: what tests paint controls
// into, so that pixels can be read and compared without a display.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

namespace workbench {

struct TDib {
    HDC DC = nullptr;
    HBITMAP Bmp = nullptr;
    HGDIOBJ Old = nullptr;
    uint32_t* Bits = nullptr;
    int W, H;
    TDib(int W_, int H_, uint32_t Fill) : W(W_), H(H_)
    {
        BITMAPINFO BI{};
        BI.bmiHeader = {sizeof(BITMAPINFOHEADER), W, -H, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* P;
        Bmp = CreateDIBSection(nullptr, &BI, DIB_RGB_COLORS, &P, nullptr, 0);
        Bits = static_cast<uint32_t*>(P);
        DC = CreateCompatibleDC(nullptr);
        Old = SelectObject(DC, Bmp);
        for (int I = 0; I < W * H; ++I) Bits[I] = Fill;
    }
    ~TDib()
    {
        SelectObject(DC, Old);
        DeleteDC(DC);
        DeleteObject(Bmp);
    }
    TDib(const TDib&) = delete;
    TDib& operator=(const TDib&) = delete;
    uint32_t At(int X, int Y) { GdiFlush(); return Bits[Y * W + X] & 0xFFFFFF; }
    // Every pixel (colour bits only), row by row.
    std::vector<uint32_t> Pixels()
    {
        GdiFlush();
        std::vector<uint32_t> P(Bits, Bits + W * H);
        for (uint32_t& V : P) V &= 0xFFFFFF;
        return P;
    }
};

} // namespace workbench
