/*
 * Looks up the directory part of a name in the cache, then the file part in that directory's
 * listing, and gives up with Answered false at the first step it cannot settle.
 */
#include "patches/compiler/CachedFileAnswers.h"

#include "patches/compiler/SearchPathNames.h"

#include <cstring>
#include <string>

TExistsAnswer CachedExists(TDirectoryCache& Cache, char* Name, bool AbortPending, const TExistsServices& Services)
{
    std::string dirPart;
    const char* filePart = nullptr;
    if (!SplitFileName(Name, dirPart, filePart) || !*filePart) return {false, 0};
    TDirEntry* dir = Cache.FindDir(dirPart);
    if (!dir || !Cache.EnsureListed(*dir)) return {false, 0};
    TFileEntry* file = dir->File(Cache.Hash(filePart), filePart);
    if (!file) return AbortPending ? TExistsAnswer{false, 0} : TExistsAnswer{true, 0};
    // Filled in on first demand and kept in the entry for later calls.
    if (file->Time == kUnknownTime) file->Time = Services.Previous(Name);
    const std::size_t length = file->Name.size();
    char* target = Name + (filePart - Name);
    // Equal length keeps the terminator in place, and a name already spelt as on disk is neither
    // probed nor written.
    if (length == std::strlen(filePart) && std::memcmp(target, file->Name.data(), length) != 0 &&
        Services.Writable(target, length))
        std::memcpy(target, file->Name.data(), length);
    return {true, file->Time};
}
