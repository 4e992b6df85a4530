/*
 * Answers the cache's questions about the disk in UTF-8 while calling the wide system functions.
 * Expand reduces a path to one full spelling; List turns that spelling into a search pattern and
 * hands the files it finds to the directory entry. The abort callback can end List early: files
 * added by then stay in the entry, and the caller has to drop them on false.
 */
#include "patches/compiler/DirectoryListing.h"

#include "patches/compiler/SearchPathNames.h"

#include "delphi/Utf8.h"
#include "engine/Utils.h"

#include <windows.h>

namespace {

constexpr DWORD kSkippedAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
constexpr int kAbortInterval = 50;

uint32_t LocalDosTime(const FILETIME& Utc)
{
    FILETIME local;
    WORD date = 0, time = 0;
    if (!FileTimeToLocalFileTime(&Utc, &local) || !FileTimeToDosDateTime(&local, &date, &time)) return 0;
    // With the date in the high word a later time is the larger number; noon on 2 January 2000
    // gives 0x28226000.
    return (static_cast<uint32_t>(date) << 16) | time;
}

} // namespace

TFileSystemDirectoryHost::TFileSystemDirectoryHost(TCheckAbort CheckAbort)
    : CheckAbort_(CheckAbort)
{
}

bool TFileSystemDirectoryHost::Expand(const std::string& Path, std::string& Full)
{
    wchar_t buffer[MAX_PATH + 1];
    DWORD length;
    if (Path.empty()) {
        length = GetCurrentDirectoryW(MAX_PATH + 1, buffer);
    } else {
        const std::wstring wide = WideFromUtf8(Path);
        if (wide.empty()) return false;
        length = GetFullPathNameW(wide.c_str(), MAX_PATH + 1, buffer, nullptr);
    }
    // Zero is a failure, a length beyond the buffer the size it would need.
    if (length == 0 || length > MAX_PATH) return false;
    Full = Utf8FromWide(std::wstring_view(buffer, length));
    while (EndsWithDelimiter(Full)) Full.pop_back();
    // The limit counts UTF-8 bytes: a path of 150 two-byte characters takes 300 and is refused,
    // although the wide buffer held it.
    return !Full.empty() && Full.size() < kDccNameBuffer;
}

bool TFileSystemDirectoryHost::List(const std::string& Full, TDirEntry& Dir)
{
    if (CheckAbort_()) return false;
    const std::wstring pattern = WideFromUtf8(Full) + L"\\*";
    WIN32_FIND_DATAW data;
    ++Enumerations_;
    HANDLE find = INVALID_HANDLE_VALUE;
    if (LargeFetch_) {
        find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
        // Systems before Windows 7 know neither the basic level nor large fetches.
        if (find == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER) LargeFetch_ = false;
    }
    // Also runs right after a refusal above; later listings come straight here, since the flag
    // stays off.
    if (!LargeFetch_) find = FindFirstFileW(pattern.c_str(), &data);
    // A directory that cannot be listed holds no files.
    if (find == INVALID_HANDLE_VALUE) return true;
    int files = 0;
    bool whole = true;
    do {
        ++EntriesFetched_;
        // In a do-while, continue still fetches the next entry. The entries . and .. are
        // directories and drop out here too.
        if (data.dwFileAttributes & kSkippedAttributes) continue;
        if (++files % kAbortInterval == 0 && CheckAbort_()) {
            whole = false;
            break;
        }
        const std::string name = Utf8FromWide(data.cFileName);
        if (name.empty()) continue;
        Dir.AddListed(name.c_str(), LocalDosTime(data.ftLastWriteTime), Hash(name.c_str()));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return whole;
}

uint32_t TFileSystemDirectoryHost::Hash(const char* Name)
{
    return IdentifierHash(Name);
}
