// The Delphi compiler's own records, as dcc140.dll lays them out. The plug-in reads and writes them
// at these offsets, and the stand-in compiler builds them the same way, so both include this file.
// Every offset the patches rely on is a compile-time fact below; the bytes in between belong to the
// compiler and are only padding here.
#pragma once

#include <cstddef>
#include <cstdint>

struct TUnit;

// A compiler symbol. Name is the zero-terminated identifier in UTF-8, stored inline from offset 30
// (records are allocated with room for it).
struct TSymbol {
    uint8_t Kind;         // 0: symbol kind (SymLookup skips $19, checks $16 on its start record)
    uint8_t SymFlags;     // 1: bit $40 = visible to SymLookup / passes the scope test
    uint8_t NameHashByte; // 2: 8-bit name hash; selects the SymHash chain
    uint8_t ScopeByte;    // 3: compared between symbols, tested for 0 by scope checks
    void* Scope;          // 4: the scope the symbol was declared in (chosen here; read by the scope walk)
    uint8_t Reserved8[16];
    TSymbol* HashNext;    // 24: next symbol of the same 8-bit chain
    uint8_t Reserved28[2];
    char Name[2];         // 30: zero-terminated, runs past the declared size
};
static_assert(offsetof(TSymbol, Kind) == 0);
static_assert(offsetof(TSymbol, SymFlags) == 1);
static_assert(offsetof(TSymbol, NameHashByte) == 2);
static_assert(offsetof(TSymbol, ScopeByte) == 3);
static_assert(offsetof(TSymbol, Scope) == 4);
static_assert(offsetof(TSymbol, HashNext) == 24);
static_assert(offsetof(TSymbol, Name) == 30, "Invalid Symbol.Name offset");
constexpr size_t SymbolNameOffset = 30;

// One entry of a unit's uses list.
struct TUnitUsesEntry {
    uint8_t Reserved0[16];
    TUnit* UsedUnit;      // 16: the unit used; nil once unlinked
    TUnitUsesEntry* Next; // 20
};
static_assert(offsetof(TUnitUsesEntry, UsedUnit) == 16);
static_assert(offsetof(TUnitUsesEntry, Next) == 20);
static_assert(sizeof(TUnitUsesEntry) == 24);

// The compiler's unit record: $110 bytes of fields followed by the 256 symbol-chain heads.
struct TUnit {
    uint8_t Reserved0[4];
    TUnit* Next;                // 4: next unit in the unit list, nil at the end
    uint8_t Reserved8[9];
    uint8_t NameHash;           // 17: low byte of HashName(unit name)
    uint8_t State;              // 18: compile state (< 4, 4, 5, > 5, 8 are told apart)
    uint8_t Reserved19;
    uint16_t Flags;             // 20: UnitFlag* bits
    uint8_t Reserved22[2];
    uint32_t Time;              // 24: DOS date and time of the unit
    uint8_t Reserved28[68];
    TUnitUsesEntry* FirstUses;  // 96
    uint8_t Reserved100[8];
    TSymbol* NameSym;           // 108: the unit's name symbol
    uint8_t Reserved112[160];
    TSymbol* SymHash[256];      // 272: first symbol of each 8-bit hash chain
};
static_assert(offsetof(TUnit, Next) == 4);
static_assert(offsetof(TUnit, NameHash) == 17);
static_assert(offsetof(TUnit, State) == 18);
static_assert(offsetof(TUnit, Flags) == 20);
static_assert(offsetof(TUnit, Time) == 24);
static_assert(offsetof(TUnit, FirstUses) == 96);
static_assert(offsetof(TUnit, NameSym) == 108);
static_assert(offsetof(TUnit, SymHash) == 0x110);
static_assert(sizeof(TUnit) == 0x110 + 256 * 4);

using PUnit = TUnit*;

