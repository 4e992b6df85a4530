// Host names and layouts of the IDE data structures that the uses-list, string-table, MSBuild,
// structure-view and code-template patches touch. Shared by the plug-in and the stand-in host.
#pragma once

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
