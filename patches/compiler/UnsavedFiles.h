// The files open in the IDE's editor as the directory cache merges them into its listings: a file
// never saved exists with its buffer's time, a saved one takes its buffer's time. Read through the
// IDE's module services (delphi/ToolsApi.h), on the main thread only. Times are DOS date and time
// (local, like the listings); kUnknownTime where no edit buffer gives a date.
#pragma once

#include "patches/compiler/EntryDictionary.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TUnsavedFile {
    std::string Name;  // without directory
    uint32_t Time;
};

class TUnsavedFileCache {
public:
    explicit TUnsavedFileCache(TSameName SameName);

    bool Loaded() const { return Loaded_; }
    // Marks the cache stale: the next Load reads the editor again.
    void Invalidate() { Loaded_ = false; }
    // Reads every open module and editor of BorlandIDEServices (main thread only: the module
    // services are the main thread's). An IDE call that raises leaves what was read so far.
    void Load();
    // Adds one file (Path with directory); for Load and for tests.
    void Add(const std::string& Path, uint32_t Time);
    // The files of directory Dir (with its trailing delimiter), nullptr when none.
    const std::vector<TUnsavedFile>* Files(uint32_t Hash, const std::string& Dir) const;
    std::size_t DirCount() const { return Dirs_.Count(); }

private:
    TSameName SameName_;
    bool Loaded_ = false;
    TEntryDictionary<std::vector<TUnsavedFile>> Dirs_;
    std::vector<std::unique_ptr<std::vector<TUnsavedFile>>> Owned_;
};

// A TDateTime (days since 1899-12-30, local time) as DOS date and time, without a time-zone step;
// 0 outside the DOS range.
uint32_t DosTimeFromDateTime(double DateTime);