// Flag bits of TUnit::Flags that the patches test.
constexpr uint16_t UnitFlagKibitzed = 0x0001;
constexpr uint16_t UnitFlagSymtabMask = 0x0030;  // (Flags and $30) = $10: symbols to be loaded first
constexpr uint16_t UnitFlagSymtabPending = 0x0010;
constexpr uint16_t UnitFlagLinked = 0x2000;
constexpr uint16_t UnitFlagLinkPending = 0x4000;  // cleared when a unit of the same name leaves

// Compile states that the patches tell apart.
constexpr uint8_t UnitStateCompiled = 4;
constexpr uint8_t UnitStateModified = 5;
constexpr uint8_t UnitStateLinkedToRemoved = 8;  // reset to 4 when a used unit leaves

// A run of consecutive units of the unit list, appended as a whole.
struct TUnitChain {
    uint8_t Reserved0[12];
    TUnit* FirstUnit; // 12
    TUnit* LastUnit;  // 16
};
static_assert(offsetof(TUnitChain, FirstUnit) == 12);
static_assert(offsetof(TUnitChain, LastUnit) == 16);

// One entry of the compiler's symbol-table array (the array pointer is stored 4 bytes after the
// entry count).
struct TSymtabEntry {
    uint8_t Reserved0[12];
    TUnitChain* Chain; // 12
    int32_t Value;     // 16: what GetSymtabOfUnit answers
    int32_t InUse;     // 20: non-zero when used
};
static_assert(offsetof(TSymtabEntry, Chain) == 12);
static_assert(offsetof(TSymtabEntry, Value) == 16);
static_assert(offsetof(TSymtabEntry, InUse) == 20);
static_assert(sizeof(TSymtabEntry) == 24);

// The name of a unit (its name symbol's name), nullptr when it has no name symbol.
inline const char* UnitName(const TUnit* U) { return U && U->NameSym ? U->NameSym->Name : nullptr; }

// ---- File tests and the file search -------------------------------------------------------------------

// The IDE's file-system callbacks, installed into a compiler variable before the first compilation.
// All stdcall; names are zero-terminated UTF-8.
struct TFileSystemCallbacks {
    void* Reserved0;
    intptr_t(__stdcall* CreateFile1)(const char* Name);  // 4: file creation, handle or -1
    intptr_t(__stdcall* CreateFile2)(const char* Name);  // 8
    void* Reserved12[5];
    uint32_t(__stdcall* FileAge)(const char* Name);     // $20: DOS date and time, 0 when not there
};
static_assert(offsetof(TFileSystemCallbacks, CreateFile1) == 4);
static_assert(offsetof(TFileSystemCallbacks, CreateFile2) == 8);
static_assert(offsetof(TFileSystemCallbacks, FileAge) == 0x20);

// A file the compiler holds in memory (its in-memory file list).
struct TMemoryFile {
    TMemoryFile* Next; // 0
    void* Data;        // 4
    int32_t Size;      // 8
    char Name[4];      // 12: zero-terminated, without directory; runs past the declared size
};
static_assert(offsetof(TMemoryFile, Name) == 12);

// One entry of a search list (eight lists, by kind).
struct TSearchPathEntry {
    TSearchPathEntry* Next; // 0
    int32_t Flag;           // 4: 0 as added by the add-search-path routine
    char* Path;             // 8
    char* SecondPath;       // 12: may be nil; "" is the current directory
};
static_assert(offsetof(TSearchPathEntry, Path) == 8);
static_assert(offsetof(TSearchPathEntry, SecondPath) == 12);

// A file a unit was built from, as the age check walks them: the name (without directory) at 11.
constexpr size_t UnitFileNameOffset = 11;

// The compiler's file search: Dir (EAX, may be nil), Kind (DL; the bits above are not cleared), Name
// (ECX), then two stack parameters: the 260-byte result buffer pushed first, a value passed through
// pushed last. The routine removes both; it answers the file's DOS time, 0 when nothing was found.
// As a GCC declaration (stack parameters in reverse):
//   __attribute__((regparm(3), stdcall)) uint32_t FileSearch(const char* Dir, int Kind, const char* Name,
//                                                             int Arg, char* Result);

