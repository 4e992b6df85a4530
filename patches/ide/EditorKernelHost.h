// What the editor patches read in coreide140.bpl's editor kernel: the exported routines they take
// over (found by name in a find phase), and the link from a view to its buffer's option flags
// (view +12 -> buffer, 32-bit flags at +6, unaligned).
#pragma once

#include "delphi/EditorKernel.h"

#include <cstdint>

namespace editorkernel {

constexpr wchar_t kCoreIde[] = L"coreide140.bpl";
constexpr char kEkEval[] = "@Edkrnl@EkEval$qqrr10Ek@TEkViewr9Ek@TEdCmd10TUndoGroup";
constexpr char kWriteBlockToStream[] = "@Edkrnl@WriteBlockToStream$qqrp10Ek@TEkViewp15Classes@TStreamo";
constexpr char kTextBlockSize[] = "@Edkrnl@TextBlockSize$qqrp10Ek@TEkViewo";
constexpr char kInitEditorKernel[] = "@Edprocs@InitEditorKernel$qqrv";
constexpr char kPointFromEdPos[] = "@Editorcontrol@TCustomEditControl@PointFromEdPos$qqrrx9Ek@TEdPosoo";
constexpr char kHideBlock[] = "@Editorcontrol@TCustomEditControl@HideBlock$qqrv";

// Puts back the two trailing-blank bits as they were in Saved, leaving every other bit alone.
inline void RestoreBlankBits(void* View, uint32_t Saved)
{
    uint32_t F = ReadFlags(View);
    if (Saved & kKeepTrailingBlanks) F |= kKeepTrailingBlanks;
    if (!(Saved & kNoTrailingBlanks)) F &= ~kNoTrailingBlanks;
    WriteFlags(View, F);
}

} // namespace editorkernel
