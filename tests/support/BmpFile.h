// Pixels of a BMP file (24 or 32 bits a pixel, uncompressed, either row order), as the stand-in
// IDE's splash captures and the window-test script's BMP screenshots write them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct TPixels {
    int Width = 0, Height = 0;
    std::vector<uint32_t> Rgb;  // 0xRRGGBB, top row first
    uint32_t At(int X, int Y) const { return Rgb[size_t(Y) * size_t(Width) + size_t(X)]; }
    bool Inside(int X, int Y) const { return X >= 0 && Y >= 0 && X < Width && Y < Height; }
};

// False when the file is missing or not a BMP of that kind.
bool ReadBmp(const std::wstring& File, TPixels& Out);

}  // namespace testsupport
