// Host names and layouts of the IDE data structures that the uses-list, string-table, MSBuild,
// structure-view and code-template patches touch. Shared by the plug-in and the stand-in host.
#pragma once

#include <cstddef>
#include <cstdint>

namespace idecollections {

// TBaseStructureViewServices.SetStructureContext (coreide140.bpl). The host's unit and parameter
// are not known from outside; this name is the one chosen (also in delphi/imports/coreide140.imports.def).
constexpr char kSetStructureContext[] =
    "@Structureview@TBaseStructureViewServices@SetStructureContext$qqrp14System@TObject";

} // namespace idecollections

namespace idecollections {

// TCustomStringHashTable (vclide140.bpl, unit Collections): constructor Create(CaseSensitive:
// Boolean; Size: Cardinal; LoadFactor: Double) and Notify(Entry, Kind), Kind 0 = added.
constexpr char kStringHashCreate[] = "@Collections@TCustomStringHashTable@$bctr$qqrouid";
constexpr char kStringHashNotify[] =
    "@Collections@TCustomStringHashTable@Notify$qqrp43Collections@TCustomHashTable@TBaseHashEntry"
    "51Collections@TCustomHashTable@THashTableNotification";

// Field offsets of a string hash table and of its entries (TBaseHashEntry).
namespace stringhash {
constexpr int Buckets = 0x2C;     // GetMem block of BucketCount entry pointers (chain heads)
constexpr int BucketCount = 0x30; // 32-bit
constexpr int HashFunction = 0x38; // function(Key: string): Cardinal, register convention
constexpr int CompareFunction = 0x3C;
constexpr int EntryNext = 0;
constexpr int EntryHash = 4;
constexpr int EntryKey = 8;
} // namespace stringhash

} // namespace idecollections

namespace idecollections {

// The MSBuild project tree (coreide140.bpl, units Node and Msbnodes). Class exports are the class
// references themselves.
constexpr char kNodeClass[] = "@Node@TNode@";
constexpr char kNodeClear[] = "@Node@TNode@Clear$qqrv";
constexpr char kItemGroupClass[] = "@Msbnodes@TItemGroup@";
constexpr char kPropertyGroupClass[] = "@Msbnodes@TPropertyGroup@";
constexpr char kItemGroupAddItem[] = "@Msbnodes@TItemGroup@AddItem$qqrx20System@UnicodeStringt1";
constexpr char kPropertyGroupAddProperty[] =
    "@Msbnodes@TPropertyGroup@AddProperty$qqrx20System@UnicodeStringt1t1";
// TCustomHashTable.Clear (vclide140.bpl, Collections): every entry freed, the buckets kept. The
// host's name is not known from outside; this is the one chosen (also in vclide140.def).
constexpr char kHashTableClear[] = "@Collections@TCustomHashTable@Clear$qqrv";

// Mirrors of the host's node classes. The plug-in relies on Parent (4), Children (8) and the
// groups' NameIndex (0x28); the other fields are the stand-in's choice.
struct TNode {
    const void* ClassRef;
    TNode* Parent;      // 4
    void* Children;     // 8: TObjectList owning the children, nil for a leaf
    wchar_t* Name;      // 12
    wchar_t* Value;     // 16
    wchar_t* Condition; // 20
    uint8_t Reserved[16];
};
struct TMSBNode : TNode {};
struct TMSBGroup {
    TMSBNode Node;
    void* NameIndex; // 0x28: TCustomStringHashTable from child name to child
    int32_t Reserved2;
};
struct TItemGroup : TMSBGroup {};
struct TPropertyGroup : TMSBGroup {};
static_assert(offsetof(TNode, Parent) == 4 && offsetof(TNode, Children) == 8 && sizeof(TNode) == 40);
static_assert(offsetof(TMSBGroup, NameIndex) == 0x28);
static_assert(sizeof(TItemGroup) == 48 && sizeof(TPropertyGroup) == 48);

} // namespace idecollections

namespace idecollections {

// The project's uses list (delphicoreide140.bpl, unit Basedelphiproject), a run-time library TList
// whose field 16 holds its index by unit name, and its entries (coreide140.bpl, unit Codemgr).
constexpr char kUsesListClass[] = "@Basedelphiproject@TUsesList@";
constexpr char kUsesListCreate[] = "@Basedelphiproject@TUsesList@$bctr$qqrv";
constexpr char kUsesListNotify[] = "@Basedelphiproject@TUsesList@Notify$qqrpv25Classes@TListNotification";
constexpr char kUsesListFindFileEntry[] =
    "@Basedelphiproject@TUsesList@InternalFindFileEntry$qqrx20System@UnicodeStringt1o";
constexpr char kUsesEntryClass[] = "@Codemgr@TUsesEntry@";
constexpr int UsesListIndex = 16; // the list's name index object

// Mirrors of the entry classes. The plug-in relies on FileName (4), UnitName (48) and the size.
struct TCustomFileEntry {
    const void* ClassRef;
    wchar_t* FileName; // 4
    uint8_t Reserved[40];
};
struct TUsesEntry {
    TCustomFileEntry File;
    wchar_t* UnitName; // 48
    uint8_t Reserved[24];
};
static_assert(offsetof(TCustomFileEntry, FileName) == 4 && sizeof(TCustomFileEntry) == 48);
static_assert(offsetof(TUsesEntry, UnitName) == 48 && sizeof(TUsesEntry) == 76);

} // namespace idecollections
