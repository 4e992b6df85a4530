// The component palette of the stand-in IDE and the script commands around it (Script.cpp's table
// lists them):
//   palette        every component of the palette looked up through delphicoreide140's palette
//                  manager (FindItem from the root, from one page without nesting, FindItemGroup),
//                  plus names not on it; prints how many were found and a checksum of the answers
//   filltabs       comptoolbar140's FillTabs over the palette; prints the tabs' count and checksum,
//                  and FindComponentGroupName outside the refill for a few keys
//   packagecache   the package cache and palette page data saved and loaded through their
//                  delphicoreide140 routines in a fresh folder; prints what was read and written
#pragma once
#include <string>

namespace bds {

class TIde;

// The palette's root group (an IOTAPaletteGroup, not counted for the caller), made on first use
// from coreide140's generator: 40 pages of 20 items of every kind, nested pages, duplicate keys.
// nil without coreide140.
void* PaletteRoot();

bool CmdPalette(TIde& ide, const std::wstring& args);
bool CmdFillTabs(TIde& ide, const std::wstring& args);
bool CmdPackageCache(TIde& ide, const std::wstring& args);

}  // namespace bds
