// The compiler's file test answered from the directory cache, once the caller has brought the cache
// up to date: the file's DOS time from its directory's listing, 0 when the directory is listed
// without it. Anything the cache cannot answer soundly is handed back (Answered false) for the
// previous file test: a directory not cached, a name beyond the compiler's buffer, a listing cut by
// an abort, a missing file while an abort is pending.
#pragma once

#include "patches/compiler/DirectoryCache.h"

#include <cstddef>
#include <cstdint>

struct TExistsAnswer {
    bool Answered;
    uint32_t Time;
};

struct TExistsServices {
    uint32_t (*Previous)(const char* Name);        // the file test the cache stands in front of
    bool (*Writable)(void* Address, std::size_t Size);  // whether the caller's name may be written
};

// The on-disk spelling is copied over the file part of Name only where it has the same length and
// the memory is writable (the caller's name may be a constant or sized exactly).
TExistsAnswer CachedExists(TDirectoryCache& Cache, char* Name, bool AbortPending, const TExistsServices& Services);
