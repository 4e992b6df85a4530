// Icon files for the icon tests: bitmap-info-header images, PNG- and MNG-like images (a signature
// and a 13-byte header chunk) and the icon file of a list of images.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace icontest {

using TBytes = std::vector<uint8_t>;

inline void Put16(TBytes& B, size_t At, uint16_t V) { std::memcpy(&B[At], &V, 2); }
inline void Put32(TBytes& B, size_t At, uint32_t V) { std::memcpy(&B[At], &V, 4); }
inline uint16_t Get16(const uint8_t* P) { uint16_t V; std::memcpy(&V, P, 2); return V; }

// A bitmap info header (16 × 32, one plane) and some pixel bytes.
inline TBytes Bmp(uint16_t Bits)
{
    TBytes B(40 + 64, 0x5A);
    Put32(B, 0, 40);
    Put32(B, 4, 16);
    Put32(B, 8, 32);
    Put16(B, 12, 1);
    Put16(B, 14, Bits);
    return B;
}

// A signature, then a header chunk of length 13 named Chunk ("IHDR", "MHDR"), then data.
inline TBytes Compressed(std::initializer_list<uint8_t> Signature, const char* Chunk)
{
    TBytes B(Signature);
    for (uint8_t C : {0, 0, 0, 13}) B.push_back(C);
    for (int I = 0; I < 4; ++I) B.push_back(uint8_t(Chunk[I]));
    for (int I = 0; I < 17; ++I) B.push_back(uint8_t(I * 11));
    return B;
}
inline TBytes Png() { return Compressed({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, "IHDR"); }
inline TBytes Mng() { return Compressed({0x8A, 0x4D, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, "MHDR"); }
inline TBytes NearPng() { return Compressed({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0B}, "IHDR"); }

// An icon file of these images; the file's own planes/bit-count fields hold 0x7777, which the
// writer must never copy.
inline TBytes IconFile(const std::vector<TBytes>& Images)
{
    const size_t N = Images.size();
    TBytes F(6 + 16 * N, 0);
    Put16(F, 2, 1);
    Put16(F, 4, uint16_t(N));
    for (size_t I = 0; I < N; ++I) {
        const size_t E = 6 + 16 * I;
        F[E] = uint8_t(16 * (I + 1));
        F[E + 1] = uint8_t(16 * (I + 1));
        F[E + 2] = uint8_t(I);
        Put16(F, E + 4, 0x7777);
        Put16(F, E + 6, 0x7777);
        Put32(F, E + 8, uint32_t(Images[I].size()));
        Put32(F, E + 12, uint32_t(F.size()));
        F.insert(F.end(), Images[I].begin(), Images[I].end());
    }
    return F;
}

} // namespace icontest
