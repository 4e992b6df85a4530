// Weight tables, hashes, 8-bit comparisons and file-name routines. Pure code: the Unicode
// fallbacks are in UtilsUnicode.cpp.
#include "engine/Utils.h"
#include "engine/UtilsUnicode.h"

namespace {

// The fixed generator: S starts at 0x10101010 for each fill and advances as S * 134775813 + 1;
// each weight, taken after advancing, is (65535 * S) >> 32, plus 1.
struct TWeightGenerator {
    uint32_t S = 0x10101010u;
    constexpr uint16_t Next()
    {
        S = S * 134775813u + 1u;
        return static_cast<uint16_t>(((65535ull * S) >> 32) + 1);
    }
};

constexpr std::array<uint16_t, 256> MakeIdentCharWeights()
{
    std::array<uint16_t, 256> W{};
    TWeightGenerator G;
    for (int C = '0'; C <= '9'; ++C) W[C] = G.Next();
    for (int C = 'A'; C <= 'Z'; ++C) W[C] = G.Next();
    for (int C = 'a'; C <= 'z'; ++C) W[C] = W[C - 'a' + 'A'];
    W['_'] = G.Next();
    W['\\'] = G.Next();
    return W;
}

constexpr std::array<uint16_t, 256> MakeStrCharWeights(bool IgnoreCase)
{
    std::array<uint16_t, 256> W{};
    TWeightGenerator G;
    W[0] = 1;
    for (int C = 1; C <= 127; ++C) W[C] = G.Next();
    if (IgnoreCase)
        for (int C = 'a'; C <= 'z'; ++C) W[C] = W[C - 'a' + 'A'];
    return W;
}

constexpr std::array<uint8_t, 256> MakeUpperMap()
{
    std::array<uint8_t, 256> M{};
    for (int C = 0; C < 256; ++C) M[C] = static_cast<uint8_t>(C >= 'a' && C <= 'z' ? C - 32 : C);
    return M;
}

constexpr uint32_t Rotate(uint32_t H) { return (H << 6) | (H >> 26); }

} // namespace

constexpr std::array<uint16_t, 256> IdentCharWeights = MakeIdentCharWeights();
constexpr std::array<uint16_t, 256> StrCharWeights = MakeStrCharWeights(false);
constexpr std::array<uint16_t, 256> StrCharWeightsIgnoreCase = MakeStrCharWeights(true);
constexpr std::array<uint8_t, 256> UpperMap = MakeUpperMap();

// The generator must give these check values; a change here would silently change every hash
// table built from these weights.
static_assert(IdentCharWeights['0'] == 39192 && IdentCharWeights['9'] == 35221 && IdentCharWeights['A'] == 45394
              && IdentCharWeights['Z'] == 47993 && IdentCharWeights['_'] == 5209 && IdentCharWeights['\\'] == 3443);
static_assert(StrCharWeights[1] == 39192 && StrCharWeights[65] == 18512 && StrCharWeights[97] == 60599
              && StrCharWeights[127] == 21386);

void Utils::Initialize() {}
void Utils::Finalize() {}

// ---- Hashes -------------------------------------------------------------------------------------

uint32_t IdentifierHash(const char* Name)
{
    if (Name == nullptr) return 0;
    const auto* Base = reinterpret_cast<const uint8_t*>(Name);
    uint32_t H = 0;
    // Eight bytes per round, a rotation after each four; 0 ends the name, a byte >= 0x80 hands the
    // text from the start of the current round to the Unicode hash.
    for (;; Base += 8) {
        for (int I = 0; I < 8; ++I) {
            const uint8_t B = Base[I];
            if (B == 0) return H;
            if (B & 0x80) return UnicodeIdentifierHash(reinterpret_cast<const char*>(Base));
            H += IdentCharWeights[B];
            if (I == 3 || I == 7) H = Rotate(H);
        }
    }
}

namespace {
template <const std::array<uint16_t, 256>& Weights>
uint32_t HashUtf16(const wchar_t* Text)
{
    if (Text == nullptr) return 0;
    uint32_t H = 0;
    for (const wchar_t* P = Text;; P += 4) {
        for (int I = 0; I < 4; ++I) {
            const uint16_t U = static_cast<uint16_t>(P[I]);
            if (U == 0) return H;
            // The second unit of each group counts only below 0x00FF, the others below 0x20AC.
            if (U < (I == 1 ? 0x00FF : 0x20AC)) H += Weights[U & 0xFF];
        }
        H = Rotate(H);
    }
}
} // namespace

uint32_t StrHash(const wchar_t* Text) { return HashUtf16<StrCharWeights>(Text); }
uint32_t StrHashIgnoreCase(const wchar_t* Text) { return HashUtf16<StrCharWeightsIgnoreCase>(Text); }

// ---- Comparisons and file names -----------------------------------------------------------------

int CompareAnsiText(const char* S1, const char* S2) { return CompareAnsiTextUsing(S1, S2, &UnicodeCompareText); }

int CompareAnsiTextUsing(const char* S1, const char* S2, TUnicodeTextCompare Unicode)
{
    const auto* P1 = reinterpret_cast<const uint8_t*>(S1 ? S1 : "");
    const auto* P2 = reinterpret_cast<const uint8_t*>(S2 ? S2 : "");
    for (;; ++P1, ++P2) {
        const uint8_t A = *P1, B = *P2;
        if (A == B) {
            if (A == 0) return 0;
            continue;
        }
        if ((A & 0x80) && (B & 0x80)) return Unicode(S1, S2);
        const uint8_t UA = UpperMap[A], UB = UpperMap[B];
        if (UA != UB) return UA < UB ? -1 : 1;
    }
}

bool SameTextLen(const char* S1, const char* S2, int Len)
{
    if (Len <= 0) return true;
    if (S1 == nullptr || S2 == nullptr) return false;
    const auto* P1 = reinterpret_cast<const uint8_t*>(S1);
    const auto* P2 = reinterpret_cast<const uint8_t*>(S2);
    for (int I = 0; I < Len; ++I) {
        if (P1[I] == 0 || P2[I] == 0 || UpperMap[P1[I]] != UpperMap[P2[I]]) return false;
    }
    return true;
}

const char* ExtractFileNamePtr(const char* P)
{
    if (P == nullptr) return nullptr;
    const char* Name = P;
    for (; *P; ++P)
        if (*P == '\\' || *P == '/') Name = P + 1;
    return Name;
}

const char* ExtractFileExtPtr(const char* P)
{
    if (P == nullptr) return nullptr;
    const char* Dot = nullptr;
    for (; *P; ++P) {
        if (*P == '\\' || *P == '/') Dot = nullptr;
        else if (*P == '.') Dot = P;
    }
    return Dot ? Dot : P;
}
