// A copy of the compiler's eight search-path lists and of the current directory they were set
// under. The directory cache keeps two: the live mirror, kept by the add-search-path and
// clear-search-paths hooks, and the snapshot the cache was built for; the cache is rebuilt when
// they differ. Free of the operating system: the caller reads the current directory.
#pragma once

#include <cstddef>
#include <string>

inline constexpr int kSearchKinds = 8;

struct TCompilerDirInfoItem {
    TCompilerDirInfoItem* Next;
    std::string Path;  // as the compiler got it
};

class TCompilerDirInfos {
public:
    TCompilerDirInfos() = default;
    ~TCompilerDirInfos() { Clear(); }
    TCompilerDirInfos(const TCompilerDirInfos&) = delete;
    TCompilerDirInfos& operator=(const TCompilerDirInfos&) = delete;

    std::wstring CurrentDir;
    bool Changed = false;

    // Path at the end of Kind's list (kinds 0 to 7; others are ignored); Changed := true.
    void Append(int Kind, const char* Path);
    // All eight lists emptied (the current directory stays); Changed := true.
    void Clear();
    // Lists and current directory copied from Source; Changed stays as it is.
    void Assign(const TCompilerDirInfos& Source);
    // Stores Dir and sets Changed when it differs from CurrentDir unit by unit; true then.
    bool UpdateCurrentDir(const std::wstring& Dir);
    // Same current directory (ASCII letters without case) and per kind the same paths byte-wise,
    // in order.
    bool Equals(const TCompilerDirInfos& Other) const;

    const TCompilerDirInfoItem* First(int Kind) const { return Kind >= 0 && Kind < kSearchKinds ? Head_[Kind] : nullptr; }
    std::size_t Length(int Kind) const;

private:
    TCompilerDirInfoItem* Head_[kSearchKinds] = {};
    TCompilerDirInfoItem* Tail_[kSearchKinds] = {};
};
