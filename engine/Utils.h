// What many patches share beyond the engine proper: the hash-weight tables, the identifier and
// string hashes, a fast case-insensitive comparison of 8-bit names, two file-name routines, two
// hash containers (TPointerHashTable, TAnsiStrIntDictionary) and SaveAndRedirect.
//
// The hashes and containers are pure code; only the Unicode fallbacks (UTF-8 to UTF-16, locale
// lower-casing, the system's Unicode comparison) and SaveAndRedirect call the operating system.
// Nothing here locks: the tables never change, and a container is used by one thread at a time.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <vector>

namespace Utils {
// Unit pair for the unit table. The weight tables are constants computed at compile time, so they
// are ready before any unit starts and nothing is left to do at load or unload.
void Initialize();
void Finalize();
} // namespace Utils

// ---- Weight tables (fixed pseudo-random weights, the same in every process) ---------------------

// 0 except "0".."9", "A".."Z", "a".."z" (the weights of "A".."Z"), "_" and "\".
extern const std::array<uint16_t, 256> IdentCharWeights;
// [0] = 1, [1..127] nonzero, [128..255] = 0.
extern const std::array<uint16_t, 256> StrCharWeights;
// StrCharWeights with "a".."z" taking the weights of "A".."Z".
extern const std::array<uint16_t, 256> StrCharWeightsIgnoreCase;
// Identity except "a".."z" -> "A".."Z".
extern const std::array<uint8_t, 256> UpperMap;

// ---- Hashes -------------------------------------------------------------------------------------

// Hash of a zero-terminated 8-bit identifier; ASCII case does not matter, characters outside
// identifiers weigh 0. A byte >= 0x80 switches to a hash of the lower-cased UTF-16 text.
uint32_t IdentifierHash(const char* Name);
// Hashes of a zero-terminated UTF-16 text (nullptr gives 0).
uint32_t StrHash(const wchar_t* Text);
uint32_t StrHashIgnoreCase(const wchar_t* Text);

// ---- Comparisons and file names (8-bit, zero-terminated) ---------------------------------------

// -1, 0 or 1; ASCII letters compare without case; where both strings first differ in bytes
// >= 0x80, the whole strings are compared as UTF-8 text, case-insensitively.
int CompareAnsiText(const char* S1, const char* S2);
// The same walk with another whole-text comparison where both strings first differ in bytes >= 0x80
// (file names compare like this, with a comparison of their own).
using TUnicodeTextCompare = int (*)(const char* S1, const char* S2);
int CompareAnsiTextUsing(const char* S1, const char* S2, TUnicodeTextCompare Unicode);
// -1, 0 or 1: two UTF-16 texts of the given lengths (no terminator needed) compared without case by
// the system's Unicode comparison, in chunks a counted string holds; a text that ends first is smaller.
int CompareWideTextNoCase(const wchar_t* A, size_t LengthA, const wchar_t* B, size_t LengthB);
// The first Len characters are equal without regard to ASCII case and hold no zero byte.
// True for Len <= 0.
bool SameTextLen(const char* S1, const char* S2, int Len);
// After the last "/" or "\", else P; nullptr for nullptr.
const char* ExtractFileNamePtr(const char* P);
// The last "." after the last "/" or "\", else the terminating zero; nullptr for nullptr.
const char* ExtractFileExtPtr(const char* P);

// ---- TPointerHashTable: 32-bit keys (object addresses and the like) to 32-bit values ----------

class TPointerHashTable {
public:
    struct TEntry {
        int32_t Next;   // next entry of the chain, -1 at the end; for a free entry the next free one
        uint8_t Used;   // 1 for a live entry
        uint32_t Key;
        uint32_t Value;
    };
    static_assert(sizeof(TEntry) == 16);

    // Called for each live entry in Items order; clear Continue to stop.
    using TForEachProc = void (*)(void* Data, uint32_t Key, uint32_t Value, bool& Continue);

