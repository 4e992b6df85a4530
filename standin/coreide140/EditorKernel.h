// coreide140.bpl's editor records as its stand-in lays them out. The link the editor patches rely
// on (view -> buffer -> flags) and the flag bits are delphi/EditorKernel.h.
#pragma once
#include "delphi/EditorKernel.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#pragma pack(push, 1)
struct TEkBuffer {
    uint8_t Reserved[6];
    uint8_t FlagBytes[4]; // unaligned
    uint8_t More[6];
    uint32_t Flags() const { uint32_t F; std::memcpy(&F, FlagBytes, 4); return F; }
    void SetFlags(uint32_t F) { std::memcpy(FlagBytes, &F, 4); }
};
static_assert(offsetof(TEkBuffer, FlagBytes) == editorkernel::kBufferFlags);

struct TEkView {
    uint32_t Reserved[3];
    TEkBuffer* Buffer;
    char** BlockLines;   // the selected block, one line each
    int32_t BlockLineCount;
    int32_t FailWrite;   // the stream write of this view fails
};
static_assert(offsetof(TEkView, Buffer) == editorkernel::kViewBuffer);

// One editor command: its code, the flag bits it sets and clears, and whether it fails.
struct TEdCmd {
    int16_t Code;
    uint32_t SetBits;
    uint32_t ClearBits;
    int32_t Raise;
};

// The edit position: column, then line.
struct TEdPos {
    int16_t Col;
    int32_t Line;
};
static_assert(sizeof(TEdPos) == 6);
#pragma pack(pop)
