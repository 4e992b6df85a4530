// The result cache of the compiler's file search: DirNames turns a directory string into a small
// number, FileNames keeps what a search found under (kind, pass-through value, directory number,
// name), so that a search of one kind never answers with another kind's result. Only found files are
// kept. Names are hashed by the caller and compared with the comparison given. Free of the operating
// system.
#pragma once

#include "patches/compiler/EntryDictionary.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TDirNameDictionary {
public:
    explicit TDirNameDictionary(TSameName SameName, std::size_t Capacity = 16) : Names_(SameName) { Names_.Init(Capacity); }
    // The number of Dir (added when new); -1 for nil or "".
    int32_t Number(uint32_t Hash, const char* Dir);
    void Reset() { Names_.Reset(); }
    std::size_t Count() const { return Names_.Count(); }

private:
    TEntryDictionary<void> Names_;
};

struct TFoundFile {
    uint8_t Kind;
    int32_t Arg;
    std::string Path;  // as the compiler's search built it
    uint32_t Time;     // DOS date and time; 0 = to be searched again
    bool Dropped;      // forgotten until stored again
};

class TFileNameDictionary {
public:
    explicit TFileNameDictionary(TSameName SameName, std::size_t Capacity = 128) : Names_(SameName) { Names_.Init(Capacity); }
    // The entry of (Kind, Arg, DirId, Name), nullptr when there is none.
    TFoundFile* Find(uint32_t Hash, uint8_t Kind, int32_t Arg, int32_t DirId, const char* Name) const;
    // Stores Path and Time under the key, over an entry already there.
    void Store(uint32_t Hash, uint8_t Kind, int32_t Arg, int32_t DirId, const char* Name, const char* Path,
               uint32_t Time);
    // Every entry of Name, in any directory and of any kind, forgotten (a file of that name appeared
    // and may come earlier in a search).
    void Drop(uint32_t Hash, const char* Name);
    void Reset();
    std::size_t Count() const { return Names_.Count(); }

private:
    TFoundFile* Entry(uint32_t Hash, uint8_t Kind, int32_t Arg, int32_t DirId, const char* Name) const;

    TEntryDictionary<TFoundFile> Names_;  // Tag = directory number
    std::vector<std::unique_ptr<TFoundFile>> Found_;
};
