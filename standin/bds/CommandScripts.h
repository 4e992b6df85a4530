// Script commands around the IDE's commands and dialogs (Script.cpp's table lists them):
//   searchfiles <text>   search in files for text (typed, so in the ANSI code page) over a folder
//                        holding a UTF-8 file ("Die Größe zählt") and an ASCII one ("Size matters")
//   swapview <form|text> a module switched from that view to the other; its text view wrote three
//                        temporary files: "swapview: <n> temporary files left"
//   refactorkey <letter> Alt+letter pressed in refactoride140's Refactor submenu of four actions:
//                        "refactorkey: <n> updates"
#pragma once
#include <string>

namespace bds {

class TIde;

bool CmdSearchFiles(TIde& ide, const std::wstring& args);
bool CmdSwapView(TIde& ide, const std::wstring& args);
bool CmdRefactorKey(TIde& ide, const std::wstring& args);

}  // namespace bds
