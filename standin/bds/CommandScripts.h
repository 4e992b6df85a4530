// Script commands around the IDE's commands and dialogs (Script.cpp's table lists them):
//   searchfiles <text>   search in files for text (typed, so in the ANSI code page) over a folder
//                        holding a UTF-8 file ("Die Größe zählt") and an ASCII one ("Size matters")
#pragma once
#include <string>

namespace bds {

class TIde;

bool CmdSearchFiles(TIde& ide, const std::wstring& args);

}  // namespace bds