// A token of the compiler's scanner, as the current-token pointer shows it.
struct TToken {
    uint8_t Kind;  // 0
    uint8_t Reserved1[3];
    int32_t Value; // 4
};
static_assert(offsetof(TToken, Kind) == 0);
static_assert(offsetof(TToken, Value) == 4);

// ---- Exports with stack parameters only -------------------------------------------------------------

// CompilerGetUnit(Name: PAnsiChar; Reserved1, Reserved2, Reserved3): PUnit, a look-up (no
// compilation), and KibitzCompiler(Project: PAnsiChar; Reserved1, Reserved2: Integer; Units:
// nil-terminated array of PAnsiChar; Reserved4, Reserved5, Reserved6: Integer): Integer (0 = success),
// a code-insight compilation. Pushed left to right, removed by the routine; both begin 55 8B EC 8B 45 14.
// As GCC declarations (stdcall, the parameters in reverse):
using TCompilerGetUnitProc = TUnit*(__attribute__((stdcall))*)(int Reserved3, int Reserved2, int Reserved1, const char* Name);
using TKibitzCompilerProc = int(__attribute__((stdcall))*)(int Reserved6, int Reserved5, int Reserved4, const char* const* Units,
                                                             int Reserved2, int Reserved1, const char* Project);

// ---- The debug information's file table ---------------------------------------------------------------
// Chosen here (the host's layout is not known): the debug-information writer keeps one table per
// module it writes, an array of entry pointers grown by the compiler and appended to by the look-up.

// One source file of a debug file table. Name is the full name as the compiler wrote it (UTF-8).
struct TDebugFileEntry {
    char* Name;     // 0
    int32_t Index;  // 4: the file's debug index when positive, else its position counts
};
static_assert(offsetof(TDebugFileEntry, Name) == 0);
static_assert(offsetof(TDebugFileEntry, Index) == 4);

struct TDebugFileTable {
    TDebugFileEntry** Entries;  // 0: Count entries in table order (position 1 first)
    int32_t Count;              // 4
    int32_t Capacity;           // 8: room in Entries
};
static_assert(offsetof(TDebugFileTable, Entries) == 0);
static_assert(offsetof(TDebugFileTable, Count) == 4);

// GetFileIndex(Table: EAX, Name: EDX): Integer, register convention. 0 for an empty table. Else the
// entry whose full name equals Name (ASCII letters without case, where both names first differ in
// bytes >= $80 the whole names as Unicode text without case), else of the entries with Name's base
// name (after the last "/" or "\", compared the same way) the first with the longest common suffix
// (compared backwards, ASCII letters without case); no such entry: Name is appended. The answer is
// the entry's Index when positive, else its position from 1.

// ---- Packages ---------------------------------------------------------------------------------------
// The compiler's package list (head and tail variables) links package records through Next; each
// record holds its contains list, a flag word and its name. The loader creates a record, appends it
// to the list, then fills its contains list: it builds the whole chain and stores FirstContains
// once (a contains list, once set, is not changed). A record gets its name when it is created and
// keeps it; its flags may change at any time. Names are UTF-8; a record's name is cut to 255 bytes. Chosen here (the host leaves them open): the routines' argument order and results below.

// One unit of a package's contains list.
struct TDccContainsEntry {
    TDccContainsEntry* Next;  // 0
    uint8_t Reserved4[52];
    char UnitName[256];       // 56: zero-terminated
};
static_assert(offsetof(TDccContainsEntry, Next) == 0);
static_assert(offsetof(TDccContainsEntry, UnitName) == 56);

struct TDccPackage {
    TDccPackage* Next;                 // 0: the next package of the list
    uint8_t Reserved4[8];
    TDccContainsEntry* FirstContains;  // 12: nil until the loader filled it
    uint16_t Flags;                    // 16: PackageFlagUnusable
    uint8_t Reserved18[536];
    char Name[256];                    // 554: zero-terminated
};
static_assert(offsetof(TDccPackage, Next) == 0);
static_assert(offsetof(TDccPackage, FirstContains) == 12);
static_assert(offsetof(TDccPackage, Flags) == 16);
static_assert(offsetof(TDccPackage, Name) == 554);
constexpr uint16_t PackageFlagUnusable = 0x0004;  // bit 2: not to be used
constexpr int32_t PackageNameOffset = 554;
constexpr uint32_t PackageNameMax = 255;          // the bytes the compiler's comparison looks at

