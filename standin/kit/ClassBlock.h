// A class block in a stand-in module's static data, for a class built at load (TDerivedClass with
// caller storage) whose reference the module exports ("@Unit@Class@" = the block + 88). The
// instance size is there before the module runs, as in the host's images, for readers of the image.
#pragma once

#include "delphi/ClassTable.h"

#include <cstddef>
#include <cstdint>

template <size_t Bytes>
struct alignas(16) TStaticClassBlock {
    uint8_t Head[vmt::HeaderSize + vmt::InstanceSize];
    int32_t InstanceSize;
    uint8_t Rest[Bytes - vmt::HeaderSize - vmt::InstanceSize - 4];
};
static_assert(offsetof(TStaticClassBlock<512>, InstanceSize) == 36);
