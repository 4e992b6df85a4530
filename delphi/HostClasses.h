// Instance layouts and virtual-slot indexes of the run-time library classes our code reads or
// the stand-in run-time library builds. Offsets are bytes from the instance; slots are own
// virtual-method indexes (0 = the slot at offset 0 of the class reference).
//
// Chosen here for the stand-in run-time library and fixed for every reader:
//   Exception: FMessage 4, FHelpContext 8, FInnerException 12, FStackInfo 16,
//              FAcquireInnerException 20; size 24. EExternal/EOSError add one field at 24.
//   TStrings fields up to 36, TStringList fields from 36, size 72; the virtual slots follow the
//   declaration order of TPersistent, TStrings and TStringList.
//   THandleStream: FHandle 4, size 8; TFileStream adds FFileName at 8, size 12. Both keep
//   TStream's own slots (THandleStream overrides Read, Write, SetSize(Int64), Seek(Int64)).
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 4)
struct TObjectRec {
    const void* ClassRef;
};

struct TExceptionRec {
    const void* ClassRef;
    wchar_t* Message; // UnicodeString
    int32_t HelpContext;
    void* InnerException;
    void* StackInfo;
    bool AcquireInnerException;
};
static_assert(offsetof(TExceptionRec, Message) == 4);
static_assert(sizeof(TExceptionRec) == 24);

struct TExternalRec : TExceptionRec {
    void* ExceptionRecord; // EExternal: PExceptionRecord; EOSError: ErrorCode
};
static_assert(sizeof(TExternalRec) == 28);
constexpr size_t kOSErrorCodeOffset = 24;
// ComObj.EOleSysError (an EOleError, an Exception): its ErrorCode (HResult) after Exception's fields.
constexpr size_t kOleErrorCodeOffset = 24;

// TList
struct TListRec {
    const void* ClassRef;
    void** List;
    int32_t Count;
    int32_t Capacity;
};
static_assert(sizeof(TListRec) == 16);
enum class TListNotification : uint8_t { Added = 0, Extracted = 1, Deleted = 2 };
namespace tlist_slot {
constexpr int Grow = 0;   // procedure Grow
constexpr int Notify = 1; // procedure Notify(Ptr: Pointer; Action: TListNotification)
constexpr int Clear = 2;  // procedure Clear
constexpr int Count = 3;
} // namespace tlist_slot

// TObjectList (Contnrs): a TList that frees the elements it deletes while OwnsObjects is set.
struct TObjectListRec {
    TListRec List;
    bool OwnsObjects; // 16
};
static_assert(offsetof(TObjectListRec, OwnsObjects) == 16 && sizeof(TObjectListRec) == 20);

// TStrings / TStringList
struct TStringItem {
    wchar_t* String; // UnicodeString
    void* Object;
};
static_assert(sizeof(TStringItem) == 8);
enum class TDuplicates : uint8_t { Ignore = 0, Accept = 1, Error = 2 };

struct TStringsRec {
    const void* ClassRef;
    uint8_t Defined;       // which of delimiter/quote/name-value separator/strict were set
    wchar_t Delimiter;     // 6
    wchar_t* LineBreak;    // 8
    wchar_t QuoteChar;     // 12
    wchar_t NameValueSeparator; // 14
    bool StrictDelimiter;  // 16
    int32_t UpdateCount;   // 20
    void* Adapter;         // 24
    void* Encoding;        // 28
    void* DefaultEncoding; // 32
};
static_assert(offsetof(TStringsRec, Delimiter) == 6);
static_assert(offsetof(TStringsRec, StrictDelimiter) == 16);
static_assert(sizeof(TStringsRec) == 36);

struct TStringListRec : TStringsRec {
    TStringItem* List;     // 36
    int32_t Count;         // 40
    int32_t Capacity;      // 44
    bool Sorted;           // 48
    TDuplicates Duplicates; // 49
    bool CaseSensitive;    // 50
    void* OnChange[2];     // 52 TNotifyEvent
    void* OnChanging[2];   // 60
    bool OwnsObjects;      // 68
};
// Single inheritance without virtual functions: GCC lays the fields out in order.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(TStringListRec, List) == 36);
static_assert(offsetof(TStringListRec, Count) == 40);
static_assert(offsetof(TStringListRec, Sorted) == 48);
static_assert(offsetof(TStringListRec, CaseSensitive) == 50);
static_assert(offsetof(TStringListRec, OwnsObjects) == 68);
static_assert(offsetof(TExternalRec, ExceptionRecord) == 24);
#pragma GCC diagnostic pop
static_assert(sizeof(TStringListRec) == 72);

