// Script commands that build a project through the compiler modules (Script.cpp's table lists them):
//   link <units> <resources>   dcc140.dll compiles <units> generated units (file names, unit names
//                              read from their unit files, warnings), links them (generics matches,
//                              the image written through the linker's output buffer, 256 bytes a
//                              unit), writes the map file and links <resources> resources through
//                              rlink32.dll; prints one line per step
//   cppcompile <files>         comp32x.dll compiles <files> generated C++ sources with the C++
//                              personality: identifiers sorted and looked up with its
//                              case-insensitive compare, literal suffixes folded by its lower-case
//                              scan, code insight's progress callback asked between files (the user
//                              cancels during the last of several); prints one line
#pragma once
#include <string>

namespace bds {

class TIde;

bool CmdLink(TIde& ide, const std::wstring& args);
bool CmdCppCompile(TIde& ide, const std::wstring& args);

}  // namespace bds
