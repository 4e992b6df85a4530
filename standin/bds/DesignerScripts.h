// Script commands of the form designer and class completion (Script.cpp's table lists them); each
// runs the stand-in modules' routines through their exports, so a patch on them is what runs:
//   completion        class completion: a section added to a designed form's class
//                     ("completion: <line>" for each line of the class text), then the methods of
//                     a class with operators named "in" ("completion: <line>" per line written)
//   methodexists <n>  the form updater's MethodExists for each ","-separated name, the form's
//                     class having FormCreate and its ancestor FormDestroy: "methodexists: <name> <0|1>"
//   rootstream        a designed root's stream: "rootstream: <line>" for each line; then the
//                     ancestor across a package unload: "ancestor: <before> -> <after>"
#pragma once
#include <string>

namespace bds {

class TIde;

bool CmdCompletion(TIde& ide, const std::wstring& args);
bool CmdMethodExists(TIde& ide, const std::wstring& args);
bool CmdRootStream(TIde& ide, const std::wstring& args);

}  // namespace bds
