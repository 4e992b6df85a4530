// FindMethodPtr: a first-byte loop over the executable regions of one allocation, then a full
// compare at each candidate, under a fault guard (a fault ends the search with nil).
#include "engine/Signatures.h"

#include "delphi/SehFrames.h"

namespace {

struct TScan {
    const uint8_t* From; // first candidate position (of element K)
    const uint8_t* To;   // end of the candidate positions
    const int16_t* Pattern;
    size_t Length;
    size_t K;            // first non-wildcard element
    const uint8_t* Found;
};

__attribute__((noinline)) void ScanRange(TScan& S)
{
    const uint8_t First = static_cast<uint8_t>(S.Pattern[S.K]);
    const int16_t* Rest = S.Pattern + S.K + 1;
    const size_t RestLength = S.Length - S.K - 1;
    for (const uint8_t* X = S.From; X < S.To; ++X) {
        if (*X != First) continue;
        size_t I = 0;
        // The tail may lie beyond the range (and beyond the region); the guard catches a fault.
        while (I < RestLength && (Rest[I] == SigAny || X[1 + I] == static_cast<uint8_t>(Rest[I]))) ++I;
        if (I == RestLength) {
            S.Found = X;
            return;
        }
    }
}

// False when the scan faulted (an access violation or the like while reading).
bool GuardedScan(TScan& S) { return FaultGuard([&] { ScanRange(S); }); }

bool Executable(const MEMORY_BASIC_INFORMATION& Info)
{
    constexpr DWORD ExecuteMask = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return Info.State == MEM_COMMIT && (Info.Protect & ExecuteMask) != 0 && (Info.Protect & PAGE_GUARD) == 0;
}

} // namespace

void* FindMethodPtr(const void* StartAddress, const int16_t* Pattern, size_t PatternLength, int MaxSize)
{
    if (MaxSize == 0x10000) MaxSize = 0x1000000;
    if (StartAddress == nullptr || Pattern == nullptr || PatternLength < 4) return nullptr;
    size_t K = 0;
    while (K < PatternLength && Pattern[K] == SigAny) ++K;
    if (K == PatternLength) return nullptr;

    MEMORY_BASIC_INFORMATION Info;
    if (VirtualQuery(StartAddress, &Info, sizeof Info) == 0) return nullptr;
    const void* AllocationBase = Info.AllocationBase;
    const uintptr_t Start = reinterpret_cast<uintptr_t>(StartAddress);
    // The bound, clamped at the top of the address space.
    const uintptr_t Limit = MaxSize > 0 ? (Start + static_cast<uintptr_t>(MaxSize) < Start
                                               ? UINTPTR_MAX
                                               : Start + static_cast<uintptr_t>(MaxSize))
                                        : UINTPTR_MAX;
    uintptr_t Addr = Start;
    for (;;) {
        const uintptr_t RegionEnd = reinterpret_cast<uintptr_t>(Info.BaseAddress) + Info.RegionSize;
        if (Executable(Info)) {
            TScan S{reinterpret_cast<const uint8_t*>(Addr), reinterpret_cast<const uint8_t*>(RegionEnd < Limit ? RegionEnd : Limit),
                    Pattern, PatternLength, K, nullptr};
            if (!GuardedScan(S)) return nullptr;
            if (S.Found) return const_cast<uint8_t*>(S.Found - K);
        }
        Addr = RegionEnd;
        if (Addr >= Limit || Addr == 0) return nullptr;
        if (VirtualQuery(reinterpret_cast<const void*>(Addr), &Info, sizeof Info) == 0) return nullptr;
        if (Info.AllocationBase != AllocationBase) return nullptr;
    }
}

bool SignatureMatchesAt(const void* Address, const int16_t* Pattern, size_t PatternLength)
{
    if (Address == nullptr || Pattern == nullptr) return false;
    const auto* P = static_cast<const uint8_t*>(Address);
    for (size_t I = 0; I < PatternLength; ++I)
        if (Pattern[I] != SigAny && P[I] != static_cast<uint8_t>(Pattern[I])) return false;
    return true;
}

void* FindMethodPtr(HMODULE ModuleHandle, const int16_t* Pattern, size_t PatternLength, int MaxSize)
{
    return FindMethodPtr(static_cast<const void*>(ModuleHandle), Pattern, PatternLength, MaxSize);
}

bool ParseSignature(std::string_view Text, std::vector<int16_t>& Pattern)
{
    Pattern.clear();
    auto Hex = [](char C) -> int {
        if (C >= '0' && C <= '9') return C - '0';
        if (C >= 'a' && C <= 'f') return C - 'a' + 10;
        if (C >= 'A' && C <= 'F') return C - 'A' + 10;
        return -1;
    };
    size_t I = 0;
    while (I < Text.size()) {
        if (Text[I] == ' ' || Text[I] == '\t' || Text[I] == ',') {
            ++I;
            continue;
        }
        if (I + 1 >= Text.size() || (I + 2 < Text.size() && Text[I + 2] != ' ' && Text[I + 2] != '\t' && Text[I + 2] != ',')) {
            Pattern.clear();
            return false;
        }
        if (Text[I] == '?' && Text[I + 1] == '?') {
            Pattern.push_back(SigAny);
        } else {
            const int Hi = Hex(Text[I]), Lo = Hex(Text[I + 1]);
            if (Hi < 0 || Lo < 0) {
                Pattern.clear();
                return false;
            }
            Pattern.push_back(static_cast<int16_t>(Hi * 16 + Lo));
        }
        I += 2;
    }
    return !Pattern.empty();
}