namespace tstrings_slot {
// TPersistent
constexpr int AssignTo = 0, DefineProperties = 1, Assign = 2;
// TStrings
constexpr int Get = 3;             // function Get(Index): string  (hidden result)
constexpr int GetCapacity = 4;
constexpr int GetCount = 5;        // function GetCount: Integer
constexpr int GetObj = 6;         // GetObject (the name is a Windows macro)
constexpr int GetTextStr = 7;
constexpr int Put = 8;
constexpr int PutObject = 9;
constexpr int SetCapacity = 10;
constexpr int SetTextStr = 11;
constexpr int SetUpdateState = 12;
constexpr int CompareStrings = 13; // function CompareStrings(const S1, S2: string): Integer
constexpr int Add = 14;
constexpr int AddObject = 15;
constexpr int AddStrings = 16;
constexpr int Clear = 17;
constexpr int Delete = 18;
constexpr int Exchange = 19;
constexpr int GetText = 20;
constexpr int IndexOf = 21;
constexpr int IndexOfName = 22;
constexpr int IndexOfObject = 23;
constexpr int Insert = 24;
constexpr int InsertObject = 25;
constexpr int LoadFromFile = 26, LoadFromFileEnc = 27, LoadFromStream = 28, LoadFromStreamEnc = 29;
constexpr int Move = 30;
constexpr int SaveToFile = 31, SaveToFileEnc = 32, SaveToStream = 33, SaveToStreamEnc = 34;
constexpr int SetText = 35;
constexpr int StringsCount = 36;
// TStringList
constexpr int Changed = 36;
constexpr int Changing = 37;
constexpr int InsertItem = 38;
constexpr int Find = 39;           // function Find(const S: string; var Index: Integer): Boolean
constexpr int Sort = 40;
constexpr int CustomSort = 41;
constexpr int StringListCount = 42;
} // namespace tstrings_slot

// TStream / TCustomMemoryStream / TMemoryStream
struct TMemoryStreamRec {
    const void* ClassRef;
    void* Memory;
    int32_t Size;
    int32_t Position;
    int32_t Capacity;
};
static_assert(sizeof(TMemoryStreamRec) == 20);
namespace tstream_slot {
constexpr int GetSize = 0;    // function GetSize: Int64
constexpr int SetSize32 = 1;  // procedure SetSize(NewSize: Longint)
constexpr int SetSize64 = 2;  // procedure SetSize(const NewSize: Int64)
constexpr int Read = 3;       // function Read(var Buffer; Count: Longint): Longint
constexpr int Write = 4;      // function Write(const Buffer; Count: Longint): Longint
constexpr int Seek32 = 5;     // function Seek(Offset: Longint; Origin: Word): Longint
constexpr int Seek64 = 6;     // function Seek(const Offset: Int64; Origin: TSeekOrigin): Int64
constexpr int StreamCount = 7;
constexpr int Realloc = 7;    // TMemoryStream: function Realloc(var NewCapacity: Longint): Pointer
constexpr int MemoryStreamCount = 8;
} // namespace tstream_slot

// THandleStream / TFileStream
struct THandleStreamRec {
    const void* ClassRef;
    void* Handle; // THandle
};
static_assert(sizeof(THandleStreamRec) == 8);
struct TFileStreamRec : THandleStreamRec {
    wchar_t* FileName; // UnicodeString
};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(TFileStreamRec, FileName) == 8);
#pragma GCC diagnostic pop
static_assert(sizeof(TFileStreamRec) == 12);

// TFileStream.Create's Mode: fmCreate, or an access mode (low two bits) with a share mode (bits
// 4..6). fmCreate's low byte may carry a share mode too.
namespace fmode {
constexpr uint32_t Create = 0xFF00;
constexpr uint32_t OpenRead = 0x0000, OpenWrite = 0x0001, OpenReadWrite = 0x0002;
constexpr uint32_t ShareCompat = 0x0000, ShareExclusive = 0x0010, ShareDenyWrite = 0x0020,
                   ShareDenyRead = 0x0030, ShareDenyNone = 0x0040;
} // namespace fmode
// IniFiles.TCustomIniFile: FFileName (UnicodeString) at 4, size 8. Its own virtual slots, chosen
// here in this order (strings are UnicodeString; Default/Value of the string, integer and boolean
// operations go on the stack, string results are the trailing hidden parameter):
struct TCustomIniFileRec {
    const void* ClassRef;
    wchar_t* FileName;
};
static_assert(sizeof(TCustomIniFileRec) == 8);
namespace tinifile_slot {
constexpr int ReadString = 0;        // (Self, Section, Ident, Default, var Result)
constexpr int WriteString = 1;       // (Self, Section, Ident, Value)
constexpr int ReadInteger = 2;       // (Self, Section, Ident, Default: Longint): Longint
constexpr int WriteInteger = 3;      // (Self, Section, Ident, Value: Longint)
constexpr int ReadBool = 4;          // (Self, Section, Ident, Default: Boolean): Boolean
constexpr int WriteBool = 5;         // (Self, Section, Ident, Value: Boolean)
constexpr int ReadSection = 6;       // (Self, Section, Strings)
constexpr int ReadSections = 7;      // (Self, Strings)
constexpr int ReadSectionValues = 8; // (Self, Section, Strings)
constexpr int EraseSection = 9;      // (Self, Section)
constexpr int DeleteKey = 10;        // (Self, Section, Ident)
constexpr int UpdateFile = 11;       // (Self)
constexpr int ValueExists = 12;      // (Self, Section, Ident): Boolean
constexpr int Count = 13;
} // namespace tinifile_slot
#pragma pack(pop)
