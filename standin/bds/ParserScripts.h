// Script commands around the background parser (Script.cpp's table lists them):
//   helpinsight <lines> <x> <y>  hint calls at one point until a tip, as the IDE's loop makes them
//   gotodecl <project file>      the goto-declaration command with that project active
//   closemodule <lines>          a module closed while the parser reads it
#pragma once
#include <string>

namespace bds {

class TIde;

bool CmdHelpInsight(TIde& ide, const std::wstring& args);
bool CmdGotoDecl(TIde& ide, const std::wstring& args);
bool CmdCloseModule(TIde& ide, const std::wstring& args);

}  // namespace bds
