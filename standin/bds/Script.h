// Scripted workloads: the commands of a --script file, one per line, run after start-up.
// Empty lines and lines starting with '#' are skipped. New commands go into the table in
// Script.cpp.
#pragma once
#include <string>
#include <vector>

namespace bds {

class TIde;

// Runs the script's lines in order and stops at the first failing command. True when every
// command succeeded.
bool RunScript(TIde& ide, const std::wstring& text);

// For commands: the blank-separated words of an argument text, and a whole decimal number in
// [0, max] (false for anything else).
std::vector<std::wstring> Words(const std::wstring& s);
bool ParseCount(const std::wstring& s, int max, int& value);

}  // namespace bds
