// The place of an export's name in a loaded module's image, so a test can break one byte of it and
// see the patch that looks the export up stay failed.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstring>

inline uint8_t* ExportNameInImage(HMODULE M, const char* Name)
{
    auto* Base = reinterpret_cast<uint8_t*>(M);
    auto* Nt = reinterpret_cast<IMAGE_NT_HEADERS*>(Base + reinterpret_cast<IMAGE_DOS_HEADER*>(Base)->e_lfanew);
    const size_t Size = Nt->OptionalHeader.SizeOfImage, Len = std::strlen(Name) + 1;
    for (size_t I = 0; I + Len <= Size; ++I)
        if (std::memcmp(Base + I, Name, Len) == 0) return Base + I;
    return nullptr;
}
