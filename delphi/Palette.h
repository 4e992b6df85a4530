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
//   - The palette items a group stores are their IOTABasePaletteItem interfaces (IID below, our
//     choice); TBasePaletteGroup derives from TBasePaletteItem, so a group is an item too.
//   - TBasePaletteGroup.GetItem(Index; var Result) is Items.Get(Index) through the list's
//     interface (locked, counted; the list-index error outside the list); its Count is 0 when the
//     group has no item list. IOTAPaletteGroup's positions 15 and 16 reach these two methods.
//   - TComponentPaletteManager.FindItem(A, B, Recurse, Group) and FindItemGroup(A, B) search
//     through interfaces only, depth first: for each item of a group, in order, the item matches
//     when CompareText(name, A) = 0, it answers the component-item interface and its position-19
//     value equals B by AnsiCompareFileName; otherwise, with Recurse (FindItemGroup: always), an
//     item answering IOTAPaletteGroup is searched the same way before the next item. FindItem
//     answers the item as the group stored it, FindItemGroup the holding group's IOTAPaletteGroup;
//     nil when nothing matches. The start group is Group, or the root (the manager's field at 4)
//     when Group is nil and for FindItemGroup.
#pragma once

#include "delphi/ClassTable.h" // TGUID

// Palette services {6963F71C-0A3F-4598-B6F6-9574CE0E6847}: position 4 the root group.
constexpr TGUID IID_IOTAPaletteServices = {0x6963F71C, 0x0A3F, 0x4598, {0xB6, 0xF6, 0x95, 0x74, 0xCE, 0x0E, 0x68, 0x47}};
// IOTAPaletteGroup {C7593CE8-1A0B-409F-B21F-84D983593F77}
constexpr TGUID IID_IOTAPaletteGroup = {0xC7593CE8, 0x1A0B, 0x409F, {0xB2, 0x1F, 0x84, 0xD9, 0x83, 0x59, 0x3F, 0x77}};
// The component palette item {5A1A13FD-48B6-4A76-BB3F-374102172767}
constexpr TGUID IID_IOTAComponentPaletteItem = {0x5A1A13FD, 0x48B6, 0x4A76, {0xBB, 0x3F, 0x37, 0x41, 0x02, 0x17, 0x27, 0x67}};

// IOTABasePaletteItem: position 6 the item's name. {8A9E4F10-2B7C-4D3E-9F61-5C0A7B1E2D34}
constexpr TGUID IID_IOTABasePaletteItem = {0x8A9E4F10, 0x2B7C, 0x4D3E, {0x9F, 0x61, 0x5C, 0x0A, 0x7B, 0x1E, 0x2D, 0x34}};

namespace palmgr {
// coreide140.bpl (unit Palmgr) and delphicoreide140.bpl (unit Comppalmgr).
constexpr const wchar_t* kCoreModule = L"coreide140.bpl";
constexpr const wchar_t* kDelphiCoreModule = L"delphicoreide140.bpl";
constexpr const char* kItemClass = "@Palmgr@TBasePaletteItem@";
constexpr const char* kGroupClass = "@Palmgr@TBasePaletteGroup@";
constexpr const char* kGroupClear = "@Palmgr@TBasePaletteGroup@Clear$qqrv";
constexpr const char* kGroupGetItem = "@Palmgr@TBasePaletteGroup@GetItem$qqrxi";
constexpr const char* kFindItem =
    "@Comppalmgr@TComponentPaletteManager@FindItem$qqrx20System@UnicodeStringt1ox55System@%DelphiInterface$t27"
    "Paletteapi@IOTAPaletteGroup%";
constexpr const char* kFindItemGroup = "@Comppalmgr@TComponentPaletteManager@FindItemGroup$qqrx20System@UnicodeStringt1";
constexpr int kItemNameOffset = 0x10; // TBasePaletteItem's name field
constexpr int kManagerRootOffset = 4; // TComponentPaletteManager's root group interface
// GetItem(Self, Index, var Result: IOTABasePaletteItem)
using TGetItemSig = void(void* Self, int Index, void** Result);
// FindItem(Self, A, B; Recurse: Boolean; Group: IOTAPaletteGroup; var Result): ret 12
using TFindItemSig = void(void* Self, const wchar_t* A, const wchar_t* B, bool Recurse, void* Group, void** Result);
// FindItemGroup(Self, A, B; var Result: IOTAPaletteGroup): ret 4
using TFindItemGroupSig = void(void* Self, const wchar_t* A, const wchar_t* B, void** Result);
} // namespace palmgr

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