    explicit TPointerHashTable(int Capacity = 16);
    ~TPointerHashTable();
    TPointerHashTable(const TPointerHashTable&) = delete;
    TPointerHashTable& operator=(const TPointerHashTable&) = delete;

    // Drops every entry and makes room for Capacity entries (negative: 16; 0: nothing allocated).
    void Clear(int Capacity = 16);
    // Value is 0 when the key is absent.
    bool TryGetValue(uint32_t Key, uint32_t& Value) const;
    void AddOrSetValue(uint32_t Key, uint32_t Value);
    // The removed entry's value, 0 when the key was absent.
    uint32_t Remove(uint32_t Key);
    // True when every visited callback left Continue set (also when nothing was visited).
    bool ForEach(TForEachProc Callback, void* Data) const;

    // Pointer keys and values.
    bool TryGetValue(const void* Key, void*& Value) const;
    void AddOrSetValue(const void* Key, const void* Value);
    void* Remove(const void* Key);

    int GetCount() const { return Count; }
    int GetBucketCount() const { return BucketCount; }
    int GetCapacity() const { return static_cast<int>(Items.size()); }
    const std::vector<TEntry>& GetItems() const { return Items; }

private:
    int32_t Find(uint32_t Key) const;
    int32_t BucketOf(uint32_t Key) const { return static_cast<int32_t>((Key & 0x7FFFFFFFu) % static_cast<uint32_t>(BucketCount)); }
    void Grow();
    void Rehash();

    std::vector<TEntry> Items;
    std::vector<int32_t> Buckets; // BucketCount chain heads, -1 empty
    int32_t BucketCount = 0;      // odd; 0 when nothing is allocated
    int32_t UsedCount = 0;      // entries ever taken from the end of Items
    int32_t FreeList = -1;      // removed entries, -1 when none
    int32_t Count = 0;          // live entries
};

// ---- TAnsiStrIntDictionary: zero-terminated 8-bit names to 32-bit values -----------------------

// The names are not copied: each must outlive the dictionary. Subclasses may override KeyEquals
// and GetHash (in this slot order) to follow another notion of name equality.
class TAnsiStrIntDictionary {
public:
    struct TEntry {
        int32_t Next;    // chain index, -1 at the end
        uint32_t Hash;
        const char* Key;
        int32_t Value;
    };
    static_assert(sizeof(void*) != 4 || sizeof(TEntry) == 16);

    explicit TAnsiStrIntDictionary(int Capacity = 16);
    virtual bool KeyEquals(const char* Key1, const char* Key2) const; // ASCII case-insensitive
    virtual uint32_t GetHash(const char* Key) const;                 // IdentifierHash
    virtual ~TAnsiStrIntDictionary() = default;

    // The entry's index; an existing key keeps its value and gives its index; -1 for nullptr or "".
    int Add(const char* Key, int32_t Value);
    // False for nullptr, "" or an empty dictionary; Value is written only on success.
    bool TryGetValue(const char* Key, int32_t& Value) const;

    int GetCount() const { return Count; }
    int GetBucketCount() const { return static_cast<int>(Buckets.size()); }
    const std::vector<TEntry>& GetItems() const { return Items; }

private:
    int32_t Find(uint32_t Hash, const char* Key) const;
    int32_t BucketOf(uint32_t Hash) const { return static_cast<int32_t>((Hash & 0x7FFFFFFFu) % Buckets.size()); }
    void Grow();

    std::vector<TEntry> Items;
    std::vector<int32_t> Buckets; // odd count, -1 empty
    int32_t FreeList = -1;        // the dictionary has no removal
    int32_t UsedCount = 0;
    int32_t Count = 0;
};

// ---- Code redirect ------------------------------------------------------------------------------

// Saves the 5 bytes at GetActualAddr(Proc) and writes E9 rel32 to NewProc there. True when both the
// read and the write succeeded. The caller restores by writing Saved back. Proc must not be nullptr.
bool SaveAndRedirect(const void* Proc, const void* NewProc, uint8_t (&Saved)[5]);
