// The "debug-end" script command (standin/bds/DebugEndScript.cpp).
#pragma once
#include <string>

namespace bds {
class TIde;
// debug-end [<kilobytes>]: the end of a debug session: the debugger kernel deletes its process object.
bool CmdDebugEnd(TIde& ide, const std::wstring& args);
}  // namespace bds
