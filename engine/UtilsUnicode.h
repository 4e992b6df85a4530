// The Unicode fallbacks of Utils' 8-bit hash and comparison (internal to the engine).
#pragma once

#include <cstdint>

// Hash of the lower-cased (invariant locale) UTF-16 form of a UTF-8 text; 0 when the text does
// not fit into 260 units or cannot be mapped.
uint32_t UnicodeIdentifierHash(const char* Utf8);
// Case-insensitive comparison of two whole UTF-8 texts as UTF-16 (-1, 0, 1); a text longer than
// 32752 units compares as empty.
int UnicodeCompareText(const char* S1, const char* S2);
