// The compiler's token allocator and current-token record as the token patches see them, where the
// host leaves them open (chosen once here; the stand-in compiler and the plug-in both use it):
//   - TokenAlloc(Size EAX) answers a block of at least Size bytes in EAX; TokenFree(Block EAX)
//     takes it back (a nil block is not freed); both in the register convention;
//   - the compiler's strlen is cdecl: strlen(Text) with the text on the stack, the length in EAX;
//   - the current token: its first byte is 0 while the 32-bit Length at offset 40 is the length of
//     its zero-terminated Text; a token whose text was rewritten in place after the scan (a string
//     literal with its quotes taken out) has a non-zero first byte and a Length that no longer
//     counts (the length scanned).
#pragma once

#include <cstddef>
#include <cstdint>

struct TDccToken {
    uint8_t Rewritten;  // +0 non-zero: Text was rewritten in place, Length is stale
    uint8_t Pad[3];
    uint32_t Kind;      // +4 kDccToken...
    char* Text;         // +8 the token's text, zero-terminated
    uint32_t Line;      // +12
    uint32_t Column;    // +16
    uint32_t Position;  // +20 the source offset after the token
    uint32_t Start;     // +24 the source offset of the token
    uint32_t Reserved[3];
    uint32_t Length;    // +40 the length of Text as scanned
    uint32_t Hash;      // +44
};
static_assert(sizeof(TDccToken) == 48);
static_assert(offsetof(TDccToken, Length) == 40);

enum : uint32_t { kDccTokenEnd = 0, kDccTokenIdent = 1, kDccTokenNumber = 2, kDccTokenString = 3, kDccTokenSymbol = 4 };
