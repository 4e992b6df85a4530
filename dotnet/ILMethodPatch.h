// Applying one IL patch script entry to a method body: the unpatched body's search pattern, the
// header that must stand before a match, and the new bytes of the body and its exception section.
//
// Plain C++ like the parser (no <windows.h>): it reads a bounded view of memory and composes the
// bytes to write; writing them is the patcher's (dotnet/DotNetPatcher.cpp), one transaction per
// entry. Every check happens before anything is composed; a failed check throws EHookError with
// its fixed text.
#pragma once

#include "dotnet/ILScript.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The sum of the sizes of the unchanged and removed lines: the size of the unpatched code.
uint32_t UnpatchedSize(const TMethodPatch& Entry);

// The unpatched code's bytes, then zero bytes up to a multiple of 4 when the unpatched method has
// an exception section (its padding).
std::vector<int16_t> BuildSearchPattern(const TMethodPatch& Entry);

// Whether the code at Image[At] is the whole body of a method of exactly CodeSize bytes: a tiny
// header byte just before it (no section possible), or a 4-aligned fat header of 3 dwords 12 bytes
// before it whose code size is CodeSize and whose "more sections" flag says HasSection. Image is
// the module's image (Size bytes readable).
bool BodyHeaderFits(const uint8_t* Image, std::size_t Size, std::size_t At, uint32_t CodeSize, bool HasSection);

// Keeps every other line in place after Delta bytes were inserted (> 0) or removed (< 0) at the
// changed line's offset: branches over the change get their displacement adjusted, later lines
// move. A displacement that no longer fits its operand fails.
void ShiftForChange(TMethodPatch& Entry, std::size_t Changed, int Delta);

// Runs the entry's passes and checks against the body whose first code byte is Code, with
// Available bytes readable from there, and composes the bytes that replace the body (and, when
// the unpatched method has one, its padding and exception section) from Code on. False: the
// section is not an exception table (or does not fit in Available): nothing to write. The entry's
// lines are changed by the passes; compose each entry once.
bool ComposePatch(TMethodPatch& Entry, const uint8_t* Code, std::size_t Available, std::vector<uint8_t>& Span);
