/*
 * Asks the system for the process's GDI object count and, when that gives 0, walks the GDI handle
 * table itself. The walk reads the thread block through fs, follows pointers to the table by a
 * native or a WoW64 route, and ends with no table when a checked pointer is nil.
 */
#include "standin/kit/GdiObjects.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace workbench {
namespace {

constexpr uint32_t kTableEntries = 65536;
constexpr uint32_t kEntrySize = 24;
constexpr uint32_t kTypeOffset = 14;

// A 64-bit pointer that a 32-bit process can use (nullptr when it lies above 4 GiB or is nil).
const uint8_t* Low(uint64_t P) { return P && P <= 0xFFFFFFFFull ? reinterpret_cast<const uint8_t*>(uintptr_t(P)) : nullptr; }

// Copied bytewise, so P needs no 8-byte alignment.
uint64_t Read64(const uint8_t* P)
{
    uint64_t V;
    std::memcpy(&V, P, 8);
    return V;
}

const uint8_t* HandleTable()
{
    const uint8_t* Teb;
    asm("movl %%fs:0x18, %0" : "=r"(Teb));
    BOOL Wow64 = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &Wow64)) return nullptr;
    if (!Wow64) {
        const uint8_t* Peb = *reinterpret_cast<const uint8_t* const*>(Teb + 0x30);
        return Peb ? *reinterpret_cast<const uint8_t* const*>(Peb + 0x94) : nullptr;
    }
    const uint8_t* Teb64 = Low(*reinterpret_cast<const uint32_t*>(Teb + 0xF70));
    const uint8_t* Peb64 = Teb64 ? Low(Read64(Teb64 + 0x60)) : nullptr;
    return Peb64 ? Low(Read64(Peb64 + 0xF8)) : nullptr;
}

}  // namespace

long LiveGdiObjects()
{
    // A 0 counts as no answer, so a process that really has no objects is scanned too.
    if (DWORD N = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS)) return long(N);
    const uint8_t* Table = HandleTable();
    if (!Table) return -1;
    long Live = 0;
    // Entry 2, for example, has its type byte at 2 * 24 + 14 = 62.
    for (uint32_t I = 0; I < kTableEntries; ++I)
        if (Table[I * kEntrySize + kTypeOffset]) ++Live;
    return Live;
}

}  // namespace workbench
