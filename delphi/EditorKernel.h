// coreide140.bpl's editor-kernel records, as far as the editor patches read them: a view's field
// at +12 points to its buffer, whose 32-bit option flags lie at +6 (unaligned). The flag bits are
// the ones the patches test and change. The plug-in and the stand-in both take them from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace editorkernel {

constexpr std::size_t kViewBuffer = 12;  // view: the buffer it shows
constexpr std::size_t kBufferFlags = 6;  // buffer: the option flags, 32 bits, unaligned

// Buffer option bits.
constexpr uint32_t kNoTrailingBlanks = 0x20;   // stops the kernel from keeping trailing blanks
constexpr uint32_t kKeepTrailingBlanks = 0x40; // the trailing-blank keeping option
constexpr uint32_t kUndoDisabledRun = 0x200;   // a command runs with undo disabled
constexpr uint32_t kUndoDisabled = 0x800;      // undo is disabled for the buffer

inline uint8_t* FlagsOf(void* View)
{
    uint8_t* Buffer = *reinterpret_cast<uint8_t**>(static_cast<uint8_t*>(View) + kViewBuffer);
    return Buffer + kBufferFlags;
}
inline uint32_t ReadFlags(void* View)
{
    uint32_t F;
    std::memcpy(&F, FlagsOf(View), 4);
    return F;
}
inline void WriteFlags(void* View, uint32_t F) { std::memcpy(FlagsOf(View), &F, 4); }

// The kernel keeps trailing blanks when the keeping option is on and nothing stops it.
constexpr bool KeepsTrailingBlanks(uint32_t Flags)
{
    return (Flags & kKeepTrailingBlanks) && !(Flags & kNoTrailingBlanks);
}

} // namespace editorkernel
