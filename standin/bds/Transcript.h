// The transcript: what happened inside the stand-in IDE, as plain text lines on standard output,
// written at once (no buffering) so nothing is lost when a module crashes the process.
#pragma once
#include "delphi/Utf8.h"

#include <string>
#include <string_view>

namespace bds {

void TranscriptLine(std::string_view line);
void TranscriptLine(std::wstring_view line);
// "--- <head>", each line of text (CR LF, LF or CR ends a line), "---", as one write.
void TranscriptBlock(std::wstring_view head, std::wstring_view text);

std::wstring FromAnsi(const char* text);

}  // namespace bds
