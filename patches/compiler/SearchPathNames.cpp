/*
 * Cuts and joins names as plain byte strings, without asking whether they exist. The routines that
 * can fail check before they write, so on false the output is left as it was.
 */
#include "patches/compiler/SearchPathNames.h"

#include <cstring>

namespace {

// Neither byte occurs inside a multi-byte UTF-8 sequence, so a scan byte by byte cannot cut a
// character apart.
bool IsDelimiter(char C) { return C == '\\' || C == '/'; }

} // namespace

bool IsAbsoluteFileName(const char* Name)
{
    return Name[0] == '\\' || (Name[0] != 0 && Name[1] == ':');
}

bool IsBareFileName(const char* Name)
{
    return std::strpbrk(Name, "\\/") == nullptr;
}

bool HasEnvironmentReference(const char* Path)
{
    const char* first = std::strchr(Path, '%');
    return first && std::strchr(first + 1, '%');
}

bool EndsWithDelimiter(const std::string& Path)
{
    return !Path.empty() && IsDelimiter(Path.back());
}

bool SplitFileName(const char* Name, std::string& DirPart, const char*& FilePart)
{
    const std::size_t length = std::strlen(Name);
    if (length >= kDccNameBuffer) return false;
    std::size_t file = length;
    while (file > 0 && !IsDelimiter(Name[file - 1])) --file;
    DirPart.assign(Name, file);
    FilePart = Name + file;
    return true;
}

bool JoinFileName(const std::string& Dir, const char* Name, std::string& Path)
{
    // An empty Dir gets no delimiter, which would turn the name into one from the root.
    const bool delimiter = !Dir.empty() && !EndsWithDelimiter(Dir);
    const std::size_t length = Dir.size() + (delimiter ? 1 : 0) + std::strlen(Name);
    if (length >= kDccNameBuffer) return false;
    Path.assign(Dir);
    if (delimiter) Path += '\\';
    Path += Name;
    return true;
}

bool ToggleTrailingDelimiter(const std::string& Path, std::string& Toggled)
{
    if (Path.empty()) return false;
    if (EndsWithDelimiter(Path)) {
        Toggled.assign(Path, 0, Path.size() - 1);
        return true;
    }
    // A path of 258 bytes still fits with the delimiter and the terminating zero; one of 259 does
    // not.
    if (Path.size() + 1 >= kDccNameBuffer) return false;
    Toggled = Path + '\\';
    return true;
}
