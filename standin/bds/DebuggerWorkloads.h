// The "debugger" script command (standin/bds/DebuggerWorkloads.cpp).
#pragma once
#include <string>

namespace bds {
class TIde;
// Runs every debugger workload on the loaded stand-in modules; one transcript line each.
bool CmdDebugger(TIde& ide, const std::wstring& args);
}  // namespace bds
