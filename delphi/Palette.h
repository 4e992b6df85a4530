// The IDE's component palette as the plug-in reaches it: interfaces, their method positions
// (QueryInterface, AddRef, Release are 0 to 2; register convention, the interface as Self;
// string and interface results through a hidden last parameter).
//
// Choices fixed here where the host's behaviour is not known to us (the stand-in follows them,
// the plug-in works for any answer):
//   - Comptoolbarframe.FindComponentGroupName walks the palette depth-first from the root's
//     groups: a group's own items first, then its nested groups in order, each by the same rule;
//     it answers the name of the first group holding a component item whose key equals Key
//     (SameText) and whose position-8 Boolean is true, else "".
#pragma once

#include "delphi/ClassTable.h" // TGUID

// Palette services {6963F71C-0A3F-4598-B6F6-9574CE0E6847}: position 4 the root group.
constexpr TGUID IID_IOTAPaletteServices = {0x6963F71C, 0x0A3F, 0x4598, {0xB6, 0xF6, 0x95, 0x74, 0xCE, 0x0E, 0x68, 0x47}};
// IOTAPaletteGroup {C7593CE8-1A0B-409F-B21F-84D983593F77}
constexpr TGUID IID_IOTAPaletteGroup = {0xC7593CE8, 0x1A0B, 0x409F, {0xB2, 0x1F, 0x84, 0xD9, 0x83, 0x59, 0x3F, 0x77}};
// The component palette item {5A1A13FD-48B6-4A76-BB3F-374102172767}
constexpr TGUID IID_IOTAComponentPaletteItem = {0x5A1A13FD, 0x48B6, 0x4A76, {0xBB, 0x3F, 0x37, 0x41, 0x02, 0x17, 0x27, 0x67}};

namespace palette_slot {
constexpr int ServicesRoot = 4;   // palette services: function RootGroup: IOTAPaletteGroup  (Self, @Result)
constexpr int ItemName = 6;       // any palette item: function Name: string                 (Self, @Result)
constexpr int GroupName = 7;      // IOTAPaletteGroup: function Name: string                  (Self, @Result)
constexpr int GroupCount = 15;    // IOTAPaletteGroup: function Count: Integer                (Self)
constexpr int GroupItem = 16;     // IOTAPaletteGroup: function Item(I): IOTABasePaletteItem  (Self, I, @Result)
constexpr int ComponentKey = 7;   // component item: function Key: string                     (Self, @Result)
constexpr int ComponentTakesPart = 8; // component item: function ...: Boolean                (Self)
constexpr int ComponentUnit = 19; // component item: function UnitFile: string                (Self, @Result)
constexpr int TableSize = 20;
} // namespace palette_slot
