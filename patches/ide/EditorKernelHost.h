// What the editor patches read in coreide140.bpl's editor kernel: the imported routines, and the
// link from a view to its buffer's option flags (view +12 -> buffer, 32-bit flags at +6, unaligned).
#pragma once

#include "delphi/EditorKernel.h"

#include <cstdint>

// Imported from coreide140.bpl at load (coreide140.imports.def); only their addresses are used.
extern "C" {
void Edkrnl_EkEval();
void Edkrnl_WriteBlockToStream();
void Edkrnl_TextBlockSize();
void Edprocs_InitEditorKernel();
void Editorcontrol_TCustomEditControl_PointFromEdPos();
void Editorcontrol_TCustomEditControl_HideBlock();
}

namespace editorkernel {

// Puts back the two trailing-blank bits as they were in Saved, leaving every other bit alone.
inline void RestoreBlankBits(void* View, uint32_t Saved)
{
    uint32_t F = ReadFlags(View);
    if (Saved & kKeepTrailingBlanks) F |= kKeepTrailingBlanks;
    if (!(Saved & kNoTrailingBlanks)) F &= ~kNoTrailingBlanks;
    WriteFlags(View, F);
}

} // namespace editorkernel
