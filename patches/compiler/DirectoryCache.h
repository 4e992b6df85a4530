// The directory cache of the compiler's file search: every search directory listed once, answering
// existence and age from memory, and for kinds 1 and 5 an index from a bare file name to the first
// directory of the search order that holds it. What touches the system (expanding a directory,
// listing it, where a listing may be cut by an abort) comes through TDirectoryHost, so the cache
// itself is free of the operating system.
#pragma once

#include "patches/compiler/EntryDictionary.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr uint32_t kUnknownTime = 0xFFFFFFFF;

class TDirEntry;

struct TFileEntry {
    uint32_t Time;         // DOS date and time; kUnknownTime = ask at the next use
    std::string Name;      // without directory, as spelt on disk
    TDirEntry* Dir;
};

// An entry of the bare-name index: the file and its path as the compiler's search builds it (the
// directory as the search path of that kind gave it), so two kinds naming one directory in two
// spellings each answer their own.
struct TNamedFile {
    TFileEntry* File;
    std::string FullPath;
};

// What the cache asks of the system.
class TDirectoryHost {
public:
    // The full form of Path without trailing delimiter ("" = the current directory); false when it
    // cannot be had or does not fit 259 bytes.
    virtual bool Expand(const std::string& Path, std::string& Full) = 0;
    // Calls Dir.AddListed for every file of directory Full (not its subdirectories); false when the listing
    // was cut short (an abort), true also for a directory that cannot be listed.
    virtual bool List(const std::string& Full, TDirEntry& Dir) = 0;
    virtual uint32_t Hash(const char* Name) = 0;

protected:
    ~TDirectoryHost() = default;
};

class TDirEntry {
public:
    TDirEntry(std::string Path, TSameName SameName) : Path(std::move(Path)), Files_(SameName) {}
    int RefCount = 0;
    std::string Path;   // expanded, without trailing delimiter
    bool Indexed = false;
    uint8_t KindBits = 0;
    int Order[8] = {};  // place in the search order of each kind of KindBits
    std::string SearchPath[8];  // the search path as the kind gave it, for the paths answered

    // Called by TDirectoryHost::List.
    void AddListed(const char* Name, uint32_t Time, uint32_t Hash);
    bool Listed() const { return Listed_; }
    // The file of that name, nullptr when it is not there (or the directory is not listed).
    TFileEntry* File(uint32_t Hash, const char* Name) const;
    TFileEntry* AddFile(uint32_t Hash, const char* Name, uint32_t Time);
    // The file of that name among those added so far, also while the directory is being listed.
    TFileEntry* Listing(uint32_t Hash, const char* Name) const { return Files_.Find(Hash, 0, Name); }
    std::size_t FileCount() const { return Files_.Count(); }
    TFileEntry& FileAt(std::size_t Index) { return *Files_.Item(Index).Obj; }

private:
    friend class TDirectoryCache;
    bool Listed_ = false;
    TEntryDictionary<TFileEntry> Files_;
    std::vector<std::unique_ptr<TFileEntry>> Owned_;
};

struct TDirectoryCacheStats {
    long long Listings;
    long long EntriesListed;
    long long ListingsCut;
};

class TDirectoryCache {
public:
    TDirectoryCache(TDirectoryHost& Host, TSameName SameName);
    ~TDirectoryCache() { ClearCache(); }
    TDirectoryCache(const TDirectoryCache&) = delete;
    TDirectoryCache& operator=(const TDirectoryCache&) = delete;

    // Every directory and index forgotten.
    void ClearCache();
    // A search directory of Kind (nullptr, as an absent second path, is skipped); for kinds 1 and 5
    // queued for the bare-name index in search order.
    void AddSearchDir(int Kind, const char* Path);
    // The entry of Path in any spelling (as given, trailing delimiter toggled, expanded); added
    // when new. nullptr for kinds 7 and above or a path that cannot be expanded.
    TDirEntry* FindOrAddDir(int Kind, const std::string& Path);
    // The entry of a directory part as given, also without its trailing delimiter; nullptr.
    TDirEntry* FindDir(const std::string& DirPart);
    // The directory listed when it is not yet; false when its listing was cut (nothing kept).
    bool EnsureListed(TDirEntry& Dir);
    // The queued directories of Kind merged into the bare-name index, first in order winning; false
    // when a listing was cut: the rest stays queued for the next request.
    bool MergeFound(int Kind);
    // The first file of that bare name along Kind's directories (after MergeFound); nullptr.
    // Only for names without a directory: "sub\Foo.pas" is no bare name.
    const TNamedFile* FindByName(int Kind, const char* Name) const;
    // A file the compiler created: its age asked again at the next use, and entered into the
    // bare-name index where it comes earlier than the entry there.
    void NoteFile(const char* Name);

    uint32_t Hash(const char* Name) const { return Host_.Hash(Name); }
    std::size_t DirCount() const { return Dirs_.Count(); }
    const TDirectoryCacheStats& Stats() const { return Stats_; }

private:
    struct TFound {
        std::string DirPath;
        TDirEntry* Dir;
    };
    void AddSpelling(const std::string& Spelling, TDirEntry* Dir);
    void IndexFile(int Kind, uint32_t Hash, TFileEntry& File, const std::string& FullPath);

    TDirectoryHost& Host_;
    TSameName SameName_;
    TEntryDictionary<TDirEntry> Dirs_;
    TEntryDictionary<TNamedFile> ByName_;  // Tag = kind
    std::vector<std::unique_ptr<TNamedFile>> Named_;
    std::vector<TFound> Found_[8];
    int Queued_[8] = {};   // directories queued per kind so far: the next one's place
    bool Merged_[8] = {};
    TDirectoryCacheStats Stats_ = {};
};
