// The mask matcher of "RTL.Masks" over a host TMask's state array: backtracking from resume points
// (position, skip state), each taken at most once, so the work is bounded by the name's length
// times the number of skip states whatever the array holds. No Windows calls.
#pragma once

#include "delphi/RtlStringExports.h"

enum class TMaskResult { NoMatch, Match, OutOfMemory };

// Name: Len characters (NUL-terminated when Len is 0 or more; Name may be nullptr for the empty name).
TMaskResult MaskMatchStates(const wchar_t* Name, int Len, const TMaskState* States, int Count);
