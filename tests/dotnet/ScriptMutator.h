// A deterministic mutator for IL patch scripts (plain C++, for the native fuzz run and the
// patcher's mutation test under Wine): drop, duplicate or swap lines, flip digits and marks,
// truncate lines or the text, insert random bytes.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace scriptfuzz {

struct TRandom {
    uint64_t State;
    uint32_t Next()
    {
        State = State * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(State >> 33);
    }
    std::size_t Below(std::size_t N) { return N ? Next() % N : 0; }
};

inline std::vector<std::string> SplitKeep(const std::string& Text)
{
    std::vector<std::string> Lines;
    std::istringstream In(Text);
    for (std::string L; std::getline(In, L);) Lines.push_back(L + "\n");
    return Lines;
}

inline std::string Mutate(const std::string& Seed, TRandom& R)
{
    std::vector<std::string> Lines = SplitKeep(Seed);
    const int Steps = 1 + static_cast<int>(R.Below(4));
    for (int S = 0; S < Steps && !Lines.empty(); ++S) {
        const std::size_t I = R.Below(Lines.size());
        switch (R.Below(7)) {
        case 0: Lines.erase(Lines.begin() + static_cast<long>(I)); break;
        case 1: Lines.insert(Lines.begin() + static_cast<long>(I), Lines[I]); break;
        case 2: std::swap(Lines[I], Lines[R.Below(Lines.size())]); break;
        case 3: { // flip a hex digit or a mark
            std::string& L = Lines[I];
            if (L.empty()) break;
            const char Pool[] = "0123456789ABCDEFGx+-|/*=() \t:";
            L[R.Below(L.size())] = Pool[R.Below(sizeof Pool - 1)];
            break;
        }
        case 4: Lines[I].resize(R.Below(Lines[I].size() + 1)); break;
        case 5: { // random bytes
            std::string& L = Lines[I];
            for (std::size_t K = R.Below(8); K > 0; --K)
                L.insert(L.begin() + static_cast<long>(R.Below(L.size() + 1)), static_cast<char>(R.Next()));
            break;
        }
        default: Lines.resize(I); break; // truncate
        }
    }
    std::string Out;
    for (const std::string& L : Lines) Out += L;
    return Out;
}

} // namespace scriptfuzz
