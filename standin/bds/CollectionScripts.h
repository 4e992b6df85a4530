// Script commands over the IDE's data structures (Script.cpp's table lists them):
//   collections <n>   a uses list of n units (look-ups, removals, clear) and MSBuild item and
//                     property groups of n children (adds, look-ups by name, clear); prints what the
//                     structures answered, which no patch may change
#pragma once
#include <string>

namespace bds {

class TIde;

bool CmdCollections(TIde& ide, const std::wstring& args);

}  // namespace bds