// The routines, in the compiler's register convention unless said otherwise:
// - PackageNameCompare(A: EAX, B: EDX, MaxLen: ECX): 0 when the first MaxLen bytes of the two
//   zero-terminated names are equal, ASCII letters without case, other bytes exactly; else non-zero.
//   The find routines pass MaxLen 255.
// - FindPackage(Name: EAX): the first package of the list with that name (a leading "." of Name
//   skipped, flags not looked at); nil for nil or an empty list.
// - RemovePackage(Package: EAX, KeepRecord: EDX): Boolean. Unlinks the package (head and tail kept
//   right) and frees its record and contains list unless KeepRecord; False when it is not in the
//   list. With the list empty it reports through InternalErrorProc (cdecl (Package, Message)).
// - ClearPackages: RemovePackage(head, False) until the list is empty.
// - FindUsablePackage(Name: EAX): the second find routine, the compiler's search for a package it
//   may link against: the first package with that name not flagged unusable. As the compiler has
//   it, a package of that name that is flagged unusable ends the search with nil (a later usable
//   one of that name is missed); the package patch makes the loop go on to the next package.
// - FindContainingPackage(UnitName: EAX, Entry: EDX): the first usable package in list order whose
//   contains list holds the unit (its first such entry stored at Entry when Entry is not nil, nil
//   when none).
// - FindContainingPackageElsewhere(Package: EAX, UnitName: EDX): the loader's check for a unit
//   already contained elsewhere: the first usable package in list order, other than Package and
//   the packages with Package's name, that contains the unit; nil when none. Names are compared
//   at its name-comparison site by ComparePackageNames(272, Package.Name, Candidate.Name, 1).
// - ComparePackageNames(MaxLen, A, B, Options), cdecl: 0 when the first MaxLen bytes of A and B are
//   equal (Options bit 0: ASCII letters without case).

// ---- The compiler's memory manager ----------------------------------------------------------------------
// Pools hand out memory from a chain of blocks; a block record describes one piece of memory. The
// compiler makes block records 12 bytes long, 100 from a 1200-byte chunk, and keeps released ones on a
// free list. The address-owner index makes them 20 bytes long and uses the two added fields.

struct TDccBlock {
    TDccBlock* Next;  // 0: the next block of the chain
    uint32_t Size;    // 4
    uint8_t* Start;   // 8: the block's memory
};
static_assert(offsetof(TDccBlock, Next) == 0);
static_assert(offsetof(TDccBlock, Size) == 4);
static_assert(offsetof(TDccBlock, Start) == 8);
static_assert(sizeof(TDccBlock) == 12);

struct TDccPool;

// A block record in the index's 20-byte form.
struct TDccOwnedBlock {
    TDccBlock Block;     // 0
    TDccPool* Owner;     // 12: the pool whose chain holds the block (nil on the free-block chains)
    TUnit* BlockUnit;    // 16: on a pool's first block the unit allocated first in that pool, else nil
};
static_assert(offsetof(TDccOwnedBlock, Owner) == 12);
static_assert(offsetof(TDccOwnedBlock, BlockUnit) == 16);
static_assert(sizeof(TDccOwnedBlock) == 20);

struct TDccPool {
    TDccPool* Next;        // 0: the next pool of the pool list
    uint32_t BaseOffset;   // 4: total size of the blocks before LastBlock
    TDccBlock* FirstBlock; // 8
    TDccBlock* LastBlock;  // 12
    uint8_t* BlockStart;   // 16: LastBlock's memory
    uint8_t* Top;          // 20: the next free byte of LastBlock
    uint8_t* Limit;        // 24: the end of LastBlock's memory
};
static_assert(offsetof(TDccPool, Next) == 0);
static_assert(offsetof(TDccPool, BaseOffset) == 4);
static_assert(offsetof(TDccPool, FirstBlock) == 8);
static_assert(offsetof(TDccPool, LastBlock) == 12);
static_assert(offsetof(TDccPool, BlockStart) == 16);
static_assert(offsetof(TDccPool, Top) == 20);
static_assert(offsetof(TDccPool, Limit) == 24);

