// designide140's TComponentRoot (Componentdesigner): the designer's record of a designed root
// (form, data module), fixed once here for the plug-in and the stand-in.
//
// Given by the host: the ancestor object at byte 40 (answering the interface below) and that
// ancestor's interface reference at byte 44. The other fields are the stand-in's; the patches take
// the offsets of the selection and of the root stream from the host's code.
#pragma once

#include "delphi/ClassTable.h"

#include <cstddef>
#include <cstdint>

namespace componentroot {

constexpr char kGetRootStream[] = "@Componentdesigner@TComponentRoot@GetRootStream$qqrv";
constexpr char kSetCreateInfo[] = "@Componentdesigner@TComponentRoot@SetCreateInfo$qqrx20System@UnicodeString";
constexpr char kFindItemParent[] = "@Componentdesigner@TComponentRoot@FindItemParent$qqrv";
constexpr char kDeleteSelection[] = "@Componentdesigner@TComponentRoot@DeleteSelection$qqro";
constexpr char kIsRootSelected[] = "@Componentdesigner@TComponentRoot@IsRootSelected$qqrv";
constexpr char kExtractComponent[] = "@Designer@ExtractComponent$qqrx20Designer@IDesignItem";
constexpr int kAncestorObject = 40;
constexpr int kAncestorIntf = 44;
// {F17A7BCF-E07D-11D1-AB0B-00C04FB16FB3}: the ancestor's interface; its third own method (method
// table position 5, byte offset 20) lets go of the root it was given to.
constexpr TGUID kAncestorIid = {0xF17A7BCF, 0xE07D, 0x11D1, {0xAB, 0x0B, 0x00, 0xC0, 0x4F, 0xB1, 0x6F, 0xB3}};
constexpr int kAncestorDetach = 20;

// The designer's items (IDesignItem: the interface of one component on the surface) and item
// lists, by byte offset in their method tables (register convention, Self the interface):
constexpr int kItemParent = 0x2C;   // procedure GetParent(var Result: IDesignItem)
constexpr int kItemIsParent = 0x30; // function: Boolean, the item takes the dropped component
constexpr int kListCount = 12;      // item list: function Count: Integer (first own method)
constexpr int kListItem = 16;       //   procedure Items(Index: Integer; var Result: IDesignItem)
constexpr int kSelectionList = 0x0C; // the selection object's item list (an interface)

struct TComponentRootRec {
    const void* ClassRef;
    wchar_t* Name;          // 0x04 the root's name (UnicodeString)
    uint32_t Reserved0[8];  // 0x08
    void* Ancestor;         // 0x28 (40)
    void* AncestorIntf;     // 0x2C (44)
    void* Selection;        // 0x30 the selection object (IsRootSelected reads it)
    uint32_t Reserved1[5];  // 0x34
    void* RootStream;       // 0x48 the stream GetRootStream is writing
    wchar_t* AncestorName;  // 0x4C what SetCreateInfo resolved the ancestor to (UnicodeString)
    uint32_t Reserved2[4];  // 0x50
};
static_assert(offsetof(TComponentRootRec, Ancestor) == kAncestorObject);
static_assert(offsetof(TComponentRootRec, AncestorIntf) == kAncestorIntf);
static_assert(offsetof(TComponentRootRec, Selection) == 0x30 && offsetof(TComponentRootRec, RootStream) == 0x48);
static_assert(sizeof(TComponentRootRec) == 0x60);

} // namespace componentroot
