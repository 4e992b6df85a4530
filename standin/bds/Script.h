// Scripted workloads: the commands of a --script file, one per line, run after start-up.
// Empty lines and lines starting with '#' are skipped. New commands go into the table in
// Script.cpp.
#pragma once
#include <string>

namespace bds {

class TIde;

// Runs the script's lines in order and stops at the first failing command. True when every
// command succeeded.
bool RunScript(TIde& ide, const std::wstring& text);

}  // namespace bds
