// A running FNV-1a hash over what a stand-in workload answered, printed so that runs with and
// without patches can be compared by their transcripts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct TChecksum {
    uint32_t Value = 2166136261u;
    void Add(const void* P, std::size_t N)
    {
        for (std::size_t I = 0; I < N; ++I) Value = (Value ^ static_cast<const uint8_t*>(P)[I]) * 16777619u;
    }
    void Add(uint32_t V) { Add(&V, sizeof V); }
    // The bytes, then the length: "ab" + "c" and "a" + "bc" differ.
    void Add(const std::string& S)
    {
        Add(S.data(), S.size());
        Add(static_cast<uint32_t>(S.size()));
    }
};
