// Routines written as bytes into real executable memory, so redirects are run, not just compared.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

// Host routines in the register convention: the first arguments in EAX, EDX, ECX.
using RegFn2 = int(__attribute__((regparm(3))) *)(int, int);

class CodePage {
public:
    explicit CodePage(DWORD Protect = PAGE_EXECUTE_READ)
        : Base(static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE))),
          Protect(Protect) {}
    ~CodePage() { VirtualFree(Base, 0, MEM_RELEASE); }
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

    // Places bytes at Offset; the page is left with the final protection (read-only code by default,
    // so every write has to go through the engine's primitives).
    uint8_t* Put(size_t Offset, std::initializer_list<uint8_t> Bytes) { return Put(Offset, std::vector<uint8_t>(Bytes)); }
    uint8_t* Put(size_t Offset, const std::vector<uint8_t>& Bytes)
    {
        DWORD old;
        VirtualProtect(Base, 4096, PAGE_EXECUTE_READWRITE, &old);
        std::memcpy(Base + Offset, Bytes.data(), Bytes.size());
        VirtualProtect(Base, 4096, Protect, &old);
        FlushInstructionCache(GetCurrentProcess(), Base, 4096);
        return Base + Offset;
    }
    // E8/E9 rel32 bytes from At to Target.
    static std::vector<uint8_t> Rel(uint8_t OpCode, const void* At, const void* Target)
    {
        const int32_t rel = int32_t(uintptr_t(Target) - (uintptr_t(At) + 5));
        std::vector<uint8_t> bytes{OpCode, 0, 0, 0, 0};
        std::memcpy(bytes.data() + 1, &rel, 4);
        return bytes;
    }
    DWORD ProtectionAt(const void* P) const
    {
        MEMORY_BASIC_INFORMATION info{};
        VirtualQuery(P, &info, sizeof info);
        return info.Protect;
    }

    uint8_t* const Base;
    const DWORD Protect;
};

inline std::vector<uint8_t> BytesAt(const void* P, size_t N)
{
    const uint8_t* p = static_cast<const uint8_t*>(P);
    return std::vector<uint8_t>(p, p + N);
}

inline int32_t Int32At(const void* P)
{
    int32_t v;
    std::memcpy(&v, P, 4);
    return v;
}

// Fixture routines (register convention, a in EAX, b in EDX).
// Mul10Add(a, b) = 10 * a + b, with the prologue 55 8B EC 53 8B D8.
inline const std::vector<uint8_t> Mul10Add = {
    0x55,             // push ebp
    0x8B, 0xEC,       // mov ebp, esp
    0x53,             // push ebx
    0x8B, 0xD8,       // mov ebx, eax
    0x6B, 0xDB, 0x0A, // imul ebx, ebx, 10
    0x01, 0xD3,       // add ebx, edx
    0x8B, 0xC3,       // mov eax, ebx
    0x5B,             // pop ebx
    0x5D,             // pop ebp
    0xC3,             // ret
};
// Triple(a) = 3 * a; Quintuple(a) = 5 * a.
inline const std::vector<uint8_t> Triple = {0x8D, 0x04, 0x40, 0xC3};    // lea eax, [eax+eax*2]; ret
inline const std::vector<uint8_t> Quintuple = {0x8D, 0x04, 0x80, 0xC3}; // lea eax, [eax+eax*4]; ret
