// A patch's K-th write failing (torn: its first byte lands), to see that a patch whose commit fails
// leaves the host code as it was and stays failed.
#pragma once

#include "engine/PatchWritesTesting.h"

#include <cstddef>

namespace collectionstest {

struct TFailingWrites {
    static inline int FailAt = 0;
    static inline int Writes = 0;
    static bool Write(void* Address, const void* Data, size_t Size)
    {
        if (++Writes == FailAt) {
            WriteProtectedMemory(Address, Data, 1);
            return false;
        }
        return WriteProtectedMemory(Address, Data, Size);
    }
    // Runs Install with the K-th write failing; the number of writes tried.
    template <typename F>
    static int Run(int K, F Install)
    {
        FailAt = K;
        Writes = 0;
        SetPatchWriteFunction(&Write);
        Install();
        SetPatchWriteFunction(nullptr);
        return Writes;
    }
};

} // namespace collectionstest
