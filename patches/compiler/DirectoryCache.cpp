#include "patches/compiler/DirectoryCache.h"

#include "patches/compiler/SearchPathNames.h"

namespace {

// The kinds with a bare-name index. NoteFile spells out the same pair as {1, 5}, so the two places
// must change together.
bool IndexedKind(int Kind) { return Kind == 1 || Kind == 5; }

} // namespace

// ---- TDirEntry -----------------------------------------------------------------------------------

void TDirEntry::AddListed(const char* Name, uint32_t Time, uint32_t Hash)
{
    AddFile(Hash, Name, Time);
}

TFileEntry* TDirEntry::File(uint32_t Hash, const char* Name) const
{
    return Listed_ ? Files_.Find(Hash, 0, Name) : nullptr;
}

TFileEntry* TDirEntry::AddFile(uint32_t Hash, const char* Name, uint32_t Time)
{
    // The entry lives on the heap so that the pointers in Files_ and in the index stay good while
    // Owned_ grows.
    Owned_.push_back(std::make_unique<TFileEntry>(TFileEntry{Time, Name, this}));
    Files_.Add(Hash, 0, Name, Owned_.back().get());
    return Owned_.back().get();
}

// ---- TDirectoryCache -----------------------------------------------------------------------------

TDirectoryCache::TDirectoryCache(TDirectoryHost& Host, TSameName SameName)
    : Host_(Host), SameName_(SameName), Dirs_(SameName), ByName_(SameName)
{
    Dirs_.Init(128);
    ByName_.Init(10000);
}

void TDirectoryCache::ClearCache()
{
    for (std::size_t i = 0; i < Dirs_.Count(); ++i) {
        TDirEntry* dir = Dirs_.Item(i).Obj;
        if (--dir->RefCount < 1) delete dir;
    }
    Dirs_.Reset();
    ByName_.Reset();
    Named_.clear();
    for (int kind = 0; kind < 8; ++kind) {
        Found_[kind].clear();
        Queued_[kind] = 0;
        Merged_[kind] = false;
    }
}

void TDirectoryCache::AddSpelling(const std::string& Spelling, TDirEntry* Dir)
{
    Dirs_.Add(Host_.Hash(Spelling.c_str()), 0, Spelling.c_str(), Dir);
    ++Dir->RefCount;
}

TDirEntry* TDirectoryCache::FindOrAddDir(int Kind, const std::string& Path)
{
    if (Kind < 0 || Kind >= 7) return nullptr;
    // A known spelling is answered without Expand, so a relative path keeps the directory it first
    // resolved to until ClearCache.
    if (TDirEntry* known = Dirs_.Find(Host_.Hash(Path.c_str()), 0, Path.c_str())) return known;
    std::string full;
    if (!Host_.Expand(Path, full)) return nullptr;
    TDirEntry* dir = Dirs_.Find(Host_.Hash(full.c_str()), 0, full.c_str());
    if (!dir) {
        dir = new TDirEntry(full, SameName_);
        AddSpelling(full, dir);
    }
    if (!SameName_(Path.c_str(), full.c_str())) AddSpelling(Path, dir);
    std::string toggled;
    if (ToggleTrailingDelimiter(Path, toggled) && !Dirs_.Find(Host_.Hash(toggled.c_str()), 0, toggled.c_str()))
        AddSpelling(toggled, dir);
    return dir;
}

void TDirectoryCache::AddSearchDir(int Kind, const char* Path)
{
    if (!Path) return;
    TDirEntry* dir = FindOrAddDir(Kind, Path);
    if (!dir || !IndexedKind(Kind)) return;
    dir->Indexed = true;
    if (dir->KindBits & (1u << Kind)) return;
    dir->KindBits |= static_cast<uint8_t>(1u << Kind);
    dir->Order[Kind] = Queued_[Kind]++;
    dir->SearchPath[Kind] = Path;
    Found_[Kind].push_back(TFound{Path, dir});
    Merged_[Kind] = false;
}

