// decode <hex bytes>: what the engine's decoder makes of a routine's first bytes, as a redirect
// would measure them (GetStartCodeSize with 5).
#include "CheckCommand.h"

#include "engine/Decoder.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int JumpSize = 5;

// The decoder reads on past the bytes given; zeros behind them are refused as "00" opcodes, so a
// refusal there means the input ended, not the code. Offset of the instruction a refusal is at.
int RefusalOffset(const unsigned char* Code)
{
    for (int minSize = 1; minSize <= JumpSize; ++minSize) {
        try {
            GetStartCodeSize(Code, minSize, nullptr);
        } catch (const EHookError&) {
            return minSize == 1 ? 0 : GetStartCodeSize(Code, minSize - 1, nullptr);
        }
    }
    return JumpSize;
}

} // namespace

int RunDecodeCommand(const TCheckArgs& Args)
{
    std::vector<unsigned char> bytes;
    if (!ParseHexBytes(Args, bytes))
        return CheckBadInput;
    if (bytes.empty()) {
        std::fprintf(stderr, "decode: give the routine's first bytes in hex, e.g. decode 55 8B EC 53 8B D8\n");
        return CheckBadInput;
    }
    const int given = static_cast<int>(bytes.size());
    bytes.resize(bytes.size() + 16, 0x00); // room for every read the decoder may make

    TOffsetTable table;
    int length = 0;
    try {
        length = GetStartCodeSize(bytes.data(), JumpSize, &table);
    } catch (const EHookError& e) {
        const bool tooSmall = std::strcmp(e.what(), "Function is too small") == 0;
        const int at = RefusalOffset(bytes.data());
        if (!tooSmall && at >= given) {
            std::fprintf(stderr, "decode: the %d bytes given end before 5 bytes of whole instructions; give more\n", given);
            return CheckBadInput;
        }
        std::printf("%s\n", e.what());
        return CheckRefused;
    }
    if (length > given) {
        std::fprintf(stderr, "decode: the whole instructions covering 5 bytes take %d bytes, only %d given\n", length, given);
        return CheckBadInput;
    }
    std::printf("%d\n", length);
    for (int32_t* operand : table.Offsets)
        std::printf("rel32 operand at +%d\n",
                    static_cast<int>(reinterpret_cast<unsigned char*>(operand) - bytes.data()));
    return CheckOk;
}
