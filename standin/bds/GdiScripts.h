// Script commands around the VCL's GDI objects (Script.cpp's table lists them):
//   gdi <toolbars> <scrollers> <lists>   tool bars and scrollers made and painted, image lists of
//                                         16, 24 and 32 px drawn and saved and loaded twice, then
//                                         all destroyed; prints live GDI objects, a checksum of the
//                                         pixels and one of the saved image data
#pragma once
#include <string>

namespace bds {

class TIde;

bool CmdGdi(TIde& ide, const std::wstring& args);

}  // namespace bds
