// Host routine and permanent replacement side by side: the first 5 bytes of each entry as the host
// has them and as the patch left them, written back and forth before each run, so both sides are
// called through the same exported entries.
#pragma once
#include "standin/kit/Workbench.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

class TEntrySwap {
public:
    // Records the host's bytes of each entry (before the patch installs).
    explicit TEntrySwap(std::vector<void*> Entries) : Entries_(std::move(Entries))
    {
        for (void* E : Entries_) Host_.push_back(Read(E));
    }
    // Records the bytes the patch wrote; false when an entry is not a jump now.
    bool TakePatched()
    {
        for (void* E : Entries_) {
            if (static_cast<const uint8_t*>(E)[0] != 0xE9) return false;
            New_.push_back(Read(E));
        }
        return true;
    }
    void UseHost() { Write(Host_); }
    void UsePatched() { Write(New_); }

private:
    using TBytes = std::vector<uint8_t>;
    static TBytes Read(const void* E) { return TBytes(static_cast<const uint8_t*>(E), static_cast<const uint8_t*>(E) + 5); }
    void Write(std::vector<TBytes>& Bytes)
    {
        for (size_t I = 0; I < Entries_.size(); ++I) workbench::WriteCode(Entries_[I], Bytes[I].data(), 5);
    }
    std::vector<void*> Entries_;
    std::vector<TBytes> Host_, New_;
};

} // namespace bench