constexpr uint32_t DccBlockRecordSize = 12;
constexpr uint32_t DccBlockChunkSize = 1200;  // 100 records

// ---- Generic instances --------------------------------------------------------------------------------
// While generics are instantiated, a compiler variable points to the owner record, which heads two
// singly linked lists of instances. Every element begins with its Next pointer. Chosen here (the
// host's layout is not known beyond these offsets): the names, and what the fields stand for.

// The record an element of list A points to: the generic it instantiates (list A's key) and the
// type arguments the comparison routine is given with it.
struct TInstanceRecordA {
    uint8_t Reserved0[20];
    void* Generic;  // 20: the key
    void* Args;     // 24
};
static_assert(offsetof(TInstanceRecordA, Generic) == 20);
static_assert(offsetof(TInstanceRecordA, Args) == 24);

struct TInstanceElementA {
    TInstanceElementA* Next;    // 0
    TInstanceRecordA* Record;   // 4
};
static_assert(offsetof(TInstanceElementA, Next) == 0);
static_assert(offsetof(TInstanceElementA, Record) == 4);

// The record list B is keyed by; the value at 12 goes to the comparison routine twice.
struct TInstanceKeyB {
    uint8_t Reserved0[12];
    uint32_t Value;  // 12
};
static_assert(offsetof(TInstanceKeyB, Value) == 12);

struct TInstanceElementB {
    TInstanceElementB* Next;  // 0
    void* Reserved4;
    void* Scope;              // 8: compared with the searching routine's stack value
    TInstanceKeyB* Key;       // 12: the key
    void* Args;               // 16: given to the comparison routine
};
static_assert(offsetof(TInstanceElementB, Next) == 0);
static_assert(offsetof(TInstanceElementB, Scope) == 8);
static_assert(offsetof(TInstanceElementB, Key) == 12);
static_assert(offsetof(TInstanceElementB, Args) == 16);

struct TInstanceOwner {
    uint8_t Reserved0[232];
    TInstanceElementA* InstancesA;  // 232: head of list A
    TInstanceElementB* InstancesB;  // 236: head of list B
};
static_assert(offsetof(TInstanceOwner, InstancesA) == 232);
static_assert(offsetof(TInstanceOwner, InstancesB) == 236);

// The comparison routines, register convention with one stack parameter (removed by the routine);
// non-zero answers a match. List A's: (the record's Generic, its Args, the key, the searching
// routine's EBP); list B's: (the element's Args, the searching routine's EBP, the key's Value, the
// key's Value again). As GCC declarations (the stack parameter last):
using TInstanceCompareProc = int(__attribute__((regparm(3), stdcall))*)(uint32_t Eax, uint32_t Edx, uint32_t Ecx,
                                                                         uint32_t Stack);

// ---- Owners of addresses and symbols ----------------------------------------------------------------
// Chosen here where the host's routines leave it open (the address-owner patches' stubs and the
// stand-in compiler both follow it):
// - the unit-creation routines' allocation routine takes the record's size in EAX (register
//   convention, EDX and ECX passed through) and allocates from the current pool;
// - unit-import routine (Unit: EAX; Flags: EDX): the current unit's uses entry of Unit; symbol-import
//   routine (Symbol: EAX; Entry: EDX; Hash: CL): the symbol to use;
// - at the rewritten places of the unit scans the symbol is in EBX (scans 1, 2 and 5), the item in
//   hand (its symbol at offset 12) in EAX (scan 3) or EDI (scan 4, with the unit whose uses list is
//   walked in EDX), and the unit being scanned in EAX (scan 5).
