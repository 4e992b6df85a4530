/*
 * Reads a whole BMP file into memory, checks its headers and size, and converts the pixels to
 * top-first 0xRRGGBB values; Out is not touched until all checks have passed.
 */
#include "tests/support/BmpFile.h"

#include <windows.h>

#include <cstring>

namespace testsupport {

bool ReadBmp(const std::wstring& File, TPixels& Out)
{
    HANDLE F = CreateFileW(File.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (F == INVALID_HANDLE_VALUE) return false;
    std::vector<uint8_t> B;
    uint8_t Buf[65536];
    for (DWORD Got; ReadFile(F, Buf, sizeof Buf, &Got, nullptr) && Got;) B.insert(B.end(), Buf, Buf + Got);
    CloseHandle(F);
    BITMAPFILEHEADER Fh;
    BITMAPINFOHEADER Ih;
    if (B.size() < sizeof Fh + sizeof Ih) return false;
    // Copied out because the byte buffer promises no alignment for the header structs.
    std::memcpy(&Fh, B.data(), sizeof Fh);
    std::memcpy(&Ih, B.data() + sizeof Fh, sizeof Ih);
    if (Fh.bfType != 0x4D42 || Ih.biWidth <= 0 || Ih.biHeight == 0 || (Ih.biBitCount != 24 && Ih.biBitCount != 32) ||
        (Ih.biCompression != BI_RGB && Ih.biCompression != BI_BITFIELDS))
        return false;
    const int W = Ih.biWidth, H = Ih.biHeight < 0 ? -Ih.biHeight : Ih.biHeight;
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes take 15, so Stride is 18 & ~3
    // = 16.
    const size_t Bpp = Ih.biBitCount / 8, Stride = (size_t(W) * Bpp + 3) & ~size_t(3);
    // Checking the offset first keeps the unsigned subtraction from wrapping.
    if (Fh.bfOffBits > B.size() || B.size() - Fh.bfOffBits < Stride * size_t(H)) return false;
    Out.Width = W;
    Out.Height = H;
    Out.Rgb.assign(size_t(W) * size_t(H), 0);
    for (int Y = 0; Y < H; ++Y) {
        // A negative height means the top row is stored first; otherwise row 0 is the last one in
        // the file.
        const uint8_t* Row = B.data() + Fh.bfOffBits + Stride * size_t(Ih.biHeight < 0 ? Y : H - 1 - Y);
        for (int X = 0; X < W; ++X) {
            const uint8_t* P = Row + size_t(X) * Bpp; // blue, green, red[, unused]
            Out.Rgb[size_t(Y) * size_t(W) + size_t(X)] = uint32_t(P[2]) << 16 | uint32_t(P[1]) << 8 | P[0];
        }
    }
    return true;
}

}  // namespace testsupport
