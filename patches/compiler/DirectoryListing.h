// The directory cache's view of the file system: directories expanded with the system's full-path
// rules, listed with one enumeration each (large fetches where the system has them), files only, their
// last-write times as local DOS date and time. A listing asks CheckAbort before it starts and before
// every 50th file, and is cut when it answers true.
#pragma once

#include "patches/compiler/DirectoryCache.h"

class TFileSystemDirectoryHost final : public TDirectoryHost {
public:
    using TCheckAbort = bool (*)();
    explicit TFileSystemDirectoryHost(TCheckAbort CheckAbort);

    bool Expand(const std::string& Path, std::string& Full) override;
    bool List(const std::string& Full, TDirEntry& Dir) override;
    uint32_t Hash(const char* Name) override;

    long long Enumerations() const { return Enumerations_; }
    long long EntriesFetched() const { return EntriesFetched_; }

private:
    TCheckAbort CheckAbort_;
    bool LargeFetch_ = true;  // until the system refuses it
    long long Enumerations_ = 0;
    long long EntriesFetched_ = 0;
};