TDirEntry* TDirectoryCache::FindDir(const std::string& DirPart)
{
    if (TDirEntry* dir = Dirs_.Find(Host_.Hash(DirPart.c_str()), 0, DirPart.c_str())) return dir;
    if (DirPart.empty()) return nullptr;
    // Expects the part as SplitFileName leaves it, ending with a delimiter: the last character is
    // cut without a look at it.
    const std::string shorter(DirPart, 0, DirPart.size() - 1);
    return Dirs_.Find(Host_.Hash(shorter.c_str()), 0, shorter.c_str());
}

bool TDirectoryCache::EnsureListed(TDirEntry& Dir)
{
    if (Dir.Listed_) return true;
    Dir.Files_.Init(200);
    ++Stats_.Listings;
    if (!Host_.List(Dir.Path, Dir)) {
        // A part of a directory would answer "no such file" for the rest: keep nothing.
        Dir.Files_.Reset();
        Dir.Owned_.clear();
        ++Stats_.ListingsCut;
        return false;
    }
    // Set last, so File answers nullptr while the listing still runs. A directory that could not
    // be listed gets here too, with no files, and is not enumerated again before ClearCache.
    Dir.Listed_ = true;
    Stats_.EntriesListed += static_cast<long long>(Dir.Files_.Count());
    return true;
}

void TDirectoryCache::IndexFile(int Kind, uint32_t Hash, TFileEntry& File, const std::string& FullPath)
{
    Named_.push_back(std::make_unique<TNamedFile>(TNamedFile{&File, FullPath}));
    ByName_.Add(Hash, Kind, File.Name.c_str(), Named_.back().get());
}

bool TDirectoryCache::MergeFound(int Kind)
{
    if (Kind < 0 || Kind >= 8) return false;
    std::vector<TFound>& found = Found_[Kind];
    for (std::size_t i = 0; i < found.size(); ++i) {
        TDirEntry& dir = *found[i].Dir;
        if (!EnsureListed(dir)) {
            // Drops the directories already merged and keeps the cut one in front: with three
            // queued and the second cut, two remain, and the names of the first stay indexed.
            found.erase(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(i));
            return false;
        }
        for (std::size_t f = 0; f < dir.Files_.Count(); ++f) {
            auto& item = dir.Files_.Item(f);
            std::string full;
            // A path the compiler's buffer cannot hold is no answer the compiler could give.
            if (ByName_.IndexOf(item.Hash, Kind, item.Name.c_str()) >= 0 ||
                !JoinFileName(found[i].DirPath, item.Name.c_str(), full))
                continue;
            IndexFile(Kind, item.Hash, *item.Obj, full);
        }
    }
    found.clear();
    Merged_[Kind] = true;
    return true;
}

const TNamedFile* TDirectoryCache::FindByName(int Kind, const char* Name) const
{
    return ByName_.Find(Host_.Hash(Name), Kind, Name);
}

void TDirectoryCache::NoteFile(const char* Name)
{
    std::string dirPart;
    const char* filePart = nullptr;
    if (!SplitFileName(Name, dirPart, filePart) || !*filePart) return;
    TDirEntry* dir = FindDir(dirPart);
    std::string full;
    if (!dir && Host_.Expand(dirPart, full)) dir = Dirs_.Find(Host_.Hash(full.c_str()), 0, full.c_str());
    // An unlisted directory shows the file when it is listed.
    if (!dir || !dir->Listed_) return;
    const uint32_t hash = Host_.Hash(filePart);
    if (TFileEntry* known = dir->File(hash, filePart)) {
        known->Time = kUnknownTime;
        return;
    }
    TFileEntry* file = dir->AddFile(hash, filePart, kUnknownTime);
    if (!dir->Indexed) return;
    for (int kind : {1, 5}) {
        // Kinds still to be merged take the file from the listing, in order.
        if (!(dir->KindBits & (1u << kind)) || !Merged_[kind]) continue;
        // The path the compiler's search builds: the kind's spelling of the directory.
        std::string path;
        if (!JoinFileName(dir->SearchPath[kind], filePart, path)) continue;
        const int32_t index = ByName_.IndexOf(hash, kind, filePart);
        if (index < 0) {
            IndexFile(kind, hash, *file, path);
            continue;
        }
        TNamedFile& named = *ByName_.Item(static_cast<std::size_t>(index)).Obj;
        if (named.File->Dir->Order[kind] > dir->Order[kind]) {
            named.File = file;
            named.FullPath = path;
        }
    }
}
