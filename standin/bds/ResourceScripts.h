// Script commands around the project resource file (Script.cpp's table lists them):
//   addico <file>   the icon file added as the IDE adds a project icon; prints the group-icon
//                   directory's planes and bit count of each image
#pragma once
#include <string>

namespace bds {

class TIde;

bool CmdAddIco(TIde& ide, const std::wstring& args);

}  // namespace bds
