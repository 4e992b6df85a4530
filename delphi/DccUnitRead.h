// The compiler's unit reader as its name routine sees it, where the host leaves it open (chosen
// once here; the stand-in compiler and the plug-in both use it):
//   - the reader record: Position (the next byte) and End (one past the last byte of the data);
//   - a name in a unit file: a length byte, or 255 followed by a 32-bit length, then the bytes;
//   - ReadName(Reader EAX, Dest EDX) writes the name zero-terminated into a room of
//     kDccNameRoom bytes (names up to 255 bytes and the terminator).
#pragma once

#include <cstddef>
#include <cstdint>

struct TDccUnitReader {
    uint8_t* Position;
    uint8_t* End;
};
static_assert(sizeof(TDccUnitReader) == 8);

constexpr std::size_t kDccNameRoom = 256;
constexpr uint8_t kDccLongNameLength = 255;  // a 32-bit length follows
