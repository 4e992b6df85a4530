// Small helpers of the redirect and trampoline code: rel32 displacements and unaligned 32-bit
// values inside instruction bytes. Internal to engine/.
#pragma once

#include <cstdint>
#include <cstring>

// The rel32 of a 5-byte E8/E9 at At that reaches Target.
inline int32_t RelativeDisplacement(const void* At, const void* Target)
{
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(Target) - (reinterpret_cast<uintptr_t>(At) + 5));
}

inline int32_t ReadInt32(const void* P)
{
    int32_t v;
    std::memcpy(&v, P, sizeof v);
    return v;
}

inline void WriteInt32(void* P, int32_t V)
{
    std::memcpy(P, &V, sizeof V);
}
