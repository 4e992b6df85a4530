// Byte-signature search in host code.
//
// A signature is an array of 16-bit values, at least 4 long: 0..255 must equal the byte at that
// position, SigAny (-1) matches any byte. The result is the address of the pattern's first element,
// also when that element is a wildcard.
//
//     static const int16_t Sig[] = {0x55, 0x8B, 0xEC, SigAny, 0x53};
//     void* P = FindMethodPtr(GetModuleHandleW(L"coreide140.bpl"), Sig, 0x10000);
//
// The search covers only executable regions of the allocation (normally the module image) it
// starts in, each up to its own end, within MaxSize bytes of the start: 0x10000 means 16 MiB (what
// callers pass to mean "the whole module"), 0 or less means no bound, other values bound the
// positions of the first non-wildcard element. Not found, a refused pattern, a failed region query
// or a fault while reading: nullptr. Nothing is thrown.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

constexpr int16_t SigAny = -1;

void* FindMethodPtr(const void* StartAddress, const int16_t* Pattern, size_t PatternLength, int MaxSize);
// From the module's base address.
void* FindMethodPtr(HMODULE ModuleHandle, const int16_t* Pattern, size_t PatternLength, int MaxSize);

template <size_t N>
inline void* FindMethodPtr(const void* StartAddress, const int16_t (&Pattern)[N], int MaxSize)
{
    return FindMethodPtr(StartAddress, Pattern, N, MaxSize);
}
template <size_t N>
inline void* FindMethodPtr(HMODULE ModuleHandle, const int16_t (&Pattern)[N], int MaxSize)
{
    return FindMethodPtr(ModuleHandle, Pattern, N, MaxSize);
}
inline void* FindMethodPtr(const void* StartAddress, const std::vector<int16_t>& Pattern, int MaxSize)
{
    return FindMethodPtr(StartAddress, Pattern.data(), Pattern.size(), MaxSize);
}

// The target of the E8/E9 rel32 instruction at Op (a call or jump a signature found), read only.
inline void* RelCallTarget(const void* Op)
{
    int32_t Rel;
    std::memcpy(&Rel, static_cast<const uint8_t*>(Op) + 1, sizeof Rel);
    return const_cast<uint8_t*>(static_cast<const uint8_t*>(Op) + 5 + Rel);
}

// Parses a signature written as hexadecimal bytes separated by blanks, "??" for any byte
// ("55 8B EC ?? 53"). False (Pattern left empty) on anything else.
bool ParseSignature(std::string_view Text, std::vector<int16_t>& Pattern);

// Whether the bytes at Address match Pattern exactly there (SigAny matches any byte). Address must be
// readable for the pattern's length (code of a loaded module).
bool SignatureMatchesAt(const void* Address, const int16_t* Pattern, size_t PatternLength);
template <size_t N>
inline bool SignatureMatchesAt(const void* Address, const int16_t (&Pattern)[N])
{
    return SignatureMatchesAt(Address, Pattern, N);
}
