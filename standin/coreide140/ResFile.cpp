// coreide140.bpl: the project resource file's icon writer (ResFile.S). ResFile_LoadIcon reads the
// icon file from the stream's position to its end, checks its directory and fills the group-icon
// directory the routine completes; a file that is not an icon raises, as the host's reader does.
// Tests read the last group directory (6 bytes of header, 14 per image) and the last image's
// bit count as the routine's EDX left it.
#include "standin/kit/HostRaise.h"
#include "standin/kit/StandIn.h"

#include "delphi/RtlImports.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> File;          // the icon file being added
std::vector<uint8_t> Group;         // its group-icon directory
std::wstring GroupName;
uint32_t LastBits = 0;

uint16_t Word(const uint8_t* P) { uint16_t V; std::memcpy(&V, P, 2); return V; }
uint32_t Dword(const uint8_t* P) { uint32_t V; std::memcpy(&V, P, 4); return V; }

// Whether File holds an icon directory whose every image lies inside it (at least 16 bytes each:
// the header fields the writer reads).
bool ValidIcon(uint32_t& Count)
{
    if (File.size() < 6 || Word(&File[0]) != 0 || Word(&File[2]) != 1) return false;
    Count = Word(&File[4]);
    if (6 + 16ull * Count > File.size()) return false;
    for (uint32_t I = 0; I < Count; ++I) {
        const uint8_t* E = &File[6 + 16 * I];
        uint64_t Size = Dword(E + 8), Offset = Dword(E + 12);
        if (Size < 16 || Offset + Size > File.size()) return false;
    }
    return true;
}

} // namespace

extern "C" {

// Returns the group directory's first entry; Count and Bytes tell the routine what to walk.
uint8_t* __cdecl ResFile_LoadIcon(void* Stream, const wchar_t* Name, uint32_t* Count, const uint8_t** Bytes)
{
    const int Position = int(Rtl_TStream_GetPosition(Stream));
    const int End = Rtl_TStream_Seek(Stream, 0, 2);
    Rtl_TStream_Seek(Stream, Position, 0);
    File.assign(End > Position ? End - Position : 0, 0);
    if (!File.empty()) Rtl_TStream_ReadBuffer(Stream, File.data(), int(File.size()));
    uint32_t N = 0;
    if (!ValidIcon(N)) StandInRaise(RtlClass::Exception(), L"Invalid icon file");
    GroupName = Name ? Name : L"";
    Group.assign(6 + 14 * N, 0);
    std::memcpy(&Group[0], &File[0], 6);
    for (uint32_t I = 0; I < N; ++I) {
        const uint8_t* E = &File[6 + 16 * I];
        uint8_t* G = &Group[6 + 14 * I];
        std::memcpy(G, E, 4);         // width, height, colours, reserved
        std::memcpy(G + 8, E + 8, 4); // bytes in the image
        const uint16_t Id = uint16_t(I + 1);
        std::memcpy(G + 12, &Id, 2);
    }
    *Count = N;
    *Bytes = File.data();
    return Group.data() + 6;
}

void __cdecl ResFile_IconAdded(uint32_t Bits) { LastBits = Bits; }

// The last group directory: copies up to Size bytes, returns its whole size.
__declspec(dllexport) int StandInIconGroup(uint8_t* Buffer, int Size)
{
    if (Buffer && Size > 0) std::memcpy(Buffer, Group.data(), std::min<size_t>(Size, Group.size()));
    return int(Group.size());
}

__declspec(dllexport) uint32_t StandInIconLastBits() { return LastBits; }

__declspec(dllexport) const wchar_t* StandInIconGroupName() { return GroupName.c_str(); }

} // extern "C"
