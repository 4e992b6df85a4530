// Names like those the IDE's string tables hold for a project: identifiers built from common words
// with the usual prefixes (TCustomListView, GetItemCount, OnMouseDown), component names numbered
// from 1 (Button1 .. Button24) and their event handlers (Button3Click). The same list in every run,
// for tests and benchmarks that measure how a hash spreads real keys.
#pragma once

#include <string>
#include <vector>

namespace workbench {

// Count distinct names (no two equal without regard to ASCII case), in a fixed shuffled order.
std::vector<std::wstring> ProjectNames(int count);

}  // namespace workbench
